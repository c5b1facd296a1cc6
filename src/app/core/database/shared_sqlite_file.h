#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>

#include "platform/coro.h"

#include "core/logger.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/sqlite_worker.h"

namespace vexo::core {

// What distinguishes one shared database file from another: its name, its schema hooks and the
// words of its log lines. The hooks run on the worker thread.
struct SharedSqliteFileTraits {
    QString fileName;         // e.g. "vexooffice_patients.db"
    QString pathRuleName;     // prefix of the unreachable-path line, e.g. "PatientDb"
    QString openFailureName;  // e.g. "Patient-DB" in "Konnte Patient-DB unter …"
    QString moveNoticePrefix; // e.g. "Hinweis beim Verschieben der Datenbank: "
    QString displayName;      // for the user, e.g. "Patienten-Datenbank"
    // The line written before the local file stands in, %1 the error; empty: "Konnte <openFailureName>
    // unter <path> nicht öffnen: <error>. Fallback auf lokale DB."
    QString fallbackLine;
    int userVersion = 1;
    std::function<void(QSqlDatabase&)> onCreate;
    std::function<void(QSqlDatabase&, int oldVersion)> onUpgrade;
    std::function<void(QSqlDatabase&)> onOpen;
    // Copy a file of the same name found beside the program when the target does not exist yet.
    bool copyLegacyFile = false;
    // Whether the application-support file stands in when the file the setting names can't be reached
    // or opened. Never for the user table: an empty stand-in would offer anyone the first-user set-up.
    bool localFallback = true;
};

// Times with the product's values; tests shorten them.
struct SharedSqliteFileTimings {
    int pollIntervalMs = 5000;
    // How long one statement waits for another workstation's lock before SQLite calls the file busy.
    int busyTimeoutMs = 5000;
    // A busy file is tried again this often, with a pause in between, before the work fails (or, when
    // opening, before the file counts as unreachable).
    int busyRetries = 5;
    int busyPauseMs = 1000;
};

// One SQLite file that several workstations may share on a network folder: where it lives (path
// rule with local fallback), how it is opened (versioned; the write lock only for a schema change), how
// a file busy under another workstation's lock is waited for, how foreign
// changes are noticed (modification-time poll) and how it moves to another folder. Every file
// access runs on the file's own worker thread, so a dead network mount never freezes the window.
class SharedSqliteFile : public QObject {
    Q_OBJECT
public:
    SharedSqliteFile(SharedSqliteFileTraits traits, platform::AppPaths paths, Logger log,
                     SharedSqliteFileTimings timings = {}, QObject* parent = nullptr);
    ~SharedSqliteFile() override;

    // Whether a missing folder is made: only when the user chose the place just now (a move). A folder
    // the settings name that is missing at start is a share that is not there, never one to make anew
    // on the local disk.
    enum class MakeFolder { No, Yes };
    // The file a path setting names: empty → the application-support file; ".db"/".sqlite" → that
    // file; otherwise a folder holding fileName. A missing folder is made when asked to, else it
    // counts as unreachable. On an error, the application-support file, and *error holds why. Touches
    // the file system: call off the UI thread.
    static QString resolvePath(const QString& setting, const QString& fileName, const QString& appSupportDir,
                               QString* error, MakeFolder makeFolder);

    // Whether open may start a new, empty file where the setting names a shared file that is missing.
    enum class NewFile { Allowed, Refused };
    // Resolves the setting, copies a legacy file when asked to and opens the file; a busy file is
    // waited for. Falls back to the application-support file only when the file named by the setting
    // cannot be reached or opened (fallbackNotice then says so); throws when even that cannot be opened.
    // Without a local fallback it throws at once, with path() naming the file it could not open and
    // the exception's text saying why in German; such a file is also refused when it is empty (0 bytes:
    // SQLite would take it for a new database), and when it is missing unless newFile allows it.
    QCoro::Task<> open(QString setting, NewFile newFile = NewFile::Allowed);
    // The file the setting names, worked out without touching the file system.
    QString intendedPath(const QString& setting) const;
    // Remembers the file's current modification time as seen (after every open and own write).
    QCoro::Task<> markSeen();
    void startWatching();
    void stopWatching();
    // One poll: true when the file's modification time is later than the last seen one (which is
    // then remembered). A poll that overlaps one of our own writes reports nothing.
    QCoro::Task<bool> checkModified();

