/*
 * Keeps a table of the mails already downloaded in an SQLite file shared by several workstations,
 * and makes saving a mail's files and noting its key one step. The traits hand the schema
 * functions to the shared file; after opening, each query is a job on the database's worker thread
 * whose answer the calling coroutine awaits. recordMail and whileLocked both begin an EXCLUSIVE
 * transaction, so recording a mail and cleaning up files exclude each other across workstations.
 * keys and recordMail do not check whether the file is open; the other queries do nothing while it
 * is closed.
 */
#include "modules/mail/email_history_db.h"

#include <QRandomGenerator>
#include <QSqlQuery>

#include <nlohmann/json.hpp>

#include "modules/mail/attachment_saver.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/sqlite_worker.h"

namespace vexo::mail {

namespace {

using platform::errorText;
using platform::execSql;

QStringList columnsOf(QSqlDatabase& db, const QString& table) {
    QStringList columns;
    QSqlQuery info = execSql(db, QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (info.next())
        columns << info.value(1).toString().toLower();
    return columns;
}

bool hasTable(QSqlDatabase& db, const QString& table) {
    QSqlQuery q =
        execSql(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table});
    return q.next();
}

// Worker thread, inside a write transaction: creates what is missing. Files of older versions may lack
// the date column or the attachments table whatever their version number says.
void completeSchema(QSqlDatabase& db) {
    execSql(db, QStringLiteral("CREATE TABLE IF NOT EXISTS processed_emails (id TEXT PRIMARY KEY, "
                               "processed_at TEXT, email_date TEXT)"));
    // CREATE TABLE IF NOT EXISTS leaves an older table as it is, so one that has only id and
    // processed_at gets its third column here. After a fresh CREATE the column exists already, and
    // the ALTER would fail on the duplicate.
    if (!columnsOf(db, QStringLiteral("processed_emails")).contains(QStringLiteral("email_date")))
        execSql(db, QStringLiteral("ALTER TABLE processed_emails ADD COLUMN email_date TEXT"));
    execSql(db, QStringLiteral("CREATE TABLE IF NOT EXISTS email_attachments (email_id TEXT NOT NULL, "
                               "source_file TEXT NOT NULL, PRIMARY KEY (email_id, source_file))"));
}

// The lock is taken only when something is missing, so a file in order opens while another
// workstation records a mail.
void ensureSchema(QSqlDatabase& db) {
    // A missing table has no columns, so looking for email_date covers both an absent table and an
    // old one.
    const QStringList columns = columnsOf(db, QStringLiteral("processed_emails"));
    if (columns.contains(QStringLiteral("email_date")) && hasTable(db, QStringLiteral("email_attachments")))
        return;
    // Another workstation may complete the schema between the look above and the lock.
    // completeSchema checks everything again and then changes nothing.
    core::SharedSqliteFile::writeTransaction(db, [&db]() { completeSchema(db); });
}

// All three hooks lead to completeSchema. It goes by what the file holds, so the upgrade hook
// ignores the version number it is given. onOpen takes the way through ensureSchema, which starts
// its own transaction; the other two rely on one being open.
core::SharedSqliteFileTraits historyTraits() {
    core::SharedSqliteFileTraits traits;
    traits.fileName = QString::fromLatin1(EmailHistoryDb::kFileName);
    traits.pathRuleName = QStringLiteral("EmailDb");
    traits.openFailureName = QStringLiteral("Email-DB");
    traits.moveNoticePrefix = QStringLiteral("Hinweis beim Verschieben der Email-Datenbank: ");
    traits.displayName = QStringLiteral("E-Mail-Historie");
    traits.fallbackLine =
        QStringLiteral("Konnte Email-DB im Netzwerk nicht öffnen (%1). Fallback auf lokal.");
    traits.userVersion = 1;
    traits.onCreate = completeSchema;
    traits.onUpgrade = [](QSqlDatabase& db, int) {
        completeSchema(db);
    };
    traits.onOpen = ensureSchema;
    return traits;
}

// What one try on the worker thread hands back to recordMail. The outcome starts as Failed, so a
// path that returns early need only fill in the error.
struct Attempt {
    MailRecordResult::Outcome outcome = MailRecordResult::Outcome::Failed;
    int count = 0;
    QString error;
    QString failedFile;
    QStringList cleanupFailures;
};

bool isRecorded(QSqlDatabase& db, const QString& key) {
    QSqlQuery known = execSql(db, QStringLiteral("SELECT 1 FROM processed_emails WHERE id = ?"), {key});
    const bool found = known.next();
    // Ends the SELECT before the caller goes on to write, commit or roll back on the same
    // connection.
    known.finish();
    return found;
}

// Swallows a failing ROLLBACK, so the error that led here stays the one reported.
void rollBack(QSqlDatabase& db) {
    try {
        execSql(db, QStringLiteral("ROLLBACK"));
    } catch (const std::exception&) {
        // A failed COMMIT may have ended the transaction already.
    }
}

} // namespace

// timings is copied into m_timings, not moved, because its file part is read again for m_file.
EmailHistoryDb::EmailHistoryDb(platform::AppPaths paths, std::shared_ptr<const platform::Clock> clock,
                               core::Logger log, EmailHistoryTimings timings, QObject* parent)
    : QObject(parent)
    , m_timings(timings)
    , m_clock(std::move(clock))
    , m_file(historyTraits(), std::move(paths), std::move(log), timings.file, this) {}

// The JSON array keeps the borders between the parts: user "ab" with folder "c" and user "a" with
// folder "bc" give different keys, which plain joining would not. Changing this form makes mails
// already recorded look new, since isRecorded compares the text exactly.
QString EmailHistoryDb::mailKey(const QString& server, const QString& user, const QString& folder,
                                const QString& messageId) {
    const nlohmann::json key =
        nlohmann::json::array({server.trimmed().toLower().toStdString(), user.trimmed().toStdString(),
                               folder.trimmed().toStdString(), messageId.toStdString()});
    return QString::fromStdString(key.dump());
}

// Every field has a fixed width, so comparing the texts gives the order of the local times:
// 09:30:00.000 sorts before 10:00:00.000. history relies on this for its ORDER BY.
QString EmailHistoryDb::isoLocal(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QCoro::Task<> EmailHistoryDb::open(QString setting) {
    QCoro::Task<> opening = m_file.open(std::move(setting));
    co_await std::move(opening);
}

// A database error reaches the caller here, unlike in history: an empty set would make recorded
// mails look new.
QCoro::Task<QSet<QString>> EmailHistoryDb::keys() {
    QCoro::Task<QSet<QString>> reading = m_file.runDb([](QSqlDatabase& db) {
        QSet<QString> keys;
        QSqlQuery q = execSql(db, QStringLiteral("SELECT id FROM processed_emails"));
        while (q.next())
            keys.insert(q.value(0).toString());
        return keys;
    });
    QSet<QString> keys = co_await std::move(reading);
    co_return keys;
}

// Repeats the whole transaction until it ends in something other than a lock error or lockAttempts
// is used up. The default timings allow 20 tries with 19 pauses of 300 to 699 ms, so about 5.7 to
// 13.3 seconds of pausing. writeFiles is called again in each attempt that gets the lock and finds
// the key unrecorded, so it must be able to run more than once.
QCoro::Task<MailRecordResult> EmailHistoryDb::recordMail(QString key, QDateTime receivedDate,
                                                         FileWriter writeFiles) {
    MailRecordResult result;
    const QVariant emailDate = receivedDate.isValid() ? QVariant(isoLocal(receivedDate)) : QVariant();
    for (int attempt = 1;; ++attempt) {
        core::SharedSqliteFile::WriteScope scope(m_file);
        // Key, date and writer are copied into the job, not moved, because a later attempt needs
        // them again.
        auto job = [key, emailDate, writeFiles, clock = m_clock](QSqlDatabase& db) {
            Attempt out;
            try {
                // EXCLUSIVE from the start: the lock is held before the query, so no other workstation
                // can record the same mail in between.
                execSql(db, QStringLiteral("BEGIN EXCLUSIVE"));
            } catch (const std::exception& e) {
                // No transaction was begun and no file written, so there is nothing to roll back
                // or discard.
                out.error = errorText(e);
                return out;
            }
            MailFiles files;
            try {
                if (isRecorded(db, key)) {
                    execSql(db, QStringLiteral("ROLLBACK"));
                    out.outcome = MailRecordResult::Outcome::AlreadyRecorded;
                    return out;
                }
                // Files first, row second: if write throws, no row is inserted, and if the INSERT
                // fails, the files are discarded below.
                files = writeFiles();
                out.count = files.write();
                execSql(db,
                        QStringLiteral(
                            "INSERT INTO processed_emails (id, processed_at, email_date) VALUES (?, ?, ?)"),
                        {key, isoLocal(clock->now()), emailDate});
                execSql(db, QStringLiteral("COMMIT"));
                out.outcome = MailRecordResult::Outcome::Recorded;
                files.settle();
                return out;
            } catch (const AttachmentWriteError& e) {
                out.error = errorText(e);
                out.failedFile = e.fileName();
                out.count = 0;
            } catch (const std::exception& e) {
                out.error = errorText(e);
                // write may have set the count before the INSERT failed; attachments that are
                // discarded must not be reported as saved.
                out.count = 0;
            }
            rollBack(db);
            // discard is empty when writeFiles itself threw, as files was never filled.
            if (files.discard)
                out.cleanupFailures = files.discard();
            return out;
        };
        QCoro::Task<Attempt> running = m_file.worker().runDb(std::move(job));
        Attempt out = co_await std::move(running);
        result.outcome = out.outcome;
        result.count = out.count;
        result.error = out.error;
        result.failedFile = out.failedFile;
        // Appended, while the other fields are overwritten: what an earlier attempt could not
        // remove is still reported when a later one succeeds.
        result.cleanupFailures << out.cleanupFailures;
        if (out.outcome != MailRecordResult::Outcome::Failed ||
            !out.error.toLower().contains(QLatin1String("locked")))
            co_return result;
        if (attempt >= m_timings.lockAttempts) {
            result.outcome = MailRecordResult::Outcome::Locked;
            co_return result;
        }
        // The random part keeps workstations that met the same lock from coming back in step. With
        // a jitter of 0 the random call is left out, since its range would be empty.
        const int jitter =
            m_timings.lockJitterMs > 0 ? int(QRandomGenerator::global()->bounded(m_timings.lockJitterMs)) : 0;
        QCoro::Task<> pause = platform::sleepFor(m_timings.lockPauseMs + jitter, this);
        co_await std::move(pause);
    }
}

// An empty answer can mean a closed file, a lock held elsewhere or a clean with nothing to tell;
// the caller cannot distinguish them.
QCoro::Task<QStringList> EmailHistoryDb::whileLocked(std::function<QStringList(const Recorded&)> clean) {
    if (!m_file.isOpen())
        co_return QStringList{};
    core::SharedSqliteFile::WriteScope scope(m_file);
    auto job = [clean](QSqlDatabase& db) {
        try {
            execSql(db, QStringLiteral("BEGIN EXCLUSIVE"));
        } catch (const std::exception& e) {
            // Another workstation is recording a mail: its files are not to be touched now.
            if (errorText(e).toLower().contains(QLatin1String("locked")))
                return QStringList{};
            throw;
        }
        QStringList answer;
        try {
            // The lookup holds db by reference, so clean must not keep it beyond its own call.
            answer = clean([&db](const QString& key) { return isRecorded(db, key); });
        } catch (...) {
            rollBack(db);
            throw;
        }
        // The transaction was opened for its lock alone; rolling back releases it.
        rollBack(db);
        return answer;
    };
    QCoro::Task<QStringList> running = m_file.worker().runDb(std::move(job));
    QStringList answer = co_await std::move(running);
    co_return answer;
}

QCoro::Task<QList<EmailHistoryRow>> EmailHistoryDb::history(QString search) {
    if (!m_file.isOpen())
        co_return QList<EmailHistoryRow>{};
    try {
        QCoro::Task<QList<EmailHistoryRow>> reading = m_file.runDb([search](QSqlDatabase& db) {
            QList<EmailHistoryRow> rows;
            // The search text is put between % signs and bound once for each column, so "T09:"
            // finds, among others, rows processed between nine and ten.
            QSqlQuery q =
                search.isEmpty()
                    ? execSql(db, QStringLiteral("SELECT id, processed_at, email_date FROM processed_emails "
                                                 "ORDER BY processed_at DESC LIMIT 1000"))
                    : execSql(db,
                              QStringLiteral("SELECT id, processed_at, email_date FROM processed_emails "
                                             "WHERE id LIKE ? OR processed_at LIKE ? OR email_date LIKE ? "
                                             "ORDER BY processed_at DESC LIMIT 1000"),
                              {QLatin1Char('%') + search + QLatin1Char('%'),
                               QLatin1Char('%') + search + QLatin1Char('%'),
                               QLatin1Char('%') + search + QLatin1Char('%')});
            while (q.next())
                rows << EmailHistoryRow{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
            return rows;
        });
        QList<EmailHistoryRow> rows = co_await std::move(reading);
        co_return rows;
    } catch (const std::exception&) {
        co_return QList<EmailHistoryRow>{};
    }
}

// Once the rows are gone, isRecorded finds no key, so recordMail writes the files of those mails
// again.
QCoro::Task<> EmailHistoryDb::reset() {
    if (!m_file.isOpen())
        co_return;
    core::SharedSqliteFile::WriteScope scope(m_file);
    try {
        QCoro::Task<> deleting = m_file.runDb(
            [](QSqlDatabase& db) { execSql(db, QStringLiteral("DELETE FROM processed_emails")); });
        co_await std::move(deleting);
    } catch (const std::exception&) {
        // The user sees the history as it is when the dialog reloads it.
    }
}

// The match is exact, so id has to be the full key text as history gives it.
QCoro::Task<bool> EmailHistoryDb::deleteEntry(QString id) {
    if (!m_file.isOpen())
        co_return false;
    core::SharedSqliteFile::WriteScope scope(m_file);
    try {
        QCoro::Task<bool> deleting = m_file.runDb([id](QSqlDatabase& db) {
            QSqlQuery q = execSql(db, QStringLiteral("DELETE FROM processed_emails WHERE id = ?"), {id});
            return q.numRowsAffected() > 0;
        });
        const bool deleted = co_await std::move(deleting);
        co_return deleted;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<bool> EmailHistoryDb::updateEntry(QString oldId, QString newId) {
    if (!m_file.isOpen())
        co_return false;
    core::SharedSqliteFile::WriteScope scope(m_file);
    try {
        QCoro::Task<bool> updating = m_file.runDb([oldId, newId](QSqlDatabase& db) {
            // The values bind in the order of the question marks, new id first. If newId belongs
            // to another row, the primary key makes the UPDATE fail, and the exception becomes
            // false below.
            QSqlQuery q = execSql(db, QStringLiteral("UPDATE processed_emails SET id = ? WHERE id = ?"),
                                  {newId, oldId});
            return q.numRowsAffected() > 0;
        });
        const bool updated = co_await std::move(updating);
        co_return updated;
    } catch (const std::exception&) {
        co_return false;
    }
}

} // namespace vexo::mail
