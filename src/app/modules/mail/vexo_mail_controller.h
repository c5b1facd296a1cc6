#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QSet>
#include <QStringList>

#include "platform/coro.h"

#include "core/files/file_failures.h"
#include "core/files/oversize_log.h"
#include "core/pass_queue.h"
#include "core/settings_file.h"
#include "modules/mail/email_file.h"
#include "modules/mail/email_history_db.h"
#include "modules/mail/imap_options.h"
#include "modules/mail/mail_hand_over.h"
#include "modules/mail/mail_inbox.h"
#include "modules/mail/mail_message.h"
#include "modules/mail/vexo_mail_settings.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/url_launcher.h"

class QTimer;

namespace vexo::platform {
class CertificatePins;
class Clock;
class FileWorker;
} // namespace vexo::platform

namespace vexo::mail {

class ImapClient;

// The mail module's state: its settings, the periodic check of every mailbox over IMAP into the inbox
// folders, and its short log shown on the inbox screen.
class VexoMailController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLogLines = 50;
    // Messages kept of one fetch: the newest of a mailbox.
    static constexpr int kBatchSize = 20;
    // When every kept message of a mailbox checked before is new, older batches follow until one holds
    // a recorded mail, at most this many batches (200 mails) per mailbox and check.
    static constexpr int kMaxBatchesPerCheck = 10;
    static constexpr int kListIntervalMs = 5000;
    // A check interval of 0 or less (a hand-edited file) runs the check every minute instead of
    // continuously.
    static constexpr int kFallbackIntervalSeconds = 60;

    // files is the worker for the inbox folders, clock names and stamps what the module writes, log is
    // the module's. imapOptions: the IMAPS port and the trusted certificate authorities; tests put in
    // their own, and a file opener in place of the desktop's (none: the desktop's).
    VexoMailController(platform::AppPaths paths, core::SecretStore& secrets,
                       std::shared_ptr<platform::FileWorker> files,
                       std::shared_ptr<const platform::Clock> clock, core::Logger log,
                       QObject* parent = nullptr, EmailHistoryTimings historyTimings = {},
                       ImapOptions imapOptions = {}, platform::UrlLauncher* fileOpener = nullptr);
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
    bool isChecking() const { return m_isChecking; }
    // A finished check: what it saved and what it could not look at (an account or mailbox it could not
    // reach or log in to, the history it could not open), each naming the account, host and reason.
    // A check with problems never says that nothing new was found: there may be.
    struct CheckReport {
        quint64 number = 0; // counts the finished checks
        int saved = 0;
        QStringList problems;
        int accountsTried = 0; // accounts with user name and password, which the check tried to reach
    };
    const CheckReport& lastCheck() const { return m_lastCheck; }
    // The inbox folders the last listing could not look into, each with the reason.
    const QStringList& unreachableFolders() const { return m_unreachableFolders; }
    // The period of the running check timer in ms (0 when none runs).
    int checkIntervalMs() const;

    const VexoMailSettings& settings() const { return m_settings; }
    const QStringList& logs() const { return m_logs; }
    // The module's log, for its screen and dialogs.
    const core::Logger& log() const { return m_log; }
    const QString& historyDbLocation() const { return m_dbPath; }
    bool hasHistory() const { return m_history.isOpen(); }
    const QSet<QString>& processedKeys() const { return m_processedKeys; }

    // Saves the attachments of one fetched mail into the mailbox's inbox folder and records it in the
    // history, unless it is known already; a mail whose recording failed is tried again at the next
    // check. Returns the number of saved files.
    QCoro::Task<int> processMessage(EmailAccount account, EmailFolderConfig folder, QString messageId,
                                    MailMessage message);

    // The inbox listing (each distinct inbox folder once); never fails. While a listing runs, a call
    // starts none beside it: it waits for the next one, which then sees every change made before.
    QCoro::Task<> refreshFiles();
    // The re-lists, one at a time.
    const core::PassQueue& listings() const { return m_listings; }
    // Work a screen adds to every listing: made on the UI thread (from what it needs now), run on the
    // file worker with the listed files; what it returns runs on the UI thread before changed().
    using ListingWork = std::function<std::function<void()>(const QList<EmailFile>& files)>;
    // None: listings do no more than list.
    void setListingWork(std::function<ListingWork()> source) { m_listingWork = std::move(source); }
    // Runs such work on the file worker with the files listed now (after the work queued before it, a
    // running listing included): a screen's rows for a change other than a listing (the patient table,
    // the settings) made without holding up the window. What it returns is the caller's to run.
    QCoro::Task<std::function<void()>> workOnListed(ListingWork work);
    // Frees the values on the file worker: freeing tens of thousands of rows would hold up the window.
    void letGo(std::shared_ptr<void> values);
    const QList<EmailFile>& files() const { return m_files; }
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
    void setCertificatePins(platform::CertificatePins* pins) { m_pins = pins; }
    bool canPinCertificates() const { return m_pins != nullptr; }
    // The certificate a check was refused for last, until it is trusted or a later check of that server
    // gets through.
    struct UntrustedCertificate {
        QString host;
        int port = 0;
        QString fingerprint;
        QString account;
    };
    const std::optional<UntrustedCertificate>& untrustedCertificate() const { return m_untrusted; }
    // The user compared the fingerprint: from now on the server's certificate is accepted for its host
    // and port (and only that certificate).
    void trustCertificate(const UntrustedCertificate& certificate);