    // Own writes bracket themselves with this, so a poll meanwhile does not take them for foreign.
    class WriteScope {
    public:
        explicit WriteScope(SharedSqliteFile& file);
        ~WriteScope();
        WriteScope(const WriteScope&) = delete;
        WriteScope& operator=(const WriteScope&) = delete;

    private:
        SharedSqliteFile& m_file;
    };

    // A copy made by moveTo: the old file is deleted by completeMove once the new one is in use.
    struct PendingMove {
        QString oldPath;
        QString newPath;
    };
    // Stops the watch, copies the file into the place the setting names (temporary name + rename)
    // unless a file is there already, and closes it. A failed copy throws platform::StorageError;
    // the file stays closed at its old place, which the caller opens again.
    QCoro::Task<std::optional<PendingMove>> moveTo(QString setting);
    QCoro::Task<> completeMove(PendingMove move);

    // Runs fn(QSqlDatabase&) on the worker. When another workstation holds the file's lock longer than
    // the busy time, the whole job runs again after a pause (a job is one statement or one
    // transaction, so a failed attempt left nothing behind); other errors and the last busy one are
    // passed on.
    template <typename F> auto runDb(F fn) -> QCoro::Task<std::invoke_result_t<F, QSqlDatabase&>> {
        using R = std::invoke_result_t<F, QSqlDatabase&>;
        int failures = 0;
        while (true) {
            try {
                F attempt = fn;
                if constexpr (std::is_void_v<R>) {
                    QCoro::Task<> running = m_worker->runDb(std::move(attempt));
                    co_await std::move(running);
                    co_return;
                } else {
                    QCoro::Task<R> running = m_worker->runDb(std::move(attempt));
                    R result = co_await std::move(running);
                    co_return result;
                }
            } catch (const std::exception& e) {
                if (!isBusy(e) || failures >= m_timings.busyRetries)
                    throw;
            }
            ++failures;
            if (failures == 1)
                logBusy(m_path);
            QCoro::Task<> pause = platform::sleepFor(m_timings.busyPauseMs, this);
            co_await std::move(pause);
        }
    }
    // True for SQLite's "busy" and "locked": another connection holds the lock the statement needs.
    static bool isBusy(const std::exception& e);
    // Why a write to the open file failed, in German, naming the file: it was deleted or replaced by
    // another file since it was opened, or its folder is gone; otherwise the error as it came.
    QCoro::Task<QString> explainWriteFailure(QString error);

    bool isOpen() const { return m_open; }
    // Empty while the file the setting names is in use; otherwise a sentence for the message bar
    // saying that this workstation works on its local file.
    const QString& fallbackNotice() const { return m_fallbackNotice; }
    const QString& path() const { return m_path; }
    QString fallbackPath() const;
    platform::SqliteWorker& worker() { return *m_worker; }

    // Runs body inside BEGIN IMMEDIATE … COMMIT; rolls back and rethrows on failure (worker thread).
    static void writeTransaction(QSqlDatabase& db, const std::function<void()>& body);

Q_SIGNALS:
    // The watch found a foreign change.
    void modified();
    // The fallback notice was set or cleared.
    void fallbackNoticeChanged(const QString& notice);

private:
    QCoro::Task<> pollFromTimer();
    void logBusy(const QString& path) const;
    void setFallbackNotice(const QString& notice);
    // Records that the file could not be opened and no stand-in is taken; throws the reason.
    [[noreturn]] void failWithoutStandIn(const QString& path, const QString& reason);
    static QString readableOpenError(const QString& error);

    const Logger m_log;
    const SharedSqliteFileTraits m_traits;
    const platform::AppPaths m_paths;
    const SharedSqliteFileTimings m_timings;
    std::unique_ptr<platform::SqliteWorker> m_worker;
    QTimer m_timer;
    QString m_path; // the file in use (main thread's copy)
    bool m_open = false;
    QString m_fallbackNotice;
    std::optional<qint64> m_lastSeenMs;
    // Device and inode of the file when it was opened: a file put in its place since is another one.
    std::optional<std::pair<quint64, quint64>> m_openedIdentity;
    int m_writesInFlight = 0;
    quint64 m_writeGeneration = 0;
    bool m_polling = false;
    // Why the last open failed without a stand-in; repeated attempts log a failure only when it changes.
    QString m_lastOpenFailure;
};

} // namespace vexo::core
