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

// The program's one application log, an SQLite file shared by all modules. Process-wide: the entry
// opens it before anything else runs, and every part of the program writes through the static calls.
// Writing never waits and never fails to the caller; entries are stored in the order of the calls.
class AppLogger {
public:
    static constexpr const char* kFileName = "vexooffice_logs.db";
    static constexpr const char* kAllModules = "Alle";
    static constexpr int kMaxEntries = 5000;
    static constexpr int kRetentionDays = 30;
    // Opens the log in the application-support folder and records the first entry.
    static QCoro::Task<> init(QString appSupportDir, std::shared_ptr<const platform::Clock> clock = {});
    // Callable from any thread; entries from a worker are handed to the main thread in order.
    static void log(const QString& module, const QString& message,
                    const QString& user = QStringLiteral("System"));
    // Newest first, at most kMaxEntries; "Alle" for every module. Empty on any failure.
    static QCoro::Task<QList<LogEntry>> getLogs(QString module);
    static QCoro::Task<> clearLogs(QString module);
    // Moves the log to a folder or file; never fails to the caller (ends in the application-support
    // folder, or with the log closed).
    static QCoro::Task<> changeDbPath(QString path);

    static QString currentPath();
    static bool isOpen();
    // Completes once every entry logged before the call is stored.
    static QCoro::Task<> flush();
    // Closes the log (end of a test, end of the process).
    static void shutdown();
};

} // namespace vexo::core
