#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantList>

#include "platform/app_error.h"
#include "platform/async.h"

namespace vexo::platform {

// A failed SQLite statement or open; the text is the driver's.
class SqlError : public StorageError {
public:
    using StorageError::StorageError;
};

// Prepares, binds (positional "?" only) and executes one statement; throws SqlError on failure.
QSqlQuery execSql(QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

// Owns one QSQLITE connection on a thread of its own, so that a slow or dead network share never
// freezes the window. Statements run in the order they were handed over.
class SqliteWorker : public WorkerThread {
public:
    explicit SqliteWorker(const QString& name, QObject* parent = nullptr);
    ~SqliteWorker() override;

    // Opens (creating when missing) the database file, closing any file open before; throws SqlError.
    QCoro::Task<> open(QString path);
    QCoro::Task<> close();

    // Runs fn(QSqlDatabase&) on the worker; throws SqlError when no file is open.
    template <typename F> auto runDb(F fn) -> QCoro::Task<std::invoke_result_t<F, QSqlDatabase&>> {
        return run([this, fn = std::move(fn)]() mutable { return fn(database()); });
    }
    // Queues fn(QSqlDatabase&) without waiting; skipped while no file is open.
    void postDb(std::function<void(QSqlDatabase&)> fn);

    // For jobs that already run on the worker (run/post): the same as open/close, and the state.
    void openHere(const QString& path, int busyTimeoutMs = 5000);
    void closeHere();
    bool isOpenHere() const { return m_db.isOpen(); }
    QSqlDatabase& database();

private:
    const QString m_connectionName;
    QSqlDatabase m_db; // touched on the worker thread only
};

} // namespace vexo::platform
