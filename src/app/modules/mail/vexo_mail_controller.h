#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QSet>
#include <QStringList>

#include "platform/coro.h"

#include "core/files/file_failures.h"
#include "core/logger.h"
#include "core/pass_queue.h"
#include "modules/mail/email_file.h"
#include "modules/mail/email_history_db.h"
#include "modules/mail/imap_options.h"
#include "modules/mail/mail_activity_log.h"
#include "modules/mail/mail_certificate_trust.h"
#include "modules/mail/mail_download_check.h"
#include "modules/mail/mail_hand_over.h"
#include "modules/mail/mail_inbox_files.h"
#include "modules/mail/mail_inbox_hand_over.h"
#include "modules/mail/mail_message.h"
#include "modules/mail/mail_settings_store.h"
#include "modules/mail/vexo_mail_settings.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/url_launcher.h"

namespace vexo::core {
class SecretStore;
}
namespace vexo::platform {
class CertificatePins;
class Clock;
class FileWorker;
} // namespace vexo::platform

namespace vexo::mail {

// The mail module's state as its screen and dialogs see it: its settings, the periodic check of every
// mailbox over IMAP into the inbox folders, the inbox files and their hand-over, and its short log shown
// on the inbox screen. Each of these is a part of its own; the controller owns and wires them.
class VexoMailController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLogLines = MailActivityLog::kMaxLines;
    static constexpr int kBatchSize = MailDownloadCheck::kBatchSize;
    static constexpr int kMaxBatchesPerCheck = MailDownloadCheck::kMaxBatchesPerCheck;
    static constexpr int kListIntervalMs = MailInboxFiles::kListIntervalMs;
    static constexpr int kFallbackIntervalSeconds = MailDownloadCheck::kFallbackIntervalSeconds;

    // files is the worker for the inbox folders, clock names and stamps what the module writes, log is
    // the module's, fileOpener opens inbox files with the desktop's default application. imapOptions:
    // the IMAPS port and the trusted certificate authorities; tests put in their own.
    VexoMailController(platform::AppPaths paths, core::SecretStore& secrets,
                       std::shared_ptr<platform::FileWorker> files,
                       std::shared_ptr<const platform::Clock> clock, core::Logger log,
                       platform::UrlLauncher& fileOpener, QObject* parent = nullptr,
                       EmailHistoryTimings historyTimings = {}, ImapOptions imapOptions = {});
    ~VexoMailController() override;

    // False without a keychain: an entered password is then kept for this session only.
    bool keepsPasswords() const;
    // Without a keychain so far, asks it again; once it answers, the passwords of this session are
    // written to it. Whether passwords are kept now.
    QCoro::Task<bool> retryKeychain();

    static constexpr const char* kSessionOnlyNotice =
        "Ohne Schlüsselbund wird das Passwort nur für diese Sitzung gehalten und nicht gespeichert.";

    // Loads the settings (a password found in the file moves to the secure store; the file is written
    // again once a keychain keeps it, until then it stays readable by its owner alone); dbPath is where
    // the download history lives (may be empty). Then creates the configured folders, ends what
    // interrupted downloads left, starts one check without waiting for it, the periodic check and the
    // periodic re-listing of the inbox.
    virtual QCoro::Task<> initialize(QString dbPath);
    // Stores the value, its passwords in the secure store, and writes the settings file without any
    // password the user entered; without a keychain the log says once that it is kept for this session
    // only. Restarts the periodic check with the new interval (no check at once). A failure reaches the
    // caller.
    QCoro::Task<> saveSettings(VexoMailSettings settings);

    // One check over every account and mailbox. Connection, folder and per-mail failures are logged and
    // the check goes on; a check asked for while one runs only logs that.
    QCoro::Task<> runCheck();
    bool isChecking() const { return m_downloads.isChecking(); }
    // A finished check: what it saved and what it could not look at (an account or mailbox it could not
    // reach or log in to, the history it could not open), each naming the account, host and reason.
    // A check with problems never says that nothing new was found: there may be.
    using CheckReport = MailDownloadCheck::Report;
    const CheckReport& lastCheck() const { return m_downloads.lastCheck(); }
    // The inbox folders the last listing could not look into, each with the reason.
    const QStringList& unreachableFolders() const { return m_inbox.unreachable(); }
    // The period of the running check timer in ms (0 when none runs).
    int checkIntervalMs() const { return m_downloads.intervalMs(); }

    const VexoMailSettings& settings() const { return m_settings.values(); }
    const QStringList& logs() const { return m_activity.lines(); }
    // The module's log, for its screen and dialogs.
    const core::Logger& log() const { return m_activity.logger(); }
    const QString& historyDbLocation() const { return m_downloads.historyDbLocation(); }
    bool hasHistory() const { return m_downloads.hasHistory(); }
    const QSet<QString>& processedKeys() const { return m_downloads.processedKeys(); }

