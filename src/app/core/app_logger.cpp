#include "core/app_logger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlDatabase>
#include <QThread>

#include "core/log_sink.h"
#include "platform/app_error.h"
#include "platform/file_ops.h"
#include "platform/owner_only_file.h"
#include "platform/sqlite_worker.h"

namespace vexo::core {

namespace {
constexpr auto kTimestampFormat = "yyyy-MM-dd HH:mm:ss";

struct PendingEntry {
    QString timestamp, module, user, message;
};
} // namespace

// All state of one log. m_path and the database belong to the worker thread; the main thread
// keeps a copy of the path and the open mark, refreshed after each open.
struct LogState {
    std::unique_ptr<platform::SqliteWorker> worker;
    std::shared_ptr<const platform::Clock> clock;
    QString appSupportDir;
    QString path;      // main thread's copy
    bool open = false; // main thread's copy

    QMutex queueMutex;
    QList<PendingEntry> queue; // entries waiting for the worker, oldest first

    // The worker goes first: its last jobs still use the queue.
    ~LogState() { worker.reset(); }

    QString defaultPath() const {
        return QDir(appSupportDir).filePath(QString::fromLatin1(AppLogger::kFileName));
    }
};

namespace {

// Failures of the log itself cannot be written to the log: they go to stderr.

using platform::execSql;
using platform::SqliteWorker;

// Worker thread: opens the file and makes sure the table exists (version 1).
void openLogDb(SqliteWorker& worker, const QString& path, const QString& localFolder) {
    platform::applyFileAccess(path, localFolder);
    worker.openHere(path);
    QSqlDatabase& db = worker.database();
    try {
        QSqlQuery version = execSql(db, QStringLiteral("PRAGMA user_version"));
        const int v = version.next() ? version.value(0).toInt() : 0;
        execSql(db, QStringLiteral("CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "timestamp TEXT, module TEXT, user TEXT, message TEXT)"));
        if (v < 1)
            execSql(db, QStringLiteral("PRAGMA user_version = 1"));
    } catch (...) {
        worker.closeHere();
        throw;
    }
}

// Worker thread: the configured file, else the local fallback (without purge), else closed.
// Returns the path now in use and whether the log is open.
std::pair<QString, bool> openWithFallback(SqliteWorker& worker, const QString& path, const QString& fallback,
                                          const QString& purgeCutoff) {
    try {
        openLogDb(worker, path, QFileInfo(fallback).absolutePath());
        worker.post([&worker, purgeCutoff]() {
            if (!worker.isOpenHere())
                return;
            try {
                execSql(worker.database(), QStringLiteral("DELETE FROM logs WHERE timestamp < ?"),
                        QVariantList{QVariant(purgeCutoff)});
            } catch (const std::exception& e) {
                qWarning().noquote() << "_cleanupOldLogs error: " + platform::errorText(e);
            }
        });
        return {path, true};
    } catch (const std::exception& e) {
        qWarning().noquote() << "Fehler beim Öffnen der Log-DB (" + path + "): " + platform::errorText(e) +
                                    ". Versuche lokalen Fallback.";
    }
    try {
        openLogDb(worker, fallback, QFileInfo(fallback).absolutePath());
        return {fallback, true};
    } catch (const std::exception&) {
        return {fallback, false};
    }
}

QString purgeCutoff(const LogState& s) {
    return s.clock->now().addDays(-AppLogger::kRetentionDays).toString(QString::fromLatin1(kTimestampFormat));
}

// Worker thread: stores everything queued so far, in one transaction.
void drainQueue(LogState& s, SqliteWorker& worker) {
    QList<PendingEntry> batch;
    {
        QMutexLocker lock(&s.queueMutex);
        batch.swap(s.queue);
    }
    if (batch.isEmpty() || !worker.isOpenHere())
        return;
    QSqlDatabase& db = worker.database();
    const bool inTransaction = db.transaction();
    for (const PendingEntry& e : batch) {
        try {
            execSql(db,
                    QStringLiteral(
                        "INSERT OR IGNORE INTO logs (timestamp, module, user, message) VALUES (?, ?, ?, ?)"),
                    {e.timestamp, e.module, e.user, e.message});
        } catch (const std::exception&) {
            // A lost log line must never disturb the program.
        }
    }
    if (inTransaction && !db.commit())
        db.rollback();
}

// Where a changeDbPath argument points (worker thread: creating folders may touch a network share). A
// missing folder is made only when asked to; otherwise it is a share that is not there.
QString resolveTarget(const QString& rawPath, const QString& fallback, bool makeFolder) {
    const QString trimmed = rawPath.trimmed();
    if (trimmed.isEmpty())
        return fallback;
    auto haveFolder = [makeFolder](const QString& folder) {
        return QFileInfo(folder).isDir() || (makeFolder && QDir().mkpath(folder));
    };
    const QString lower = rawPath.toLower();
    if (lower.endsWith(QStringLiteral(".db")) || lower.endsWith(QStringLiteral(".sqlite"))) {
        const QFileInfo info(trimmed);
        if (!haveFolder(info.absolutePath()))
            return fallback;
        return QDir::cleanPath(info.absoluteFilePath());
    }
    const QFileInfo folder(trimmed);
    if (haveFolder(trimmed))
        return QDir::cleanPath(
            QDir(folder.absoluteFilePath()).filePath(QString::fromLatin1(AppLogger::kFileName)));
    return fallback;
}

} // namespace

namespace {

// Main thread: queues one entry for the worker.
void store(LogState& s, const QString& module, const QString& message, const QString& user) {
    if (!s.open || !s.worker)
        return;
    PendingEntry entry{s.clock->now().toString(QString::fromLatin1(kTimestampFormat)), module, user, message};
    bool startDrain = false;
    {
        QMutexLocker lock(&s.queueMutex);
        startDrain = s.queue.isEmpty();
        s.queue.append(std::move(entry));
    }
    if (startDrain)
        s.worker->post([state = &s, worker = s.worker.get()]() { drainQueue(*state, *worker); });
}

// Any thread. The log's state belongs to the main thread: a line written on a worker is handed over to
// it and stored after the lines the main thread wrote before it arrived; the log may be gone by then.
void write(const std::weak_ptr<LogState>& weak, const QString& module, const QString& message,
           const QString& user) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [weak, module, message, user]() { write(weak, module, message, user); },
            Qt::QueuedConnection);
        return;
    }
    if (const std::shared_ptr<LogState> s = weak.lock())
        store(*s, module, message, user);
}

