/*
 * Keeps the last inbox listing in memory and works on its files by name: a name is looked up in
 * m_files, m_inbox does the disk work, and the operations that change files then wait for a new
 * listing. Listings are requested through m_listings, which calls listOnce(); that replaces
 * m_files and emits changed() only when the files or the unreachable folders differ. Disk work may
 * take long, so listOnce(), eachListed() and renameFile() test a QPointer after their waits before
 * they touch members again.
 */
#include "modules/mail/mail_inbox_files.h"

#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "core/detach.h"
#include "modules/mail/mail_activity_log.h"
#include "modules/mail/mail_settings_store.h"
#include "platform/app_error.h"
#include "platform/file_worker.h"
#include "platform/url_launcher.h"

namespace vexo::mail {

// m_inbox keeps working with the objects behind m_fileWorker and m_clock, so both pointers must be
// declared, and thereby initialised, before it.
MailInboxFiles::MailInboxFiles(platform::AppPaths paths, const MailSettingsStore& settings,
                               MailActivityLog& activity, std::shared_ptr<platform::FileWorker> files,
                               std::shared_ptr<const platform::Clock> clock, platform::UrlLauncher& opener,
                               QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_settings(settings)
    , m_activity(activity)
    , m_fileWorker(std::move(files))
    , m_clock(std::move(clock))
    , m_opener(opener)
    , m_inbox(*m_fileWorker, *m_clock)
    , m_listings([this]() { return listOnce(); }) {}

MailInboxFiles::~MailInboxFiles() = default;

QCoro::Task<> MailInboxFiles::createFolders() {
    QStringList folders;
    // The paths are copied out first, so the worker job never reads m_settings.
    for (const EmailAccount& account : m_settings.values().accounts)
        for (const EmailFolderConfig& folder : account.folders)
            folders << folder.inboxFolder << folder.destinationFolder;
    // Shares may hang: the folders are made on the worker, and a failure only leaves one missing.
    QCoro::Task<> creating = m_fileWorker->run(this, [folders](const platform::FileLayer& files) {
        for (const QString& folder : folders)
            if (!folder.trimmed().isEmpty() && !files.stat(folder).exists)
                files.makePath(folder);
    });
    co_await std::move(creating);
}

// A second call does nothing. The first tick comes one interval after the start, so a caller that
// needs the list at once must also call refresh().
void MailInboxFiles::startRelisting() {
    if (m_listTimer)
        return;
    m_listTimer = new QTimer(this);
    m_listTimer->setInterval(kListIntervalMs);
    connect(m_listTimer, &QTimer::timeout, this, [this]() {
        // A tick while a listing still runs on a slow share is skipped: listings never pile up.
        if (!m_listings.running())
            core::detach(refresh(), m_activity.logger());
    });
    m_listTimer->start();
}

QCoro::Task<> MailInboxFiles::refresh() {
    return m_listings.request();
}

void MailInboxFiles::letGo(std::shared_ptr<void> values) {
    // The job drops its reference on the worker. The values are freed there only if the caller has
    // kept no other reference to them.
    m_fileWorker->post([values = std::move(values)]() mutable { values.reset(); });
}

// The job gets its own snapshot of m_files, which is cheap because QList shares its data, so a
// listing that replaces m_files meanwhile cannot disturb it. The work must hold a function; an
// empty one would throw when called.
QCoro::Task<std::function<void()>> MailInboxFiles::workOnListed(ListingWork work) {
    return m_fileWorker->run(
        this, [work = std::move(work), files = m_files](const platform::FileLayer&) { return work(files); });
}

QCoro::Task<> MailInboxFiles::listOnce() {
    const QPointer<MailInboxFiles> self(this);
    // Made before the first wait, so the work reflects the screen's needs at the start of this
    // listing. Without a source it stays empty and the step below is skipped.
    const ListingWork work = m_listingWork ? m_listingWork() : ListingWork();
    QCoro::Task<MailInbox::Listing> listing = m_inbox.list(m_settings.values().accounts, m_files);
    MailInbox::Listing listed = co_await std::move(listing);
    if (!self)
        co_return;
    // Logged before the check for changes, so a skipped sidecar or set-aside intent is reported
    // even when the files are the same.
    for (const QString& line : m_oversize.fresh(listed.oversize))
        m_activity.note(line);
    for (const QString& line : std::as_const(listed.setAside))
        if (!m_setAsideNoted.contains(line)) {
            m_setAsideNoted.insert(line);
            m_activity.logger().warn(line);
        }
    // Nothing changed in a quiet inbox: the list, its rows and the screen stay as they are.
    if (listed.same && listed.unreachable == m_unreachable) {
        // The new list equals m_files and is not needed, but freeing it is still left to the
        // worker.
        letGo(std::make_shared<QList<EmailFile>>(std::move(listed.files)));
        co_return;
    }
    QList<EmailFile> files = std::move(listed.files);
    m_unreachable = std::move(listed.unreachable);
    std::function<void()> apply;
    // The screen's work runs on the new files while m_files still holds the old ones, so files()
    // never shows a list whose rows are not ready yet.
    if (work) {
        QCoro::Task<std::function<void()>> working =
            m_fileWorker->run(this, [work, files](const platform::FileLayer&) { return work(files); });
        apply = co_await std::move(working);
        if (!self)
            co_return;
    }
    // The order matters: the new list goes in and the old one off to the worker, then apply()
    // runs, then changed() is emitted. Both apply() and the listeners therefore find the new list
    // in files().
    letGo(std::make_shared<QList<EmailFile>>(std::exchange(m_files, std::move(files))));
    if (apply)
        apply();
    Q_EMIT changed();
}

// When two inbox folders both hold scan.pdf, only the one that comes first in m_files can be
// reached by name. The result is a copy, so it stays valid when a later listing replaces m_files.
std::optional<EmailFile> MailInboxFiles::listed(const QString& name) const {
    for (const EmailFile& file : m_files)
        if (file.fileName == name)
            return file;
    return std::nullopt;
}

// An unlisted name ends here without a log line. The desktop gets the viewing copy, so a viewer
// does not hold the inbox file itself unless the copying failed.
QCoro::Task<> MailInboxFiles::openFile(QString name, QString user) {
    const std::optional<EmailFile> file = listed(name);
    if (!file)
        co_return;
    QCoro::Task<QString> copying =
        m_inbox.viewingCopy(*file, QDir(m_paths.documents).filePath(QStringLiteral("Vexooffice/Temp")));
    const QString path = co_await std::move(copying);
    m_activity.note(QStringLiteral("Datei geöffnet: ") + name, user);
    m_opener.openUrl(QUrl::fromLocalFile(path));
}

QCoro::Task<core::files::FileFailures> MailInboxFiles::deleteFiles(QStringList names, QString user) {
    // The lambda is a coroutine that uses its captures after the wait. They stay alive because
    // eachListed() holds the std::function in its own frame until the last operation has ended.
    QCoro::Task<core::files::FileFailures> deleting =
        eachListed(names, [this, user](EmailFile file) -> QCoro::Task<QString> {
            QCoro::Task<QString> removing = m_inbox.deleteFile(file);
            QString refused = co_await std::move(removing);
            if (refused.isEmpty())
                m_activity.note(QStringLiteral("Datei gelöscht: ") + file.fileName, user);
            co_return refused;
        });
    core::files::FileFailures failed = co_await std::move(deleting);
    co_return failed;
}

QCoro::Task<core::files::FileFailures> MailInboxFiles::moveFiles(QStringList names, QString user,
                                                                 QString targetFolder) {
    QCoro::Task<core::files::FileFailures> moving =
        eachListed(names, [this, user, targetFolder](EmailFile file) -> QCoro::Task<QString> {
            QCoro::Task<QString> carrying = m_inbox.moveFile(file, targetFolder);
            // A failed move throws, which eachListed() turns into the reason for that name, so
            // reaching the next line means success. The log names the target because it can differ
            // from the old name when that was taken.
            const QString target = co_await std::move(carrying);
            m_activity.note(QStringLiteral("Datei verschoben nach %1: %2").arg(targetFolder, target), user);
            co_return QString();
        });
    core::files::FileFailures failed = co_await std::move(moving);
    co_return failed;
}

// Files are handled one after the other, and one failure does not stop the rest: of a, b and c
// with b unlisted, a and c are still processed and b comes back without a reason.
QCoro::Task<core::files::FileFailures>
MailInboxFiles::eachListed(QStringList names, std::function<QCoro::Task<QString>(EmailFile)> operation) {
    QPointer<MailInboxFiles> self(this);
    core::files::FileFailures failed;
    for (const QString& name : names) {
        // Looked up anew in each round, since a timed listing may have replaced m_files during the
        // previous wait.
        const std::optional<EmailFile> file = listed(name);
        if (!file) {
            failed.add(name);
            continue;
        }
        QString refused;
        try {
            QCoro::Task<QString> running = operation(*file);
            refused = co_await std::move(running);
        } catch (const std::exception& e) {
            refused = platform::errorText(e);
        }
        // The object is gone: the remaining names are neither tried nor reported.
        if (!self)
            co_return failed;
        if (!refused.isEmpty()) {
            m_activity.logger().error(refused);
            failed.add(name, refused);
        }
    }
    // One listing for the whole batch, requested even when every name failed.
    QCoro::Task<> listing = refresh();
    co_await std::move(listing);
    co_return failed;
}

QCoro::Task<bool> MailInboxFiles::renameFile(QString oldName, QString newName, QString user,
                                             nlohmann::ordered_json updates) {
    const std::optional<EmailFile> file = listed(oldName);
    // An unlisted file or an unusable new name is refused before anything on disk is touched.
    const std::optional<QString> target = MailInbox::renameTarget(newName);
    if (!file || !target)
        co_return false;
    QPointer<MailInboxFiles> self(this);
    // A copy of the logger, because the handler below may run after this object is gone.
    const core::Logger moduleLog = m_activity.logger();
    bool renamed = false;
    try {
        QCoro::Task<bool> renaming = m_inbox.renameFile(*file, *target, std::move(updates));
        renamed = co_await std::move(renaming);
    } catch (const std::exception& e) {
        moduleLog.error(platform::errorText(e));
    }
    if (!self || !renamed)
        co_return false;
    // Logs *target, the name really given, which can differ from newName after the safe-name rule.
    m_activity.note(QStringLiteral("Datei umbenannt: %1 -> %2").arg(oldName, *target), user);
    QCoro::Task<> listing = refresh();
    co_await std::move(listing);
    co_return true;
}

QCoro::Task<bool> MailInboxFiles::updatePatientId(QString name, QString patientId, QString user) {
    const std::optional<EmailFile> file = listed(name);
    if (!file)
        co_return false;
    QCoro::Task<bool> updating = m_inbox.updatePatientId(*file, patientId);
    const bool updated = co_await std::move(updating);
    if (!updated)
        co_return false;
    m_activity.note(QStringLiteral("Patienten-ID für %1 auf %2 geändert").arg(name, patientId), user);
    // m_files is not edited here: the new ID arrives with this listing, which is awaited before
    // the caller gets its answer.
    QCoro::Task<> listing = refresh();
    co_await std::move(listing);
    co_return true;
}

} // namespace vexo::mail
