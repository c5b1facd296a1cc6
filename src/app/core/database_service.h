#pragma once

#include <QString>

#include <memory>

#include "core/logger.h"

#include "platform/coro.h"

namespace vexo::core {

// One open link to the practice's PostgreSQL database; used only on the service's worker thread.
class PgConnection;

// Mirrors the patients of GDT requests into the table patient_data of the practice's PostgreSQL
// database, where other software reads them. Process-wide: one worker thread and one cached
// connection serve every caller. libpq blocks, so every statement runs on the worker.
class DatabaseService {
public:
    using Connection = std::shared_ptr<PgConnection>;

    static constexpr int kConnectTimeoutSeconds = 15;
    static constexpr int kStatementTimeoutMs = 5 * 60 * 1000;

    // The cached connection when it is still open, else a new one through initAndGetConnection,
    // which then becomes the cache. Nothing when the server cannot be reached (written to log).
    static QCoro::Task<Connection> getConnection(QString host, int port, QString database, QString user,
                                                 QString password, Logger log);
    // Connects to the server, creates the database when it does not exist yet and connects to it.
    // Never fails to the caller: nothing on any error (written to log).
    static QCoro::Task<Connection> initAndGetConnection(QString host, int port, QString database,
                                                        QString user, QString password, Logger log);
    // Both throw the driver's error on failure; a connection found broken is dropped from the cache
    // so the next request connects again.
    static QCoro::Task<> createTableIfNotExists(Connection connection);
    static QCoro::Task<> upsertPatient(Connection connection, QString patientId, QString lastName,
                                       QString firstName, QString dob);

    // Drops the cached connection and ends the worker (end of the process, end of a test).
    static void shutdown();
};

} // namespace vexo::core
