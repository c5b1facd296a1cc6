#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QSet>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "platform/coro.h"

#include "core/files/file_failures.h"
#include "core/files/oversize_log.h"
#include "core/pass_queue.h"
#include "modules/mail/email_file.h"
#include "modules/mail/mail_inbox.h"
#include "platform/app_paths.h"

class QTimer;

namespace vexo::platform {
class Clock;
class FileWorker;
class UrlLauncher;
} // namespace vexo::platform

namespace vexo::mail {

class MailActivityLog;
class MailSettingsStore;

// The inbox folders of the configured mailboxes as last listed (again every few seconds and after each
// change), and the operations on the listed files by name.
class MailInboxFiles : public QObject {
    Q_OBJECT
public:
    static constexpr int kListIntervalMs = 5000;

    // opener shows a file on the desktop.
    MailInboxFiles(platform::AppPaths paths, const MailSettingsStore& settings, MailActivityLog& activity,
                   std::shared_ptr<platform::FileWorker> files, std::shared_ptr<const platform::Clock> clock,
                   platform::UrlLauncher& opener, QObject* parent = nullptr);
    ~MailInboxFiles() override;

    // Creates the inbox and archive folders of the settings.
    QCoro::Task<> createFolders();
    // The periodic re-listing, from now on.
    void startRelisting();

    // The inbox listing (each distinct inbox folder once); never fails. While a listing runs, a call
    // starts none beside it: it waits for the next one, which then sees every change made before. A
    // listing that finds the files as they were changes nothing and tells nobody.
    QCoro::Task<> refresh();
    const core::PassQueue& listings() const { return m_listings; }
    // Work a screen adds to every listing that changed the files: made on the UI thread (from what it
    // needs now), run on the file worker with the listed files; what it returns runs on the UI thread
    // before changed().
    using ListingWork = std::function<std::function<void()>(const QList<EmailFile>& files)>;
    void setListingWork(std::function<ListingWork()> source) { m_listingWork = std::move(source); }
    // Runs such work on the file worker with the files listed now (after the work queued before it).
    QCoro::Task<std::function<void()>> workOnListed(ListingWork work);
    // Frees the values on the file worker: freeing tens of thousands of rows would hold up the window.
    void letGo(std::shared_ptr<void> values);
    const QList<EmailFile>& files() const { return m_files; }
    // The inbox folders the last listing could not look into, each with the reason.
    const QStringList& unreachable() const { return m_unreachable; }
    // The first listed file of that name.
    std::optional<EmailFile> listed(const QString& name) const;

    // The operations look a name up in the listing; user goes into the application log. Each re-lists
    // the inbox before it answers.
    QCoro::Task<> openFile(QString name, QString user);
    QCoro::Task<core::files::FileFailures> deleteFiles(QStringList names, QString user);
    QCoro::Task<core::files::FileFailures> moveFiles(QStringList names, QString user, QString targetFolder);
    QCoro::Task<bool> renameFile(QString oldName, QString newName, QString user,
                                 nlohmann::ordered_json updates);
    QCoro::Task<bool> updatePatientId(QString name, QString patientId, QString user);

Q_SIGNALS:
    void changed();

private:
    // One listing of the inbox folders.
    QCoro::Task<> listOnce();
    // Runs the operation on each listed name in turn, then re-lists; the names that failed (the operation
    // says why, or throws) or are not listed come back.
    QCoro::Task<core::files::FileFailures>
    eachListed(QStringList names, std::function<QCoro::Task<QString>(EmailFile)> operation);

    platform::AppPaths m_paths;
    const MailSettingsStore& m_settings;
    MailActivityLog& m_activity;
    std::shared_ptr<platform::FileWorker> m_fileWorker;
    std::shared_ptr<const platform::Clock> m_clock;
    platform::UrlLauncher& m_opener;
    MailInbox m_inbox;
    QList<EmailFile> m_files;
    QStringList m_unreachable;
    // Sidecars skipped by the listing that were logged already: once per file, not every few seconds.
    core::files::OversizeLog m_oversize;
    // The set-aside move intents logged already (one that could not be hidden is met at every listing).
    QSet<QString> m_setAsideNoted;
    core::PassQueue m_listings;
    std::function<ListingWork()> m_listingWork;
    QTimer* m_listTimer = nullptr;
};

} // namespace vexo::mail