class StateSink final : public LogSink {
public:
    StateSink(std::weak_ptr<LogState> state, std::shared_ptr<const platform::Clock> clock)
        : LogSink(std::move(clock))
        , m_state(std::move(state)) {}
    void write(const QString& module, const QString& author, const QString& message) override {
        vexo::core::write(m_state, module, message, author);
    }

private:
    const std::weak_ptr<LogState> m_state;
};

} // namespace

AppLogger::AppLogger(std::shared_ptr<const platform::Clock> clock)
    : m_state(std::make_shared<LogState>()) {
    m_state->clock = std::move(clock);
    m_sink = std::make_shared<StateSink>(m_state, m_state->clock);
}

AppLogger::~AppLogger() {
    m_state->open = false;
}

QCoro::Task<> AppLogger::init(QString appSupportDir) {
    // The log may go while this waits for its worker.
    const std::shared_ptr<LogState> keep = m_state;
    LogState& s = *keep;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        qWarning() << "QSQLITE driver missing: no database of the program can be opened";
    s.worker.reset();
    s.appSupportDir = appSupportDir;
    s.worker = std::make_unique<SqliteWorker>(QStringLiteral("logs"));
    const QString path = s.defaultPath();
    const QString cutoff = purgeCutoff(s);
    auto job = [worker = s.worker.get(), path, cutoff]() {
        return openWithFallback(*worker, path, path, cutoff);
    };
    const std::pair<QString, bool> opened = co_await s.worker->run(job);
    s.path = opened.first;
    s.open = opened.second;
    store(s, QStringLiteral("System"), QStringLiteral("Vexooffice Logger initialisiert"),
          QStringLiteral("System"));
}