    // The hand-over to the practice system; without one the two exports answer false.
    void setHandOver(MailHandOver* handOver) { m_handOver = handOver; }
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
    // One listing of the inbox folders.
    QCoro::Task<> listOnce();
    struct Processed {
        MailRecordResult::Outcome outcome = MailRecordResult::Outcome::Failed;
        int count = 0;
    };

    // Kept for the screen's log panel and written to the module's log (as the user's when one is given).
    void log(const QString& message, const QString& user = QString());
    void logError(const QString& message);
    void remember(const QString& message);
    std::optional<EmailFile> listed(const QString& name) const;
    enum class Target { Gdt, Fhir };
    QCoro::Task<bool> handOver(QString name, QString patientId, QString user, Target target);
    // Runs the operation on each listed name in turn, then re-lists; the names that failed (the operation
    // says why, or throws) or are not listed come back.
    QCoro::Task<core::files::FileFailures>
    eachListed(QStringList names, std::function<QCoro::Task<QString>(EmailFile)> operation);
    QCoro::Task<> writeSettings();
    QCoro::Task<Processed> recordMessage(EmailAccount account, EmailFolderConfig folder, QString messageId,
                                         MailMessage message);
    // A recorded mail that could not be read, or parts of it that were damaged: the log names the mail.
    void reportUnsaved(const QString& key, const MailMessage& message);
    // Ends what interrupted downloads (a crash, a power cut) left in the inbox folders; at start.
    QCoro::Task<> recoverDownloads();
    // Downloads what is new in one mailbox; the number of saved files.
    QCoro::Task<int> checkFolder(ImapClient& client, EmailAccount account, EmailFolderConfig folder);
    QCoro::Task<> checkAccount(EmailAccount account, int& total);
    bool refusedEarlier(const QString& host, int port) const;
    bool hasRecordedMailsOf(const EmailAccount& account, const QString& folder) const;
    QCoro::Task<> ensureFolders();
    void restartCheckTimer();

    core::Logger m_log;
    platform::AppPaths m_paths;
    core::SecretStore& m_secrets;
    core::SettingsFile<VexoMailSettings> m_file;
    VexoMailSettings m_settings;
    QStringList m_logs{QStringLiteral("Modul bereit.")};
    // Passwords an older file carried, kept there (and only there) until a keychain keeps them.
    QMap<QString, QString> m_filePasswords;
    bool m_toldSessionOnly = false;
    QString m_dbPath;
    std::shared_ptr<platform::FileWorker> m_fileWorker;
    std::shared_ptr<const platform::Clock> m_clock;
    EmailHistoryDb m_history;
    QSet<QString> m_processedKeys;
    ImapOptions m_imapOptions;
    bool m_isChecking = false;
    CheckReport m_check;
    CheckReport m_lastCheck;
    QStringList m_unreachableFolders;
    // Sidecars skipped by the listing that were logged already: once per file, not every few seconds.
    core::files::OversizeLog m_oversize;
    QTimer* m_checkTimer = nullptr;
    QTimer* m_listTimer = nullptr;
    // IMAP sessions block: they run here. Connections only look at the IMAP thread, which ends (after
    // its current job) with the controller.
    std::shared_ptr<platform::WorkerThread> m_imapWorker;
    MailInbox m_inbox;
    QList<EmailFile> m_files;
    core::PassQueue m_listings;
    std::function<ListingWork()> m_listingWork;
    std::unique_ptr<platform::UrlLauncher> m_ownOpener;
    platform::UrlLauncher* m_opener;
    MailHandOver* m_handOver = nullptr;
    platform::CertificatePins* m_pins = nullptr;
    std::optional<UntrustedCertificate> m_untrusted;
};

} // namespace vexo::mail
