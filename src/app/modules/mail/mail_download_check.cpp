/*
 * Fetches new mails of the configured accounts, saves their attachments and records each mail so
 * that it is not taken twice. A timer or a caller starts run(), which goes through checkAccount(),
 * checkFolder() and recordMessage() one after the other. m_processedKeys mirrors the keys of the
 * history database and lets known mails be skipped without asking it; openHistory() has to fill it
 * before a check can download. The running report m_check collects problems and becomes
 * m_lastCheck at the end. The object may be destroyed during a wait, so the steps of a check test
 * a QPointer before they touch members again.
 */
#include "modules/mail/mail_download_check.h"

#include <algorithm>
#include <functional>
#include <limits>

#include <QPointer>
#include <QTimer>

#include "core/core_logs.h"
#include "core/detach.h"
#include "modules/mail/attachment_saver.h"
#include "modules/mail/download_journal.h"
#include "modules/mail/imap_client.h"
#include "modules/mail/imap_error.h"
#include "modules/mail/mail_activity_log.h"
#include "modules/mail/mail_certificate_trust.h"
#include "modules/mail/mail_settings_store.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/file_worker.h"

namespace vexo::mail {

namespace {

// Clears the checking mark however the check ends.
class CheckingMark {
public:
    explicit CheckingMark(std::function<void()> clear)
        : m_clear(std::move(clear)) {}
    // Runs when the coroutine's frame unwinds, after a co_return as well as after an exception.
    // Copying is ruled out so that the callback runs once per check.
    ~CheckingMark() { m_clear(); }
    CheckingMark(const CheckingMark&) = delete;
    CheckingMark& operator=(const CheckingMark&) = delete;

private:
    std::function<void()> m_clear;
};

} // namespace

// The one IMAP worker is created here and shared by the clients of all accounts. The history gets
// the same clock as the checks.
MailDownloadCheck::MailDownloadCheck(platform::AppPaths paths, MailSettingsStore& settings,
                                     MailCertificateTrust& trust, MailActivityLog& activity,
                                     std::shared_ptr<platform::FileWorker> files,
                                     std::shared_ptr<const platform::Clock> clock,
                                     std::function<QCoro::Task<>()> relist,
                                     EmailHistoryTimings historyTimings, ImapOptions imapOptions,
                                     QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_trust(trust)
    , m_activity(activity)
    , m_fileWorker(std::move(files))
    , m_clock(std::move(clock))
    , m_relist(std::move(relist))
    // The history file's own lines (opening, moving, a foreign lock) stay under the program's name.
    , m_history(std::move(paths), m_clock,
                activity.logger().forModule(QString::fromLatin1(core::kSystemModule)), historyTimings, this)
    , m_imapOptions(std::move(imapOptions))
    , m_imapWorker(std::make_shared<platform::WorkerThread>(QStringLiteral("VexoMail-IMAP"))) {}

MailDownloadCheck::~MailDownloadCheck() = default;

// Must finish before the first check, which otherwise stops at the closed history. A failure to
// open or to read the keys is logged and not passed on, so the caller can go on without mail
// download. The path is kept for the message that run() puts into its report.
QCoro::Task<> MailDownloadCheck::openHistory(QString dbPath) {
    m_dbPath = dbPath;
    try {
        QCoro::Task<> opening = m_history.open(dbPath);
        co_await std::move(opening);
        QCoro::Task<QSet<QString>> reading = m_history.keys();
        m_processedKeys = co_await std::move(reading);
    } catch (const std::exception& e) {
        // Without a history no check downloads anything; the check says so in the log each time.
        m_activity.logger().error(QStringLiteral("E-Mail-Historie nicht verfügbar: ") +
                                  platform::errorText(e));
    }
}

// Call it again after the interval was changed: starting a running timer restarts it with the new
// value. The first check comes after one full interval, not at once. Zero or negative seconds
// select the fallback.
void MailDownloadCheck::restartTimer() {
    if (!m_checkTimer) {
        m_checkTimer = new QTimer(this);
        connect(m_checkTimer, &QTimer::timeout, this, [this]() { core::detach(run(), m_activity.logger()); });
    }
    const int seconds = m_settings.values().checkIntervalSeconds > 0
                            ? m_settings.values().checkIntervalSeconds
                            : kFallbackIntervalSeconds;
    // Multiplied in 64 bits and then capped, because QTimer takes an int: 300 s become 300000 ms,
    // while 3000000 s would be 3000000000 ms and are cut to 2147483647.
    m_checkTimer->start(int(std::min<qint64>(qint64(seconds) * 1000, std::numeric_limits<int>::max())));
}

// 0 stands for a timer that was not created yet or is stopped.
int MailDownloadCheck::intervalMs() const {
    return m_checkTimer && m_checkTimer->isActive() ? m_checkTimer->interval() : 0;
}

// Only one check runs at a time. The mark is set before the first wait, so a timer tick or a
// manual start that comes in while this one is suspended ends at once, with a line in the log and
// without a report of its own.
QCoro::Task<> MailDownloadCheck::run() {
    if (m_isChecking) {
        m_activity.note(QStringLiteral("Prüfung läuft bereits, manueller Start blockiert."));
        co_return;
    }
    m_isChecking = true;
    // The number goes up with each check that really starts, so a reader can tell a new report
    // from the previous one even if their contents are equal.
    m_check = Report{m_lastCheck.number + 1, 0, {}};
    Q_EMIT changed();
    QPointer<MailDownloadCheck> self(this);
    // The callback holds the guarded pointer and not this, since it also runs when the check ends
    // because the object is gone. The report is moved to m_lastCheck before the signal, so
    // listeners see the finished result and no running check.
    const CheckingMark mark([self]() {
        if (self) {
            self->m_isChecking = false;
            self->m_lastCheck = std::exchange(self->m_check, {});
            Q_EMIT self->changed();
        }
    });
    m_activity.note(QStringLiteral("Prüfe auf neue E-Mails..."));
    // A keychain made after the start (the desktop's first day) takes this session's passwords.
    QCoro::Task<bool> asking = m_settings.retryKeychain();
    co_await std::move(asking);
    if (!self)
        co_return;
    if (m_settings.values().accounts.isEmpty()) {
        m_activity.note(QStringLiteral("Keine Konten hinterlegt."));
        co_return;
    }
    if (!m_history.isOpen()) {
        m_activity.note(
            QStringLiteral("E-Mail-Datenbank nicht verfuegbar. Download kann nicht gestartet werden."));
        m_check.problems << QStringLiteral("Die E-Mail-Datenbank (%1) ist nicht verfügbar: Es werden keine "
                                           "E-Mails abgerufen.")
                                .arg(m_dbPath.trimmed().isEmpty() ? QStringLiteral("lokal") : m_dbPath);
        co_return;
    }
    // checkAccount() adds to this by reference. That works because this frame stays alive while it
    // awaits the call.
    int total = 0;
    // A copy: the settings may be saved while the check waits for a server.
    const QList<EmailAccount> accounts = m_settings.values().accounts;
    for (const EmailAccount& account : accounts) {
        QCoro::Task<> checking = checkAccount(account, total);
        co_await std::move(checking);
        if (!self)
            co_return;
    }
    // Stored before the list is refreshed: if m_relist fails, the finished report still holds the
    // number of saved files.
    m_check.saved = total;
    const qsizetype failed = m_check.problems.size();
    if (failed == 1)
        m_activity.note(
            QStringLiteral("Prüfung unvollständig: Ein Konto oder Ordner konnte nicht abgerufen werden."));
    else if (failed > 1)
        m_activity.note(
            QStringLiteral("Prüfung unvollständig: %1 Konten oder Ordner konnten nicht abgerufen werden.")
                .arg(failed));
    // The list is refreshed only if files arrived. With 0 files and one problem, none of these
    // branches applies: the line about the incomplete check stands alone, and nothing claims that
    // there was no new mail.
    if (total >= 1) {
        m_activity.note(
            QStringLiteral("Vorgang beendet. Insgesamt %1 Datei(en) heruntergeladen.").arg(total));
        QCoro::Task<> listing = m_relist();
        co_await std::move(listing);
    } else if (failed == 0 && m_check.accountsTried > 0) {
        m_activity.note(QStringLiteral("Prüfung beendet. Keine neuen Anhänge gefunden."));
    } else if (failed == 0) {
        // Nothing was looked at: no word that could read as "nothing new".
        m_activity.note(QStringLiteral("Prüfung beendet. Kein E-Mail-Konto eingerichtet."));
    }
}

// Handles one account from login to logout. Failures of the login or of a folder end up in the log
// and in m_check.problems instead of being thrown, so run() goes on with the next account. The
// account is taken by value because the coroutine still needs it after its waits.
QCoro::Task<> MailDownloadCheck::checkAccount(EmailAccount account, int& total) {
    // A check may outlast the controller (the program ends, a test is done): after every wait it looks.
    const QPointer<MailDownloadCheck> self(this);
    if (account.emailUser.trimmed().isEmpty() || account.emailPassword.isEmpty()) {
        const QString user = account.emailUser.trimmed();
        m_activity.note(QStringLiteral("Konto %1 (Fehlende Zugangsdaten)")
                            .arg(user.isEmpty() ? QStringLiteral("ohne Benutzername") : user));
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
    // Counted before connecting, so an account whose server can't be reached counts as tried,
    // while one without credentials does not.
    ++m_check.accountsTried;
    const QString host = account.imapServer.trimmed();
    // A copy for each account: the fingerprint set for one host must not carry over to the next
    // account's connection.
    ImapOptions options = m_imapOptions;
    m_trust.applyTo(options, host);
    ImapClient client(m_imapWorker, options);
    QString failure;
    // The handlers only fill local variables. The object may be gone when the exception arrives,
    // so members are used after the check of self below.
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
    // Only a certificate error sets a refusal and only a successful login ends one. A wrong
    // password or a network error leaves an earlier refusal as it is.
    if (refused)
        m_trust.refused(*refused);
    else if (failure.isEmpty())
        m_trust.reached(host, options.port);
    if (!failure.isEmpty()) {
        m_activity.note(QStringLiteral("Verbindungsfehler bei Konto %1: %2").arg(account.emailUser, failure));
        m_check.problems << QStringLiteral("E-Mail-Abruf für Konto %1 bei %2 fehlgeschlagen: %3")
                                .arg(account.emailUser.trimmed(), host, failure);
        co_return;
    }
    for (const EmailFolderConfig& folder : account.folders) {
        const QString name = folder.imapFolder.trimmed();
        if (name.isEmpty())
            continue;
        // Each folder has its own try block, so one that can't be opened or read doesn't keep the
        // following folders from being checked.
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
            m_activity.note(
                QStringLiteral("Fehler im Ordner '%1' (%2): %3").arg(name, account.emailUser, failure));
            m_check.problems << QStringLiteral("Ordner '%1' von Konto %2 bei %3 nicht abgerufen: %4")
                                    .arg(name, account.emailUser.trimmed(), host, failure);
            // Without this the next folder would be reported with the old error, and so would the
            // logout.
            failure.clear();
        }
    }
    // By now the folders are done, so a failed logout is only noted and doesn't make the check
    // count as incomplete.
    try {
        QCoro::Task<> leaving = client.logout();
        co_await std::move(leaving);
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    if (self && !failure.isEmpty())
        m_activity.note(QStringLiteral("Verbindungsfehler bei Konto %1: %2").arg(account.emailUser, failure));
}

// Tells whether this is the first check of a mailbox. It scans the keys in memory for one that
// shares server, user and folder, whatever its message id is, and stops at the first match.
bool MailDownloadCheck::hasRecordedMailsOf(const EmailAccount& account, const QString& folder) const {
    // Every key of the mailbox starts like this one, up to the message id.
    QString prefix = EmailHistoryDb::mailKey(account.imapServer, account.emailUser, folder, QString());
    prefix.chop(3); // the empty id's "" and the closing bracket
    for (const QString& key : m_processedKeys)
        if (key.startsWith(prefix) && key.size() > prefix.size() + 2)
            return true;
    return false;
}

// Works from the newest messages back to older ones, in batches of sequence numbers, and returns
// the number of files saved. An empty folder gives a count of 0, so the loop doesn't run. Errors
// of the server are thrown to checkAccount(). Whether the mailbox was checked before has to be
// settled before the loop, since recording the first mail would already change the answer.
QCoro::Task<int> MailDownloadCheck::checkFolder(ImapClient& client, EmailAccount account,
                                                EmailFolderConfig folder) {
    const QPointer<MailDownloadCheck> self(this);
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
        // The range holds one number more than a batch, and the surplus is cut off at the front
        // below. With a batch size of 50 and 120 messages, the first round asks for 70 to 120,
        // which is 51, and keeps the last 50. The next round has the upper end 70 and asks for 20
        // to 70, so number 70 is not lost between the two.
        const int lower = std::max(1, upper - kBatchSize);
        QCoro::Task<QList<MailIdentity>> identifying = client.identify(lower, upper);
        QList<MailIdentity> identities = co_await std::move(identifying);
        if (!self)
            co_return 0;
        if (identities.size() > kBatchSize)
            identities = identities.mid(identities.size() - kBatchSize);
        m_activity.note(QStringLiteral("Konto '%1' - Ordner '%2': %3 analysiert.")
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
            // The second lookup is for mails that could not be matched by UID: their id is known
            // only now. A match here also counts as having met a recorded mail.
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
            // The history can know a mail that the keys in memory lack. It then stops the way back
            // just like a mail found in memory.
            if (processed.outcome == MailRecordResult::Outcome::AlreadyRecorded)
                metRecorded = true;
            else if (processed.outcome == MailRecordResult::Outcome::Failed ||
                     processed.outcome == MailRecordResult::Outcome::Locked)
                m_check.problems << QStringLiteral("Eine E-Mail in Ordner '%1' von Konto %2 konnte nicht "
                                                   "gespeichert werden (siehe Log-Fenster); sie wird beim "
                                                   "nächsten Abruf erneut versucht.")
                                        .arg(name, account.emailUser.trimmed());
        }
        // Tested after the whole batch, so new mails on either side of a recorded one are still
        // taken. If a round meets only new mails in a mailbox checked before, the next older batch
        // follows, until kMaxBatchesPerCheck is reached or the messages run out.
        if (!checkedBefore || metRecorded)
            break;
        upper -= kBatchSize;
    }
    co_return saved;
}

// Records a single mail and returns only the number of files. The outcome is dropped, so a mail
// recorded before, one without files and one held up by a locked database all give 0.
QCoro::Task<int> MailDownloadCheck::processMessage(EmailAccount account, EmailFolderConfig folder,
                                                   QString messageId, MailMessage message) {
    QCoro::Task<Processed> recording =
        recordMessage(std::move(account), std::move(folder), std::move(messageId), std::move(message));
    const Processed processed = co_await std::move(recording);
    co_return processed.count;
}

// Saves the attachments and records the mail as one step of the history, which gets the file work
// as callbacks. The key enters m_processedKeys only if the history holds the mail. After a lock or
// an error it stays out, so the next check tries that mail again.
QCoro::Task<MailDownloadCheck::Processed> MailDownloadCheck::recordMessage(EmailAccount account,
                                                                           EmailFolderConfig folder,
                                                                           QString messageId,
                                                                           MailMessage message) {
    const QString key =
        EmailHistoryDb::mailKey(account.imapServer, account.emailUser, folder.imapFolder, messageId);
    // Repeated here although checkFolder() has looked already, because processMessage() comes in
    // without that lookup.
    if (m_processedKeys.contains(key))
        co_return Processed{MailRecordResult::Outcome::AlreadyRecorded, 0};
    if (!m_history.isOpen())
        co_return Processed{};
    const QString inbox = folder.inboxFolder;
    // The writer captures copies and shared pointers but not this, so it doesn't depend on the
    // object staying alive while the history works.
    EmailHistoryDb::FileWriter writer = [files = m_fileWorker->layer(), clock = m_clock, message, inbox,
                                         key]() {
        // The three callbacks share one journal through the shared pointer. Saving fills it, and
        // settling or discarding then acts on the files of that same mail.
        auto journal = std::make_shared<DownloadJournal>(*files, inbox, key);
        return MailFiles{
            [journal, message, clock]() { return AttachmentSaver::saveAll(*journal, message, clock->now()); },
            [journal]() { journal->settle(); },
            [journal]() {
                return journal->discard();
            }};
    };
    QCoro::Task<MailRecordResult> recording = m_history.recordMail(key, message.received, std::move(writer));
    const QPointer<MailDownloadCheck> self(this);
    const MailRecordResult result = co_await std::move(recording);
    if (!self)
        co_return Processed{};
    for (const QString& failure : result.cleanupFailures)
        m_activity.note(QStringLiteral("Unvollstaendiger Download konnte nicht entfernt werden: ") + failure);
    switch (result.outcome) {
    case MailRecordResult::Outcome::Recorded:
        if (result.count > 0)
            m_activity.note(QStringLiteral("E-Mail von %1 [ID: %2]: %3 Datei(en) in %4 geladen.")
                                .arg(core::Logger::outside(message.sender), core::Logger::outside(key),
                                     QString::number(result.count), inbox));
        // Reported only once the mail is recorded. A mail that failed is fetched again later, and
        // its damaged parts would otherwise be logged at each attempt.
        reportUnsaved(key, message);
        m_processedKeys.insert(key);
        co_return Processed{result.outcome, result.count};
    // The database had the mail but the set in memory did not. Adding the key spares the next
    // check the same round trip.
    case MailRecordResult::Outcome::AlreadyRecorded:
        m_processedKeys.insert(key);
        co_return Processed{result.outcome, 0};
    case MailRecordResult::Outcome::Locked:
        m_activity.note(
            QStringLiteral(
                "Warnung: Datenbank war für E-Mail [ID: %1] dauerhaft gesperrt. Wird übersprungen.")
                .arg(key));
        co_return Processed{result.outcome, 0};
    case MailRecordResult::Outcome::Failed:
        break;
    }
    // A failure that can be tied to one file gets a line with its name, ahead of the general line
    // about the transaction.
    if (!result.failedFile.isEmpty())
        m_activity.note(QStringLiteral("Fehler beim Speichern der Datei '%1' [ID: %2]: %3")
                            .arg(result.failedFile, key, result.error));
    m_activity.note(
        QStringLiteral("Fehler bei Datenbank-Transaktion für E-Mail [ID: %1]: %2").arg(key, result.error));
    co_return Processed{};
}

// Logs what a recorded mail lost, as errors: a body that could not be read, and each damaged
// attachment. Damaged parts for which attachmentName() gives nothing are passed over, since they
// would not have been saved anyway.
void MailDownloadCheck::reportUnsaved(const QString& key, const MailMessage& message) {
    if (!message.readFailure.isEmpty())
        m_activity.error(
            QStringLiteral("E-Mail von %1 [ID: %2] konnte nicht gelesen werden und wurde ohne Anhänge "
                           "übernommen: %3")
                .arg(core::Logger::outside(message.sender), core::Logger::outside(key), message.readFailure));
    for (const MailPart& part : message.parts) {
        if (!part.damaged || !AttachmentSaver::attachmentName(part, 0))
            continue;
        const QString name = part.fileName.trimmed();
        m_activity.error(
            QStringLiteral("Ein Anhang (%1) der E-Mail von %2 [ID: %3] ist beschädigt (fehlerhafte "
                           "Base64-Kodierung) und wurde nicht gespeichert.")
                .arg(core::Logger::outside(name.isEmpty() ? part.mediaType : name),
                     core::Logger::outside(message.sender), core::Logger::outside(key)));
    }
}

// Removes what interrupted downloads left in the inbox folders. It needs an open history, so it
// belongs after openHistory(). Each folder is visited once, even if several accounts save to it.
// An error while looking for leftovers goes to the caller, whereas one while removing them becomes
// a line in the log.
QCoro::Task<> MailDownloadCheck::recoverDownloads() {
    if (!m_history.isOpen())
        co_return;
    const QPointer<MailDownloadCheck> self(this);
    QStringList folders;
    for (const EmailAccount& account : m_settings.values().accounts)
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
        // Recovery runs inside the history's lock and is given the lookup of recorded mails, so
        // what it sees as recorded fits the files it handles. It returns what could not be
        // removed.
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
        m_activity.note(QStringLiteral("Unvollstaendiger Download konnte nicht entfernt werden: ") + failure);
}

QCoro::Task<QList<EmailHistoryRow>> MailDownloadCheck::getHistory(QString search) {
    QCoro::Task<QList<EmailHistoryRow>> reading = m_history.history(std::move(search));
    QList<EmailHistoryRow> rows = co_await std::move(reading);
    co_return rows;
}

// The keys in memory are cleared only after the database was reset; if that throws, both still
// agree. Afterwards each mailbox counts as never checked, so the next check takes just its newest
// batch and may download those mails again.
QCoro::Task<> MailDownloadCheck::resetHistory() {
    QCoro::Task<> resetting = m_history.reset();
    co_await std::move(resetting);
    m_processedKeys.clear();
    m_activity.note(QStringLiteral("Historie komplett gelöscht."));
}

// The id is the full key as stored in m_processedKeys. Once it is gone from both places, the mail
// counts as new and is downloaded again when a check reaches it.
QCoro::Task<bool> MailDownloadCheck::deleteHistoryEntry(QString id) {
    QCoro::Task<bool> deleting = m_history.deleteEntry(id);
    const bool deleted = co_await std::move(deleting);
    if (deleted) {
        m_processedKeys.remove(id);
        Q_EMIT changed();
    }
    co_return deleted;
}

// Swaps the key in memory only if the database changed its entry. From then on the mail under the
// old key counts as new, and one matching the new key is skipped.
QCoro::Task<bool> MailDownloadCheck::updateHistoryEntry(QString oldId, QString newId) {
    QCoro::Task<bool> updating = m_history.updateEntry(oldId, newId);
    const bool updated = co_await std::move(updating);
    if (updated) {
        m_processedKeys.remove(oldId);
        m_processedKeys.insert(newId);
        Q_EMIT changed();
    }
    co_return updated;
}

} // namespace vexo::mail