void AppLogger::log(const QString& module, const QString& message, const QString& user) {
    write(m_state, module, message, user);
}

QCoro::Task<QList<LogEntry>> AppLogger::getLogs(QString module) {
    // The log may go while this waits for its worker.
    const std::shared_ptr<LogState> keep = m_state;
    LogState& s = *keep;
    if (!s.open || !s.worker)
        co_return QList<LogEntry>{};
    try {
        auto query = [module](QSqlDatabase& db) {
            const bool all = module == QLatin1String(kAllModules);
            const QString sql = QStringLiteral("SELECT id, timestamp, module, user, message FROM logs ") +
                                (all ? QString() : QStringLiteral("WHERE module = ? ")) +
                                QStringLiteral("ORDER BY id DESC LIMIT %1").arg(kMaxEntries);
            QSqlQuery q = execSql(db, sql, all ? QVariantList{} : QVariantList{module});
            QList<LogEntry> entries;
            while (q.next()) {
                entries.append(LogEntry{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                                        q.value(3).toString(), q.value(4).toString()});
            }
            return entries;
        };
        co_return co_await s.worker->runDb(query);
    } catch (const std::exception&) {
        co_return QList<LogEntry>{};
    }
}

QCoro::Task<> AppLogger::clearLogs(QString module) {
    // The log may go while this waits for its worker.
    const std::shared_ptr<LogState> keep = m_state;
    LogState& s = *keep;
    if (!s.open || !s.worker)
        co_return;
    try {
        auto clear = [module](QSqlDatabase& db) {
            if (module == QLatin1String(kAllModules))
                execSql(db, QStringLiteral("DELETE FROM logs"));
            else
                execSql(db, QStringLiteral("DELETE FROM logs WHERE module = ?"), {module});
        };
        co_await s.worker->runDb(clear);
    } catch (const std::exception& e) {
        qWarning().noquote() << "clearLogs error: " + platform::errorText(e);
    }
}

QCoro::Task<> AppLogger::changeDbPath(QString path) {
    co_await moveTo(m_state, path, true);
}

QCoro::Task<> AppLogger::openConfiguredPath(QString path) {
    co_await moveTo(m_state, path, false);
}

QCoro::Task<> AppLogger::moveTo(std::shared_ptr<LogState> keep, QString path, bool makeFolder) {
    // The log may go while this waits for its worker: keep holds its state.
    LogState& s = *keep;
    if (!s.worker)
        co_return;
    const QString fallback = s.defaultPath();
    const QString cutoff = purgeCutoff(s);
    // The whole move is one job on the log's thread: entries logged before it land in the old file,
    // entries logged after it in the new one, and none is lost in between.
    const QString current = s.path;
    auto move = [worker = s.worker.get(), path, fallback, cutoff, current, wasOpen = s.open,
                 makeFolder]() -> std::pair<QString, bool> {
        const QString target = resolveTarget(path, fallback, makeFolder);
        if (target == current)
            return {current, wasOpen};
        worker->closeHere();
        bool removeOld = false;
        if (QFileInfo::exists(current) && !QFileInfo::exists(target))
            removeOld = platform::copyFileIntoPlace(current, target);
        auto result = openWithFallback(*worker, target, fallback, cutoff);
        // The old file goes only once its copy is open in its new place.
        if (removeOld && result.second && result.first == target)
            QFile::remove(current);
        return result;
    };
    const std::pair<QString, bool> moved = co_await s.worker->run(move);
    s.path = moved.first;
    s.open = moved.second;
}

QString AppLogger::currentPath() const {
    return m_state->path;
}

bool AppLogger::isOpen() const {
    return m_state->open;
}

QCoro::Task<> AppLogger::flush() {
    // Lines handed over from workers wait in the event queue: take them in first.
    co_await platform::sleepFor(0);
    const std::shared_ptr<LogState> keep = m_state;
    auto nothing = []() {
    };
    if (keep->worker)
        co_await keep->worker->run(nothing);
}

} // namespace vexo::core
