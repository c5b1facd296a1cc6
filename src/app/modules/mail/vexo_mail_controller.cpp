/*
 * Joins the mail module's parts behind one QObject for its screen and dialogs. The activity log
 * and the settings store are handed to the parts that need them, and what the parts signal comes
 * out as one changed(). initialize() has to run first, because it loads the settings and opens the
 * history before anything is listed or checked; saveSettings() later repeats the listing and
 * restarts the timer. The remaining methods largely pass their arguments on to the part that does
 * the work.
 */
#include "modules/mail/vexo_mail_controller.h"

#include "core/detach.h"
#include "platform/certificate_pins.h"
#include "platform/clock.h"
#include "platform/file_worker.h"

namespace vexo::mail {

// The parts are built in the order the header declares them, so a part can only rely on those
// declared above it. The download check gets a lambda that re-lists the inbox: m_inbox is declared
// before m_downloads, so it exists before the check can call it and is destroyed after it. Moving
// a member in the header can break this.
VexoMailController::VexoMailController(platform::AppPaths paths, core::SecretStore& secrets,
                                       std::shared_ptr<platform::FileWorker> files,
                                       std::shared_ptr<const platform::Clock> clock, core::Logger log,
                                       platform::UrlLauncher& fileOpener, QObject* parent,
                                       EmailHistoryTimings historyTimings, ImapOptions imapOptions)
    : QObject(parent)
    , m_activity(log, clock)
    , m_settings(paths, secrets, log)
    , m_trust(m_activity)
    , m_inbox(paths, m_settings, m_activity, files, clock, fileOpener)
    , m_downloads(
          paths, m_settings, m_trust, m_activity, files, clock, [this]() { return m_inbox.refresh(); },
          historyTimings, std::move(imapOptions))
    , m_handOver(m_inbox, m_settings, m_activity, files) {
    // Signal to signal, so a listener needs a single connection. The settings store and the
    // hand-over have no connection here.
    connect(&m_activity, &MailActivityLog::changed, this, &VexoMailController::changed);
    connect(&m_trust, &MailCertificateTrust::changed, this, &VexoMailController::changed);
    connect(&m_inbox, &MailInboxFiles::changed, this, &VexoMailController::changed);
    connect(&m_downloads, &MailDownloadCheck::changed, this, &VexoMailController::changed);
}

VexoMailController::~VexoMailController() = default;

// Each step is awaited before the next begins. An exception from one of them ends the start there:
// the later steps, the first check and the timers are then left out.
QCoro::Task<> VexoMailController::initialize(QString dbPath) {
    QCoro::Task<> loading = m_settings.load();
    co_await std::move(loading);
    QCoro::Task<> opening = m_downloads.openHistory(dbPath);
    co_await std::move(opening);
    // The settings store is not connected to changed(), so this emission tells listeners that the
    // loaded settings can be read, before folders are created and mails recovered.
    Q_EMIT changed();
    QCoro::Task<> creating = m_inbox.createFolders();
    co_await std::move(creating);
    // Before anything is listed or downloaded: what a crash left half done is ended first.
    QCoro::Task<> recovering = m_downloads.recoverDownloads();
    co_await std::move(recovering);
    QCoro::Task<> listing = m_inbox.refresh();
    co_await std::move(listing);
    // Not awaited: initialize() can finish while this first check is still running over the
    // mailboxes.
    core::detach(runCheck(), log());
    m_downloads.restartTimer();
    m_inbox.startRelisting();
}

// If storing fails, the exception leaves here before the log claims success, and neither the
// listing nor the timer is touched.
QCoro::Task<> VexoMailController::saveSettings(VexoMailSettings settings) {
    QCoro::Task<> saving = m_settings.save(std::move(settings));
    co_await std::move(saving);
    m_activity.note(QStringLiteral("Einstellungen gespeichert."));
    // The saved accounts may name other inbox folders, so the old listing may no longer fit.
    QCoro::Task<> listing = m_inbox.refresh();
    co_await std::move(listing);
    m_downloads.restartTimer();
    if (m_settings.sessionOnlyNoticeDue())
        m_activity.note(QString::fromUtf8(kSessionOnlyNotice));
}

bool VexoMailController::keepsPasswords() const {
    return m_settings.keepsPasswords();
}

QCoro::Task<bool> VexoMailController::retryKeychain() {
    return m_settings.retryKeychain();
}

QCoro::Task<> VexoMailController::runCheck() {
    return m_downloads.run();
}

QCoro::Task<int> VexoMailController::processMessage(EmailAccount account, EmailFolderConfig folder,
                                                    QString messageId, MailMessage message) {
    return m_downloads.processMessage(std::move(account), std::move(folder), std::move(messageId),
                                      std::move(message));
}

QCoro::Task<> VexoMailController::refreshFiles() {
    return m_inbox.refresh();
}

QCoro::Task<std::function<void()>> VexoMailController::workOnListed(ListingWork work) {
    return m_inbox.workOnListed(std::move(work));
}

// The values are freed on the worker only if this is the last reference. A caller that keeps its
// own shared_ptr frees them wherever it drops that one.
void VexoMailController::letGo(std::shared_ptr<void> values) {
    m_inbox.letGo(std::move(values));
}

QCoro::Task<> VexoMailController::openFile(QString name, QString user) {
    return m_inbox.openFile(std::move(name), std::move(user));
}

QCoro::Task<core::files::FileFailures> VexoMailController::deleteFiles(QStringList names, QString user) {
    return m_inbox.deleteFiles(std::move(names), std::move(user));
}

QCoro::Task<core::files::FileFailures> VexoMailController::moveFiles(QStringList names, QString user,
                                                                     QString targetFolder) {
    return m_inbox.moveFiles(std::move(names), std::move(user), std::move(targetFolder));
}

QCoro::Task<bool> VexoMailController::renameFile(QString oldName, QString newName, QString user,
                                                 nlohmann::ordered_json updates) {
    return m_inbox.renameFile(std::move(oldName), std::move(newName), std::move(user), std::move(updates));
}

QCoro::Task<bool> VexoMailController::updatePatientId(QString name, QString patientId, QString user) {
    return m_inbox.updatePatientId(std::move(name), std::move(patientId), std::move(user));
}

void VexoMailController::trustCertificate(const UntrustedCertificate& certificate) {
    m_trust.trust(certificate);
}

// Reads the controller's current settings at the time of the call; the static overload below
// touches no member and works only from the settings it is given.
QString VexoMailController::formatFilename(const EmailFile& file) const {
    return MailInboxHandOver::formatFilename(file, m_settings.values());
}

QString VexoMailController::formatFilename(const EmailFile& file, const VexoMailSettings& settings) {
    return MailInboxHandOver::formatFilename(file, settings);
}

// Both exports take the same path and differ only in the target; the second argument is a patient
// id here and a patient resource id for FHIR.
QCoro::Task<bool> VexoMailController::exportAsGdt(QString name, QString patientId, QString user) {
    return m_handOver.handOver(std::move(name), std::move(patientId), std::move(user),
                               MailInboxHandOver::Target::Gdt);
}

QCoro::Task<bool> VexoMailController::exportAsFhir(QString name, QString patientResourceId, QString user) {
    return m_handOver.handOver(std::move(name), std::move(patientResourceId), std::move(user),
                               MailInboxHandOver::Target::Fhir);
}

// The history calls go to the download check, which also holds the processed keys, so both stay
// with one owner.
QCoro::Task<QList<EmailHistoryRow>> VexoMailController::getHistory(QString search) {
    return m_downloads.getHistory(std::move(search));
}

QCoro::Task<> VexoMailController::resetHistory() {
    return m_downloads.resetHistory();
}

QCoro::Task<bool> VexoMailController::deleteHistoryEntry(QString id) {
    return m_downloads.deleteHistoryEntry(std::move(id));
}

QCoro::Task<bool> VexoMailController::updateHistoryEntry(QString oldId, QString newId) {
    return m_downloads.updateHistoryEntry(std::move(oldId), std::move(newId));
}

} // namespace vexo::mail
