#pragma once

#include <functional>
#include <memory>

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/database/shared_sqlite_file.h"
#include "platform/app_paths.h"
#include "platform/coro.h"

namespace vexo::platform {
class Clock;
}

namespace vexo::mail {

// One row of the download history.
struct EmailHistoryRow {
    QString id;
    QString processedAt;
    QString emailDate; // null when the mail had no received date
    bool operator==(const EmailHistoryRow&) const = default;
};

// How a mail's recording ended.
struct MailRecordResult {
    enum class Outcome {
        Recorded,        // files written and the row committed
        AlreadyRecorded, // another check (or workstation) recorded it before; nothing written
        Locked,          // every attempt met another connection's lock; nothing left behind
        Failed,          // the writer or the database failed; nothing left behind
    };
    Outcome outcome = Outcome::Failed;
    int count = 0;
    QString error;
    // The attachment whose file or sidecar could not be written, when that was the failure.
    QString failedFile;
    // "<path>: <error>" for each file of a failed attempt that could not be removed again.
    QStringList cleanupFailures;
};

// The files one attempt at recording a mail writes. write runs inside the exclusive transaction before
// the row is inserted and answers the number of saved attachments; settle runs once the row is
// committed; discard when the attempt failed, removing all that write left ("<path>: <error>" for
// each file that stays).
struct MailFiles {
    std::function<int()> write;
    std::function<void()> settle;
    std::function<QStringList()> discard;
};

// Pauses between attempts when another workstation holds the history lock; tests shorten them.
struct EmailHistoryTimings {
    core::SharedSqliteFileTimings file;
    int lockAttempts = 20;
    int lockPauseMs = 300;
    int lockJitterMs = 400; // a random 0..jitter-1 ms is added to each pause
};

// The download history shared by the workstations of a practice (vexooffice_email_history.db): a mail
// is recorded in the same exclusive transaction that writes its files, so only one workstation
// downloads it.
class EmailHistoryDb : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "vexooffice_email_history.db";

    // clock stamps the records.
    EmailHistoryDb(platform::AppPaths paths, std::shared_ptr<const platform::Clock> clock, core::Logger log,
                   EmailHistoryTimings timings = {}, QObject* parent = nullptr);

    // The key of one mail of one mailbox: a compact JSON array of four strings (server trimmed and in
    // lower case, user name trimmed, folder trimmed, message id). Every workstation builds it alike.
    static QString mailKey(const QString& server, const QString& user, const QString& folder,
                           const QString& messageId);
    // Local time without zone, YYYY-MM-DDTHH:MM:SS.mmm.
    static QString isoLocal(const QDateTime& time);

    // Opens the file the setting names (empty: the application-support file); falls back to the local
    // file when a shared one cannot be opened. Throws when no file can be opened.
    QCoro::Task<> open(QString setting);
    bool isOpen() const { return m_file.isOpen(); }
    const QString& path() const { return m_file.path(); }

    // All recorded keys.
    QCoro::Task<QSet<QString>> keys();

    // Writes a mail's files and records it, atomically towards other workstations. writeFiles gives the
    // files of each attempt; they are written on the database's worker thread inside the exclusive
    // transaction, and on any failure all that attempt wrote is removed.
    using FileWriter = std::function<MailFiles()>;
    QCoro::Task<MailRecordResult> recordMail(QString key, QDateTime receivedDate, FileWriter writeFiles);

    // Runs clean (on the database's worker thread) while this connection holds the exclusive lock, so
    // that no workstation records a mail meanwhile; recorded tells whether a key is in the history.
    // Answers what clean answers; nothing when another connection holds the lock (the next call tries
    // again). Throws when the history cannot be read.
    using Recorded = std::function<bool(const QString& key)>;
    QCoro::Task<QStringList> whileLocked(std::function<QStringList(const Recorded& recorded)> clean);

    // Newest first, at most 1000; a search text matches any column. Empty on failure.
    QCoro::Task<QList<EmailHistoryRow>> history(QString search);
    // Deletes every row; a failure is ignored.
    QCoro::Task<> reset();
    // True when a row went.
    QCoro::Task<bool> deleteEntry(QString id);
    // True when a row changed; false for an id in use already.
    QCoro::Task<bool> updateEntry(QString oldId, QString newId);

private:
    const EmailHistoryTimings m_timings;
    std::shared_ptr<const platform::Clock> m_clock;
    core::SharedSqliteFile m_file;
};

} // namespace vexo::mail
