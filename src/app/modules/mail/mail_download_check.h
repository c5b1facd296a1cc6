#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QSet>
#include <QStringList>

#include "platform/coro.h"

#include "modules/mail/email_account.h"
#include "modules/mail/email_history_db.h"
#include "modules/mail/imap_options.h"
#include "modules/mail/mail_message.h"
#include "platform/app_paths.h"

class QTimer;

namespace vexo::platform {
class Clock;
class FileWorker;
class WorkerThread;
} // namespace vexo::platform

namespace vexo::mail {

class ImapClient;
class MailActivityLog;
class MailCertificateTrust;
class MailSettingsStore;

// The check of every mailbox over IMAP into the inbox folders, now and periodically, and the download
// history that tells which mails were fetched before.
class MailDownloadCheck : public QObject {
    Q_OBJECT
public:
    // Messages kept of one fetch: the newest of a mailbox.
    static constexpr int kBatchSize = 20;
    // When every kept message of a mailbox checked before is new, older batches follow until one holds
    // a recorded mail, at most this many batches (200 mails) per mailbox and check.
    static constexpr int kMaxBatchesPerCheck = 10;
    // A check interval of 0 or less (a hand-edited file) runs the check every minute instead of
    // continuously.
    static constexpr int kFallbackIntervalSeconds = 60;

    // What a finished check saved and what it could not look at.
    struct Report {
        quint64 number = 0; // counts the finished checks
        int saved = 0;
        QStringList problems;
        int accountsTried = 0; // accounts with user name and password, which the check tried to reach
    };

    // relist lists the inbox again after a check saved files.
    MailDownloadCheck(platform::AppPaths paths, MailSettingsStore& settings, MailCertificateTrust& trust,
                      MailActivityLog& activity, std::shared_ptr<platform::FileWorker> files,
                      std::shared_ptr<const platform::Clock> clock, std::function<QCoro::Task<>()> relist,
                      EmailHistoryTimings historyTimings, ImapOptions imapOptions, QObject* parent = nullptr);
    ~MailDownloadCheck() override;

    // Opens the download history (dbPath may be empty) and reads what it recorded; a failure is logged.
    QCoro::Task<> openHistory(QString dbPath);
    // Ends what interrupted downloads (a crash, a power cut) left in the inbox folders; at start.
    QCoro::Task<> recoverDownloads();
    // One check over every account and mailbox.
    QCoro::Task<> run();
    // Starts the periodic check again with the interval of the settings (no check at once).
    void restartTimer();
    // The period of the running check timer in ms (0 when none runs).
    int intervalMs() const;
    bool isChecking() const { return m_isChecking; }
    const Report& lastCheck() const { return m_lastCheck; }

    QCoro::Task<int> processMessage(EmailAccount account, EmailFolderConfig folder, QString messageId,
                                    MailMessage message);

    const QString& historyDbLocation() const { return m_dbPath; }
    bool hasHistory() const { return m_history.isOpen(); }
    const QSet<QString>& processedKeys() const { return m_processedKeys; }
    QCoro::Task<QList<EmailHistoryRow>> getHistory(QString search);
    QCoro::Task<> resetHistory();
    QCoro::Task<bool> deleteHistoryEntry(QString id);
    QCoro::Task<bool> updateHistoryEntry(QString oldId, QString newId);

Q_SIGNALS:
    void changed();

private:
    struct Processed {
        MailRecordResult::Outcome outcome = MailRecordResult::Outcome::Failed;
        int count = 0;
    };

    QCoro::Task<Processed> recordMessage(EmailAccount account, EmailFolderConfig folder, QString messageId,
                                         MailMessage message);
    // A recorded mail that could not be read, or parts of it that were damaged: the log names the mail.
    void reportUnsaved(const QString& key, const MailMessage& message);
    // Downloads what is new in one mailbox; the number of saved files.
    QCoro::Task<int> checkFolder(ImapClient& client, EmailAccount account, EmailFolderConfig folder);
    QCoro::Task<> checkAccount(EmailAccount account, int& total);
    bool hasRecordedMailsOf(const EmailAccount& account, const QString& folder) const;

    MailSettingsStore& m_settings;
    MailCertificateTrust& m_trust;
    MailActivityLog& m_activity;
    std::shared_ptr<platform::FileWorker> m_fileWorker;
    std::shared_ptr<const platform::Clock> m_clock;
    std::function<QCoro::Task<>()> m_relist;
    QString m_dbPath;
    EmailHistoryDb m_history;
    QSet<QString> m_processedKeys;
    ImapOptions m_imapOptions;
    bool m_isChecking = false;
    Report m_check;
    Report m_lastCheck;
    QTimer* m_checkTimer = nullptr;
    // IMAP sessions block: they run here. Connections only look at the IMAP thread, which ends (after
    // its current job) with the check.
    std::shared_ptr<platform::WorkerThread> m_imapWorker;
};

} // namespace vexo::mail
