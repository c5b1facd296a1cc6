#pragma once

#include <QList>
#include <QString>

#include <memory>

#include "platform/coro.h"

#include "platform/clock.h"

namespace vexo::core {

struct LogEntry {
    qint64 id = 0;
    QString timestamp; // local time, "yyyy-MM-dd HH:mm:ss"
    QString module;
    QString user; // a level word ("INFO", "WARN", "ERROR") or the signed-in user's name
    QString message;
};

class LogSink;
struct LogState;

// The program's one application log, an SQLite file shared by all modules. The entry makes it and
// opens it before anything else runs; loggers write to it through its sink. Writing never waits and
// never fails to the caller; entries are stored in the order of the calls.
class AppLogger {
public:
    static constexpr const char* kFileName = "vexooffice_logs.db";
    static constexpr const char* kAllModules = "Alle";
    static constexpr int kMaxEntries = 5000;
    static constexpr int kRetentionDays = 30;

    explicit AppLogger(std::shared_ptr<const platform::Clock> clock);
    // Closes the log; lines still queued are stored first.
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    // Opens the log in the application-support folder and records the first entry.
    QCoro::Task<> init(QString appSupportDir);
    // Callable from any thread; entries from a worker are handed to the main thread in order.
    void log(const QString& module, const QString& message, const QString& user = QStringLiteral("System"));
    // Where loggers write to this log; callable from any thread. A sink that outlives the log drops its
    // lines.
    std::shared_ptr<LogSink> sink() const { return m_sink; }
    // Newest first, at most kMaxEntries; "Alle" for every module. Empty on any failure.
    QCoro::Task<QList<LogEntry>> getLogs(QString module);
    QCoro::Task<> clearLogs(QString module);
    // Moves the log to a folder or file; never fails to the caller (ends in the application-support
    // folder, or with the log closed).
    QCoro::Task<> changeDbPath(QString path);
    // As changeDbPath, for the place the settings name at start: a folder there that is missing is a
    // share that is not there, so the log stays where it is rather than making the folder anew.
    QCoro::Task<> openConfiguredPath(QString path);

    QString currentPath() const;
    bool isOpen() const;
    // Completes once every entry logged before the call is stored.
    QCoro::Task<> flush();

private:
    static QCoro::Task<> moveTo(std::shared_ptr<LogState> keep, QString path, bool makeFolder);

    std::shared_ptr<LogState> m_state;
    std::shared_ptr<LogSink> m_sink;
};

} // namespace vexo::core
