#pragma once

#include <QString>

#include <memory>

#include "core/logger.h"

#include "platform/coro.h"

namespace vexo::platform {
class WorkerThread;
}

namespace vexo::core {

// One open link to the practice's PostgreSQL database; used only on the service's worker thread.
class PgConnection;

// Mirrors the patients of GDT requests into the table patient_data of the practice's PostgreSQL
// database, where other software reads them. One per program: the root owns it and hands it to the
// modules with their services (core::ModuleServices::patientMirror), so a test makes its own. Its one
// worker thread (started at the first request) and its one cached connection serve every caller.
// libpq blocks, so every statement runs on the worker.
class DatabaseService {
public:
    using Connection = std::shared_ptr<PgConnection>;

    static constexpr int kConnectTimeoutSeconds = 15;
    static constexpr int kStatementTimeoutMs = 5 * 60 * 1000;

    DatabaseService();
    // As shutdown(). A request still waiting for the worker then never resumes.
    ~DatabaseService();
    DatabaseService(const DatabaseService&) = delete;
    DatabaseService& operator=(const DatabaseService&) = delete;

    // The cached connection when it is still open, else a new one through initAndGetConnection,
    // which then becomes the cache. Nothing when the server cannot be reached (written to log).
    QCoro::Task<Connection> getConnection(QString host, int port, QString database, QString user,
                                          QString password, Logger log);
    // Connects to the server, creates the database when it does not exist yet and connects to it.
    // Never fails to the caller: nothing on any error (written to log).
    QCoro::Task<Connection> initAndGetConnection(QString host, int port, QString database, QString user,
                                                 QString password, Logger log);
    // Both throw the driver's error on failure; a connection found broken is dropped from the cache
    // so the next request connects again.
    QCoro::Task<> createTableIfNotExists(Connection connection);
    QCoro::Task<> upsertPatient(Connection connection, QString patientId, QString lastName, QString firstName,
                                QString dob);

    // Drops the cached connection (closed on the worker after any statement still queued) and ends the
    // worker; the next request starts a new one.
    void shutdown();

private:
    platform::WorkerThread& worker();
    // A connection that broke is dropped from the cache, so the next request connects again.
    void forgetIfBroken(const Connection& connection);

    std::unique_ptr<platform::WorkerThread> m_worker;
    // Written on the owner's thread only; the connection inside is used on the worker only.
    Connection m_cached;
};

} // namespace vexo::core