    // Saves the attachments of one fetched mail into the mailbox's inbox folder and records it in the
    // history, unless it is known already; a mail whose recording failed is tried again at the next
    // check. Returns the number of saved files.
    QCoro::Task<int> processMessage(EmailAccount account, EmailFolderConfig folder, QString messageId,
                                    MailMessage message);

    // The inbox listing (each distinct inbox folder once); never fails. While a listing runs, a call
    // starts none beside it: it waits for the next one, which then sees every change made before. A
    // listing that finds the files as they were changes nothing and tells nobody.
    QCoro::Task<> refreshFiles();
    // The re-lists, one at a time.
    const core::PassQueue& listings() const { return m_inbox.listings(); }
    // Work a screen adds to every listing that changed the files: made on the UI thread (from what it
    // needs now), run on the file worker with the listed files; what it returns runs on the UI thread
    // before changed().
    using ListingWork = MailInboxFiles::ListingWork;
    // None: listings do no more than list.
    void setListingWork(std::function<ListingWork()> source) { m_inbox.setListingWork(std::move(source)); }
    // Runs such work on the file worker with the files listed now (after the work queued before it, a
    // running listing included): a screen's rows for a change other than a listing (the patient table,
    // the settings) made without holding up the window. What it returns is the caller's to run.
    QCoro::Task<std::function<void()>> workOnListed(ListingWork work);
    // Frees the values on the file worker: freeing tens of thousands of rows would hold up the window.
    void letGo(std::shared_ptr<void> values);
    const QList<EmailFile>& files() const { return m_inbox.files(); }
    // The inbox operations look a name up in the listing (the first of that name); user goes into the
    // application log. Each re-lists the inbox before it answers.
    QCoro::Task<> openFile(QString name, QString user);
    // The names that failed (also those not listed), with why.
    QCoro::Task<core::files::FileFailures> deleteFiles(QStringList names, QString user);
    QCoro::Task<core::files::FileFailures> moveFiles(QStringList names, QString user, QString targetFolder);
    // False when the name is not listed, no name can be made of the new one (MailInbox::renameTarget),
    // the name made is taken or the rename fails.
    QCoro::Task<bool> renameFile(QString oldName, QString newName, QString user,
                                 nlohmann::ordered_json updates);
    QCoro::Task<bool> updatePatientId(QString name, QString patientId, QString user);

    // Where certificates the user trusted for a mail server are kept; without a store every server must
    // be vouched for by the trust store.
    void setCertificatePins(platform::CertificatePins* pins) { m_trust.setPins(pins); }
    bool canPinCertificates() const { return m_trust.canPin(); }
    // The certificate a check was refused for last, until it is trusted or a later check of that server
    // gets through.
    using UntrustedCertificate = mail::UntrustedCertificate;
    const std::optional<UntrustedCertificate>& untrustedCertificate() const { return m_trust.untrusted(); }
    // The user compared the fingerprint: from now on the server's certificate is accepted for its host
    // and port (and only that certificate).
    void trustCertificate(const UntrustedCertificate& certificate);

    // The hand-over to the practice system; without one the two exports answer false.
    void setHandOver(MailHandOver* handOver) { m_handOver.setWriter(handOver); }
    // Hands the file over; only after the write succeeded are the file and its sidecars removed from
    // the inbox. False when it is not listed or the write failed (the file then stays).
    // The name a file is shown and handed over under: the documents' name rules with the four name
    // switches of the mail settings.
    QString formatFilename(const EmailFile& file) const;
    // The same under the given settings, on any thread.
    static QString formatFilename(const EmailFile& file, const VexoMailSettings& settings);
    QCoro::Task<bool> exportAsGdt(QString name, QString patientId, QString user);
    QCoro::Task<bool> exportAsFhir(QString name, QString patientResourceId, QString user);

    // The history dialog's operations; without a history database they answer empty or false.
    QCoro::Task<QList<EmailHistoryRow>> getHistory(QString search);
    QCoro::Task<> resetHistory();
    QCoro::Task<bool> deleteHistoryEntry(QString id);
    QCoro::Task<bool> updateHistoryEntry(QString oldId, QString newId);

Q_SIGNALS:
    void changed();

private:
    MailActivityLog m_activity;
    MailSettingsStore m_settings;
    MailCertificateTrust m_trust;
    MailInboxFiles m_inbox;
    MailDownloadCheck m_downloads;
    MailInboxHandOver m_handOver;
};

} // namespace vexo::mail
