#include "modules/mail/vexo_mail_controller.h"

#include "core/files/document_name_scheme.h"

#include <algorithm>
#include <functional>
#include <limits>

#include <QDateTime>
#include <QDir>
#include <QMimeDatabase>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "core/detach.h"
#include "core/secret_store.h"
#include "modules/mail/attachment_saver.h"
#include "modules/mail/download_journal.h"
#include "modules/mail/imap_client.h"
#include "modules/mail/imap_error.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/certificate_pins.h"
#include "platform/clock.h"
#include "platform/file_worker.h"

namespace vexo::mail {

namespace {

// Clears the checking mark however the check ends.
class CheckingMark {
public:
    explicit CheckingMark(std::function<void()> clear)
        : m_clear(std::move(clear)) {}
    ~CheckingMark() { m_clear(); }
    CheckingMark(const CheckingMark&) = delete;
    CheckingMark& operator=(const CheckingMark&) = delete;

private:
    std::function<void()> m_clear;
};

} // namespace

VexoMailController::VexoMailController(platform::AppPaths paths, core::SecretStore& secrets,
                                       std::shared_ptr<platform::FileWorker> files,
                                       std::shared_ptr<const platform::Clock> clock, core::Logger log,
                                       QObject* parent, EmailHistoryTimings historyTimings,
                                       ImapOptions imapOptions, platform::UrlLauncher* fileOpener)
    : QObject(parent)
    , m_log(std::move(log))
    , m_paths(std::move(paths))
    , m_secrets(secrets)
    , m_file(m_paths)
    , m_fileWorker(std::move(files))
    , m_clock(std::move(clock))
    , m_history(m_paths, m_clock, historyTimings, this)
    , m_imapOptions(std::move(imapOptions))
    , m_imapWorker(std::make_shared<platform::WorkerThread>(QStringLiteral("VexoMail-IMAP")))
    , m_inbox(*m_fileWorker, *m_clock)
    , m_listings([this]() { return listOnce(); })
    , m_ownOpener(fileOpener ? nullptr : std::make_unique<platform::DesktopUrlLauncher>())
    , m_opener(fileOpener ? fileOpener : m_ownOpener.get()) {}

VexoMailController::~VexoMailController() = default;

QCoro::Task<> VexoMailController::initialize(QString dbPath) {
    m_dbPath = dbPath;
    m_settings = VexoMailSettings();
    m_file.read(m_settings);
    m_filePasswords = m_settings.passwords();
    const bool passwordLeftFile = co_await m_settings.exchangePasswords(m_secrets, m_log);
    m_settings.fillDefaults(m_paths);
    if (passwordLeftFile) {
        // A password from an older file now lives in the keychain only: the file no longer carries it.
        m_filePasswords.clear();
        co_await writeSettings();
    } else if (!m_filePasswords.isEmpty()) {
        m_file.restrictToOwner();
        m_log.warn(QStringLiteral("E-Mail-Passwort bleibt in vexomail.settings.json, bis der "
                                  "Schlüsselbund verfügbar ist."));
    }
    try {
        QCoro::Task<> opening = m_history.open(dbPath);
        co_await std::move(opening);
        QCoro::Task<QSet<QString>> reading = m_history.keys();
        m_processedKeys = co_await std::move(reading);
    } catch (const std::exception& e) {
        // Without a history no check downloads anything; the check says so in the log each time.
        m_log.error(QStringLiteral("E-Mail-Historie nicht verfügbar: ") + platform::errorText(e));
    }
    Q_EMIT changed();
    QCoro::Task<> creating = ensureFolders();
    co_await std::move(creating);
    // Before anything is listed or downloaded: what a crash left half done is ended first.
    QCoro::Task<> recovering = recoverDownloads();
    co_await std::move(recovering);
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    core::detach(runCheck(), m_log);
    restartCheckTimer();
    if (!m_listTimer) {
        m_listTimer = new QTimer(this);
        m_listTimer->setInterval(kListIntervalMs);
        connect(m_listTimer, &QTimer::timeout, this, [this]() {
            // A tick while a listing still runs on a slow share is skipped: listings never pile up.
            if (!m_listings.running())
                core::detach(refreshFiles(), m_log);
        });
        m_listTimer->start();
    }
}

QCoro::Task<> VexoMailController::ensureFolders() {
    QStringList folders;
    for (const EmailAccount& account : m_settings.accounts)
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

void VexoMailController::restartCheckTimer() {
    if (!m_checkTimer) {
        m_checkTimer = new QTimer(this);
        connect(m_checkTimer, &QTimer::timeout, this, [this]() { core::detach(runCheck(), m_log); });
    }
    const int seconds =
        m_settings.checkIntervalSeconds > 0 ? m_settings.checkIntervalSeconds : kFallbackIntervalSeconds;
    m_checkTimer->start(int(std::min<qint64>(qint64(seconds) * 1000, std::numeric_limits<int>::max())));
}

bool VexoMailController::keepsPasswords() const {
    return m_secrets.isPersistent();
}

QCoro::Task<bool> VexoMailController::retryKeychain() {
    if (m_secrets.isPersistent())
        co_return true;
    co_return co_await m_secrets.retryKeychain();
}

int VexoMailController::checkIntervalMs() const {
    return m_checkTimer && m_checkTimer->isActive() ? m_checkTimer->interval() : 0;
}

QCoro::Task<> VexoMailController::runCheck() {
    if (m_isChecking) {
        log(QStringLiteral("Prüfung läuft bereits, manueller Start blockiert."));
        co_return;
    }
    m_isChecking = true;
    m_check = CheckReport{m_lastCheck.number + 1, 0, {}};
    Q_EMIT changed();
    QPointer<VexoMailController> self(this);
    const CheckingMark mark([self]() {
        if (self) {
            self->m_isChecking = false;
            self->m_lastCheck = std::exchange(self->m_check, {});
            Q_EMIT self->changed();
        }
    });
    log(QStringLiteral("Prüfe auf neue E-Mails..."));
    // A keychain made after the start (the desktop's first day) takes this session's passwords.
    QCoro::Task<bool> asking = retryKeychain();
    co_await std::move(asking);
    if (!self)
        co_return;
    if (m_settings.accounts.isEmpty()) {
        log(QStringLiteral("Keine Konten hinterlegt."));
        co_return;
    }
    if (!m_history.isOpen()) {
        log(QStringLiteral("E-Mail-Datenbank nicht verfuegbar. Download kann nicht gestartet werden."));
        m_check.problems << QStringLiteral("Die E-Mail-Datenbank (%1) ist nicht verfügbar: Es werden keine "
                                           "E-Mails abgerufen.")
                                .arg(m_dbPath.trimmed().isEmpty() ? QStringLiteral("lokal") : m_dbPath);
        co_return;
    }
    int total = 0;
    // A copy: the settings may be saved while the check waits for a server.
    const QList<EmailAccount> accounts = m_settings.accounts;
    for (const EmailAccount& account : accounts) {
        QCoro::Task<> checking = checkAccount(account, total);
        co_await std::move(checking);
        if (!self)
            co_return;
    }
    m_check.saved = total;
    const qsizetype failed = m_check.problems.size();
    if (failed == 1)
        log(QStringLiteral("Prüfung unvollständig: Ein Konto oder Ordner konnte nicht abgerufen werden."));
    else if (failed > 1)
        log(QStringLiteral("Prüfung unvollständig: %1 Konten oder Ordner konnten nicht abgerufen werden.")
                .arg(failed));
    if (total >= 1) {
        log(QStringLiteral("Vorgang beendet. Insgesamt %1 Datei(en) heruntergeladen.").arg(total));
        QCoro::Task<> listing = refreshFiles();
        co_await std::move(listing);
    } else if (failed == 0 && m_check.accountsTried > 0) {
        log(QStringLiteral("Prüfung beendet. Keine neuen Anhänge gefunden."));
    } else if (failed == 0) {
        // Nothing was looked at: no word that could read as "nothing new".
        log(QStringLiteral("Prüfung beendet. Kein E-Mail-Konto eingerichtet."));
    }
}

QCoro::Task<> VexoMailController::checkAccount(EmailAccount account, int& total) {
    // A check may outlast the controller (the program ends, a test is done): after every wait it looks.
    const QPointer<VexoMailController> self(this);
    if (account.emailUser.trimmed().isEmpty() || account.emailPassword.isEmpty()) {
        log(QStringLiteral("Konto %1 (Fehlende Zugangsdaten)").arg(account.emailUser));
        // The empty account a fresh installation starts with is not set up yet, not a failed look: a
        // practice that doesn't use mail download gets no message at every check.
        const bool untouched = account.emailUser.trimmed().isEmpty() && account.emailPassword.isEmpty() &&
                               account.imapServer.trimmed().isEmpty();
        if (untouched)
            co_return;
        m_check.problems << QStringLiteral(
                                "E-Mail-Konto %1 wurde nicht abgerufen: Benutzername oder Passwort "
                                "fehlt.")
                                .arg(account.emailUser.trimmed().isEmpty()
                                         ? QStringLiteral("ohne Benutzername")
                                         : account.emailUser.trimmed());
        co_return;
    }
    ++m_check.accountsTried;
    const QString host = account.imapServer.trimmed();
    ImapOptions options = m_imapOptions;
    if (m_pins)
        options.pinnedFingerprint = m_pins->pinned(host, options.port);
    ImapClient client(m_imapWorker, options);
    QString failure;
    std::optional<UntrustedCertificate> refused;
    try {
        QCoro::Task<> connecting = client.connect(host, account.emailUser.trimmed(), account.emailPassword);
        co_await std::move(connecting);
        if (!self)
            co_return;
    } catch (const ImapCertificateError& e) {
        failure = e.message();
        refused = UntrustedCertificate{e.host(), e.port(), e.fingerprint(), account.emailUser.trimmed()};
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    if (!self)
        co_return;
    if (refused) {
        m_untrusted = refused;
        Q_EMIT changed();
    } else if (failure.isEmpty() && refusedEarlier(host, options.port)) {
        m_untrusted.reset();
        Q_EMIT changed();
    }
    if (!failure.isEmpty()) {
        log(QStringLiteral("Verbindungsfehler bei Konto %1: %2").arg(account.emailUser, failure));
        m_check.problems << QStringLiteral("E-Mail-Abruf für Konto %1 bei %2 fehlgeschlagen: %3")
                                .arg(account.emailUser.trimmed(), host, failure);
        co_return;
    }
    for (const EmailFolderConfig& folder : account.folders) {
        const QString name = folder.imapFolder.trimmed();
        if (name.isEmpty())
            continue;
        try {
            QCoro::Task<int> checking = checkFolder(client, account, folder);
            total += co_await std::move(checking);
            if (!self)
                co_return;
        } catch (const std::exception& e) {
            failure = platform::errorText(e);
        }
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            log(QStringLiteral("Fehler im Ordner '%1' (%2): %3").arg(name, account.emailUser, failure));
            m_check.problems << QStringLiteral("Ordner '%1' von Konto %2 bei %3 nicht abgerufen: %4")
                                    .arg(name, account.emailUser.trimmed(), host, failure);
            failure.clear();
        }
    }
    try {
        QCoro::Task<> leaving = client.logout();
        co_await std::move(leaving);
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    if (self && !failure.isEmpty())
        log(QStringLiteral("Verbindungsfehler bei Konto %1: %2").arg(account.emailUser, failure));
}

bool VexoMailController::refusedEarlier(const QString& host, int port) const {
    return m_untrusted && m_untrusted->port == port &&
           m_untrusted->host.compare(host, Qt::CaseInsensitive) == 0;
}

void VexoMailController::trustCertificate(const UntrustedCertificate& certificate) {
    if (!m_pins || certificate.fingerprint.isEmpty())
        return;
    m_pins->pin(certificate.host, certificate.port, certificate.fingerprint);
    log(QStringLiteral("Zertifikat des Mailservers %1:%2 als vertrauenswürdig hinterlegt (SHA-256: %3).")
            .arg(certificate.host)
            .arg(certificate.port)
            .arg(certificate.fingerprint));
    if (refusedEarlier(certificate.host, certificate.port))
        m_untrusted.reset();
    Q_EMIT changed();
}

bool VexoMailController::hasRecordedMailsOf(const EmailAccount& account, const QString& folder) const {
    // Every key of the mailbox starts like this one, up to the message id.
    QString prefix = EmailHistoryDb::mailKey(account.imapServer, account.emailUser, folder, QString());
    prefix.chop(3); // the empty id's "" and the closing bracket
    for (const QString& key : m_processedKeys)
        if (key.startsWith(prefix) && key.size() > prefix.size() + 2)
            return true;
    return false;
}

QCoro::Task<int> VexoMailController::checkFolder(ImapClient& client, EmailAccount account,
                                                 EmailFolderConfig folder) {
    const QPointer<VexoMailController> self(this);
    const QString name = folder.imapFolder.trimmed();
    QCoro::Task<int> selecting = client.select(name);
    const int count = co_await std::move(selecting);
    if (!self)
        co_return 0;
    // The very first check of a mailbox takes the newest batch; later ones go back until they meet a
    // recorded mail, so a burst of more than one batch between two checks is not lost.
    const bool checkedBefore = hasRecordedMailsOf(account, name);
    int saved = 0;
    int upper = count;
    for (int batch = 0; batch < kMaxBatchesPerCheck && upper >= 1; ++batch) {
        const int lower = std::max(1, upper - kBatchSize);
        QCoro::Task<QList<MailIdentity>> identifying = client.identify(lower, upper);
        QList<MailIdentity> identities = co_await std::move(identifying);
        if (!self)
            co_return 0;
        if (identities.size() > kBatchSize)
            identities = identities.mid(identities.size() - kBatchSize);
        log(QStringLiteral("Konto '%1' - Ordner '%2': %3 analysiert.")
                .arg(account.emailUser, name,
                     identities.size() == 1 ? QStringLiteral("1 Mail")
                                            : QStringLiteral("%1 Mails").arg(identities.size())));
        // A mail recorded by its UID is known without its body; only the others are fetched (one the
        // server gives no UID is known by its Message-ID, which only the body tells).
        bool metRecorded = false;
        QList<MailIdentity> unknown;
        for (const MailIdentity& identity : identities) {
            if (identity.uid != 0 &&
                m_processedKeys.contains(EmailHistoryDb::mailKey(account.imapServer, account.emailUser, name,
                                                                 QString::number(identity.uid))))
                metRecorded = true;
            else
                unknown << identity;
        }
        QList<FetchedMail> mails;
        if (!unknown.isEmpty()) {
            QCoro::Task<QList<FetchedMail>> fetching = client.fetch(unknown);
            mails = co_await std::move(fetching);
            if (!self)
                co_return 0;
        }
        for (const FetchedMail& mail : mails) {
            const QString id = mail.keyId(m_clock->now().toMSecsSinceEpoch());
            if (m_processedKeys.contains(
                    EmailHistoryDb::mailKey(account.imapServer, account.emailUser, name, id))) {
                metRecorded = true;
                continue;
            }
            QCoro::Task<Processed> recording = recordMessage(account, folder, id, mail.message);
            const Processed processed = co_await std::move(recording);
            if (!self)
                co_return 0;
            saved += processed.count;
            if (processed.outcome == MailRecordResult::Outcome::AlreadyRecorded)
                metRecorded = true;
            else if (processed.outcome == MailRecordResult::Outcome::Failed ||
                     processed.outcome == MailRecordResult::Outcome::Locked)
                m_check.problems << QStringLiteral("Eine E-Mail in Ordner '%1' von Konto %2 konnte nicht "
                                                   "gespeichert werden (siehe Log-Fenster); sie wird beim "
                                                   "nächsten Abruf erneut versucht.")
                                        .arg(name, account.emailUser.trimmed());
        }
        if (!checkedBefore || metRecorded)
            break;
        upper -= kBatchSize;
    }
    co_return saved;
}

QCoro::Task<int> VexoMailController::processMessage(EmailAccount account, EmailFolderConfig folder,
                                                    QString messageId, MailMessage message) {
    QCoro::Task<Processed> recording =
        recordMessage(std::move(account), std::move(folder), std::move(messageId), std::move(message));
    const Processed processed = co_await std::move(recording);
    co_return processed.count;
}

QCoro::Task<VexoMailController::Processed> VexoMailController::recordMessage(EmailAccount account,
                                                                             EmailFolderConfig folder,
                                                                             QString messageId,
                                                                             MailMessage message) {
    const QString key =
        EmailHistoryDb::mailKey(account.imapServer, account.emailUser, folder.imapFolder, messageId);
    if (m_processedKeys.contains(key))
        co_return Processed{MailRecordResult::Outcome::AlreadyRecorded, 0};
    if (!m_history.isOpen())
        co_return Processed{};
    const QString inbox = folder.inboxFolder;
    EmailHistoryDb::FileWriter writer = [files = m_fileWorker->layer(), clock = m_clock, message, inbox,
                                         key]() {
        auto journal = std::make_shared<DownloadJournal>(*files, inbox, key);
        return MailFiles{
            [journal, message, clock]() { return AttachmentSaver::saveAll(*journal, message, clock->now()); },
            [journal]() { journal->settle(); },
            [journal]() {
                return journal->discard();
            }};
    };
    QCoro::Task<MailRecordResult> recording = m_history.recordMail(key, message.received, std::move(writer));
    const QPointer<VexoMailController> self(this);
    const MailRecordResult result = co_await std::move(recording);
    if (!self)
        co_return Processed{};
    for (const QString& failure : result.cleanupFailures)
        log(QStringLiteral("Unvollstaendiger Download konnte nicht entfernt werden: ") + failure);
    switch (result.outcome) {
    case MailRecordResult::Outcome::Recorded:
        if (result.count > 0)
            log(QStringLiteral("E-Mail von %1 [ID: %2]: %3 Datei(en) in %4 geladen.")
                    .arg(core::Logger::outside(message.sender), core::Logger::outside(key),
                         QString::number(result.count), inbox));
        reportUnsaved(key, message);
        m_processedKeys.insert(key);
        co_return Processed{result.outcome, result.count};
    case MailRecordResult::Outcome::AlreadyRecorded:
        m_processedKeys.insert(key);
        co_return Processed{result.outcome, 0};
    case MailRecordResult::Outcome::Locked:
        log(QStringLiteral(
                "Warnung: Datenbank war für E-Mail [ID: %1] dauerhaft gesperrt. Wird übersprungen.")
                .arg(key));
        co_return Processed{result.outcome, 0};
    case MailRecordResult::Outcome::Failed:
        break;
    }
    if (!result.failedFile.isEmpty())
        log(QStringLiteral("Fehler beim Speichern der Datei '%1' [ID: %2]: %3")
                .arg(result.failedFile, key, result.error));
    log(QStringLiteral("Fehler bei Datenbank-Transaktion für E-Mail [ID: %1]: %2").arg(key, result.error));
    co_return Processed{};
}

void VexoMailController::reportUnsaved(const QString& key, const MailMessage& message) {
    if (!message.readFailure.isEmpty())
        logError(
            QStringLiteral("E-Mail von %1 [ID: %2] konnte nicht gelesen werden und wurde ohne Anhänge "
                           "übernommen: %3")
                .arg(core::Logger::outside(message.sender), core::Logger::outside(key), message.readFailure));
    for (const MailPart& part : message.parts) {
        if (!part.damaged || !AttachmentSaver::attachmentName(part, 0))
            continue;
        const QString name = part.fileName.trimmed();
        logError(QStringLiteral("Ein Anhang (%1) der E-Mail von %2 [ID: %3] ist beschädigt (fehlerhafte "
                                "Base64-Kodierung) und wurde nicht gespeichert.")
                     .arg(core::Logger::outside(name.isEmpty() ? part.mediaType : name),
                          core::Logger::outside(message.sender), core::Logger::outside(key)));
    }
}

QCoro::Task<> VexoMailController::recoverDownloads() {
    if (!m_history.isOpen())
        co_return;
    const QPointer<VexoMailController> self(this);
    QStringList folders;
    for (const EmailAccount& account : m_settings.accounts)
        for (const EmailFolderConfig& folder : account.folders)
            if (!folder.inboxFolder.trimmed().isEmpty() && !folders.contains(folder.inboxFolder))
                folders << folder.inboxFolder;
    // The history's lock is taken only when an interrupted download left something behind.
    QCoro::Task<bool> looking = m_fileWorker->run([folders](const platform::FileLayer& files) {
        return std::any_of(folders.cbegin(), folders.cend(), [&files](const QString& folder) {
            return DownloadJournal::hasLeftovers(files, folder);
        });
    });
    const bool leftovers = co_await std::move(looking);
    if (!self || !leftovers)
        co_return;
    QStringList failures;
    try {
        QCoro::Task<QStringList> cleaning = m_history.whileLocked(
            [folders, files = m_fileWorker->layer()](const EmailHistoryDb::Recorded& recorded) {
                QStringList stays;
                for (const QString& folder : folders)
                    stays << DownloadJournal::recover(*files, folder, recorded);
                return stays;
            });
        failures = co_await std::move(cleaning);
    } catch (const std::exception& e) {
        failures << platform::errorText(e);
    }
    if (!self)
        co_return;
    for (const QString& failure : failures)
        log(QStringLiteral("Unvollstaendiger Download konnte nicht entfernt werden: ") + failure);
}

QCoro::Task<QList<EmailHistoryRow>> VexoMailController::getHistory(QString search) {
    QCoro::Task<QList<EmailHistoryRow>> reading = m_history.history(std::move(search));
    QList<EmailHistoryRow> rows = co_await std::move(reading);
    co_return rows;
}

QCoro::Task<> VexoMailController::resetHistory() {
    QCoro::Task<> resetting = m_history.reset();
    co_await std::move(resetting);
    m_processedKeys.clear();
    log(QStringLiteral("Historie komplett gelöscht."));
}

QCoro::Task<bool> VexoMailController::deleteHistoryEntry(QString id) {
    QCoro::Task<bool> deleting = m_history.deleteEntry(id);
    const bool deleted = co_await std::move(deleting);
    if (deleted) {
        m_processedKeys.remove(id);
        Q_EMIT changed();
    }
    co_return deleted;
}

QCoro::Task<bool> VexoMailController::updateHistoryEntry(QString oldId, QString newId) {
    QCoro::Task<bool> updating = m_history.updateEntry(oldId, newId);
    const bool updated = co_await std::move(updating);
    if (updated) {
        m_processedKeys.remove(oldId);
        m_processedKeys.insert(newId);
        Q_EMIT changed();
    }
    co_return updated;
}

QCoro::Task<> VexoMailController::saveSettings(VexoMailSettings settings) {
    m_settings = settings;
    co_await writeSettings();
    log(QStringLiteral("Einstellungen gespeichert."));
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    restartCheckTimer();
    if (!m_secrets.isPersistent() && !m_toldSessionOnly) {
        const QMap<QString, QString> entered = m_settings.passwords();
        for (auto it = entered.cbegin(); it != entered.cend(); ++it) {
            if (m_filePasswords.value(it.key()) != it.value()) {
                m_toldSessionOnly = true;
                log(QString::fromUtf8(kSessionOnlyNotice));
                break;
            }
        }
    }
}

QCoro::Task<> VexoMailController::writeSettings() {
    QCoro::Task<bool> asking = retryKeychain();
    co_await std::move(asking);
    co_await m_settings.storePasswords(m_secrets);
    // A legacy password stays in the file only while the account still uses it unchanged.
    const QMap<QString, QString> current = m_settings.passwords();
    m_filePasswords.removeIf(
        [&current](const auto& kept) { return current.value(kept.key()) != kept.value(); });
    if (m_secrets.isPersistent())
        m_filePasswords.clear();
    if (m_filePasswords.isEmpty())
        m_file.write(m_settings);
    else
        m_file.writeOwnerOnly(m_settings, m_filePasswords);
}

QCoro::Task<> VexoMailController::refreshFiles() {
    return m_listings.request();
}

void VexoMailController::letGo(std::shared_ptr<void> values) {
    m_fileWorker->post([values = std::move(values)]() mutable { values.reset(); });
}

QCoro::Task<std::function<void()>> VexoMailController::workOnListed(ListingWork work) {
    return m_fileWorker->run(
        this, [work = std::move(work), files = m_files](const platform::FileLayer&) { return work(files); });
}

QCoro::Task<> VexoMailController::listOnce() {
    const QPointer<VexoMailController> self(this);
    const ListingWork work = m_listingWork ? m_listingWork() : ListingWork();
    QCoro::Task<MailInbox::Listing> listing = m_inbox.list(m_settings.accounts);
    MailInbox::Listing listed = co_await std::move(listing);
    if (!self)
        co_return;
    QList<EmailFile> files = std::move(listed.files);
    m_unreachableFolders = std::move(listed.unreachable);
    for (const QString& line : m_oversize.fresh(listed.oversize))
        log(line);
    std::function<void()> apply;
    if (work) {
        QCoro::Task<std::function<void()>> working =
            m_fileWorker->run(this, [work, files](const platform::FileLayer&) { return work(files); });
        apply = co_await std::move(working);
        if (!self)
            co_return;
    }
    letGo(std::make_shared<QList<EmailFile>>(std::exchange(m_files, std::move(files))));
    if (apply)
        apply();
    Q_EMIT changed();
}

std::optional<EmailFile> VexoMailController::listed(const QString& name) const {
    for (const EmailFile& file : m_files)
        if (file.fileName == name)
            return file;
    return std::nullopt;
}

QCoro::Task<> VexoMailController::openFile(QString name, QString user) {
    const std::optional<EmailFile> file = listed(name);
    if (!file)
        co_return;
    QCoro::Task<QString> copying =
        m_inbox.viewingCopy(*file, QDir(m_paths.documents).filePath(QStringLiteral("Vexooffice/Temp")));
    const QString path = co_await std::move(copying);
    log(QStringLiteral("Datei geöffnet: ") + name, user);
    m_opener->openUrl(QUrl::fromLocalFile(path));
}

QCoro::Task<core::files::FileFailures> VexoMailController::deleteFiles(QStringList names, QString user) {
    QCoro::Task<core::files::FileFailures> deleting =
        eachListed(names, [this, user](EmailFile file) -> QCoro::Task<QString> {
            QCoro::Task<QString> removing = m_inbox.deleteFile(file);
            QString refused = co_await std::move(removing);
            if (refused.isEmpty())
                log(QStringLiteral("Datei gelöscht: ") + file.fileName, user);
            co_return refused;
        });
    core::files::FileFailures failed = co_await std::move(deleting);
    co_return failed;
}

QCoro::Task<core::files::FileFailures> VexoMailController::moveFiles(QStringList names, QString user,
                                                                     QString targetFolder) {
    QCoro::Task<core::files::FileFailures> moving =
        eachListed(names, [this, user, targetFolder](EmailFile file) -> QCoro::Task<QString> {
            QCoro::Task<QString> carrying = m_inbox.moveFile(file, targetFolder);
            const QString target = co_await std::move(carrying);
            log(QStringLiteral("Datei verschoben nach %1: %2").arg(targetFolder, target), user);
            co_return QString();
        });
    core::files::FileFailures failed = co_await std::move(moving);
    co_return failed;
}

QCoro::Task<core::files::FileFailures>
VexoMailController::eachListed(QStringList names, std::function<QCoro::Task<QString>(EmailFile)> operation) {
    QPointer<VexoMailController> self(this);
    core::files::FileFailures failed;
    for (const QString& name : names) {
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
        if (!self)
            co_return failed;
        if (!refused.isEmpty()) {
            m_log.error(refused);
            failed.add(name, refused);
        }
    }
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    co_return failed;
}

QCoro::Task<bool> VexoMailController::renameFile(QString oldName, QString newName, QString user,
                                                 nlohmann::ordered_json updates) {
    const std::optional<EmailFile> file = listed(oldName);
    const std::optional<QString> target = MailInbox::renameTarget(newName);
    if (!file || !target)
        co_return false;
    QPointer<VexoMailController> self(this);
    const core::Logger moduleLog = m_log;
    bool renamed = false;
    try {
        QCoro::Task<bool> renaming = m_inbox.renameFile(*file, *target, std::move(updates));
        renamed = co_await std::move(renaming);
    } catch (const std::exception& e) {
        moduleLog.error(platform::errorText(e));
    }
    if (!self || !renamed)
        co_return false;
    log(QStringLiteral("Datei umbenannt: %1 -> %2").arg(oldName, *target), user);
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    co_return true;
}

QCoro::Task<bool> VexoMailController::updatePatientId(QString name, QString patientId, QString user) {
    const std::optional<EmailFile> file = listed(name);
    if (!file)
        co_return false;
    QCoro::Task<bool> updating = m_inbox.updatePatientId(*file, patientId);
    const bool updated = co_await std::move(updating);
    if (!updated)
        co_return false;
    log(QStringLiteral("Patienten-ID für %1 auf %2 geändert").arg(name, patientId), user);
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    co_return true;
}

QString VexoMailController::formatFilename(const EmailFile& file) const {
    return formatFilename(file, m_settings);
}

QString VexoMailController::formatFilename(const EmailFile& file, const VexoMailSettings& settings) {
    core::files::DocumentName name;
    name.fileName = file.fileName;
    name.patientId = file.patientId;
    name.lastName = file.lastName;
    name.firstName = file.firstName;
    name.dob = file.dob;
    name.description = file.description;
    name.manuallyRenamed = file.manuallyRenamed;
    return core::files::DocumentNameScheme::formatFilename(
        name, core::files::NameFlags{settings.defaultIncludeLastName, settings.defaultIncludeFirstName,
                                     settings.defaultIncludeDob, settings.defaultIncludeDesc});
}

QCoro::Task<bool> VexoMailController::exportAsGdt(QString name, QString patientId, QString user) {
    QCoro::Task<bool> handing = handOver(std::move(name), std::move(patientId), std::move(user), Target::Gdt);
    const bool done = co_await std::move(handing);
    co_return done;
}

QCoro::Task<bool> VexoMailController::exportAsFhir(QString name, QString patientResourceId, QString user) {
    QCoro::Task<bool> handing =
        handOver(std::move(name), std::move(patientResourceId), std::move(user), Target::Fhir);
    const bool done = co_await std::move(handing);
    co_return done;
}

QCoro::Task<bool> VexoMailController::handOver(QString name, QString patientId, QString user, Target target) {
    const std::optional<EmailFile> file = listed(name);
    if (!file)
        co_return false;
    if (!m_handOver) {
        logError(QStringLiteral("Übergabe an das Praxissystem ist nicht eingerichtet: ") + name);
        co_return false;
    }
    HandOverDocument document;
    document.sourcePath = QDir(file->inboxFolder).filePath(name);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString shown = formatFilename(*file);
    document.title = shown.left(shown.lastIndexOf(QLatin1Char('.')));
    document.extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    document.archiveFolder = file->archiveFolder;
    document.contentType = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    QString failure;
    try {
        if (target == Target::Gdt) {
            QCoro::Task<> writing = m_handOver->writeGdt(document, patientId, user);
            co_await std::move(writing);
        } else {
            log(QStringLiteral("Schritt 1: Lege FHIR-Behandlungskontext an..."), user);
            QCoro::Task<> writing = m_handOver->writeFhir(document, patientId, user);
            co_await std::move(writing);
        }
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    if (!failure.isEmpty()) {
        logError(target == Target::Gdt ? QStringLiteral("GDT Export Fehler: ") + failure
                                       : QStringLiteral("FHIR EXPORT FEHLER bei %1: %2").arg(name, failure));
        co_return false;
    }
    // Written: now the file leaves the inbox (a second try after a short pause, as a viewer may still
    // hold it), with its sidecars. The pause is waited here, not on the worker every module shares.
    const QString source = document.sourcePath;
    QCoro::Task<bool> removing = m_fileWorker->run(this, [source](const platform::FileLayer& files) {
        return files.remove(source) || !files.stat(source).exists;
    });
    const bool removed = co_await std::move(removing);
    if (!removed)
        co_await platform::sleepFor(200, this);
    QCoro::Task<> finishing = m_fileWorker->run(this, [source, removed](const platform::FileLayer& files) {
        if (!removed)
            files.remove(source);
        files.remove(source + QStringLiteral(".meta"));
        files.remove(source + QStringLiteral(".json"));
    });
    co_await std::move(finishing);
    log(target == Target::Gdt
            ? QStringLiteral("GDT Export: %1 für Pat-ID %2 gesendet.").arg(name, patientId)
            : QStringLiteral("FHIR Export ABGESCHLOSSEN: %1 erfolgreich an T2med übertragen.").arg(name),
        user);
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    co_return true;
}

void VexoMailController::log(const QString& message, const QString& user) {
    remember(message);
    if (user.isEmpty())
        m_log.note(message);
    else
        m_log.asUser(user, message);
    Q_EMIT changed();
}

void VexoMailController::logError(const QString& message) {
    remember(message);
    m_log.error(message);
    Q_EMIT changed();
}

void VexoMailController::remember(const QString& message) {
    m_logs.append(QStringLiteral("[") +
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                  QStringLiteral("] ") + message);
    while (m_logs.size() > kMaxLogLines)
        m_logs.removeFirst();
}

} // namespace vexo::mail
