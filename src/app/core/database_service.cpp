/*
 * Copies patient rows into PostgreSQL through one cached connection and one worker thread. A
 * caller gets a connection first, makes sure the table exists, then upserts; each step packs its
 * blocking libpq work into a lambda, runs it on the worker and resumes the awaiting coroutine with
 * the result. Connecting turns errors into a null connection and a log line, while the table and
 * upsert calls let them through and drop a broken connection from the cache.
 */
#include "core/database_service.h"

#include <pqxx/pqxx>

#include "platform/app_error.h"
#include "platform/async.h"

namespace vexo::core {

class PgConnection {
public:
    explicit PgConnection(const std::string& options)
        : connection(options) {}
    pqxx::connection connection;
};

namespace {

// A libpq keyword value in single quotes, with backslash and quote escaped, so that no value
// (a password with a blank or a quote) can add a keyword of its own.
std::string quotedValue(const QString& value) {
    std::string out = "'";
    for (const char c : value.toStdString()) {
        if (c == '\\' || c == '\'')
            out += '\\';
        out += c;
    }
    return out + "'";
}

std::string connectionOptions(const QString& host, int port, const QString& database, const QString& user,
                              const QString& password) {
    // The session settings travel with the connection itself, so they hold from its first
    // statement: the timeout comes to 300000 ms, and with the UTC time zone CURRENT_TIMESTAMP
    // fills updated_at, a column without a zone, in UTC.
    return "host=" + quotedValue(host) + " port=" + quotedValue(QString::number(port)) +
           " dbname=" + quotedValue(database) + " user=" + quotedValue(user) +
           " password=" + quotedValue(password) + " sslmode='disable' connect_timeout='" +
           std::to_string(DatabaseService::kConnectTimeoutSeconds) +
           "' client_encoding='UTF8' options='-c statement_timeout=" +
           std::to_string(DatabaseService::kStatementTimeoutMs) + " -c TimeZone=UTC'";
}

// Runs on the worker: opens the maintenance database, creates the configured one when missing,
// then opens that.
DatabaseService::Connection openAndPrepare(const QString& host, int port, const QString& database,
                                           const QString& user, const QString& password) {
    {
        PgConnection maintenance(connectionOptions(host, port, QStringLiteral("postgres"), user, password));
        // PostgreSQL refuses CREATE DATABASE inside a transaction block, so these statements run
        // without one.
        pqxx::nontransaction txn(maintenance.connection);
        const std::string name = database.toStdString();
        const pqxx::result found = txn.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", name);
        // CREATE DATABASE cannot take a bound name: it goes in as a quoted identifier.
        if (found.empty())
            txn.exec("CREATE DATABASE " + txn.quote_name(name));
    }
    return std::make_shared<PgConnection>(connectionOptions(host, port, database, user, password));
}

} // namespace

DatabaseService::DatabaseService() = default;

DatabaseService::~DatabaseService() {
    shutdown();
}

platform::WorkerThread& DatabaseService::worker() {
    if (!m_worker)
        m_worker = std::make_unique<platform::WorkerThread>(QStringLiteral("PostgreSQL"));
    return *m_worker;
}

// Compares pointers because the cache may have been refilled while the caller was suspended; a
// newer connection then stays.
void DatabaseService::forgetIfBroken(const Connection& connection) {
    if (m_cached == connection)
        m_cached.reset();
}

QCoro::Task<DatabaseService::Connection> DatabaseService::getConnection(QString host, int port,
                                                                        QString database, QString user,
                                                                        QString password, Logger log) {
    if (m_cached) {
        // The local copy keeps the connection alive across the co_await and remembers which one
        // was probed, even if m_cached changes meanwhile.
        const Connection cached = m_cached;
        auto probe = [cached]() {
            return cached->connection.is_open();
        };
        // is_open() reports the client's own view without asking the server. A link that died
        // unnoticed passes here and is dropped when its next statement throws broken_connection.
        const bool open = co_await worker().run(probe);
        if (open)
            co_return cached;
        forgetIfBroken(cached);
    }
    QCoro::Task<Connection> connecting = initAndGetConnection(host, port, database, user, password, log);
    Connection connection = co_await std::move(connecting);
    // A failed attempt leaves the cache as it is, so the next request tries again.
    if (connection)
        m_cached = connection;
    co_return connection;
}

QCoro::Task<DatabaseService::Connection> DatabaseService::initAndGetConnection(QString host, int port,
                                                                               QString database, QString user,
                                                                               QString password, Logger log) {
    // Exceptions are caught on the worker and come back as text beside a null connection, so the
    // coroutine can log them after resuming. This method leaves m_cached alone; getConnection
    // fills it.
    auto job = [host, port, database, user, password]() -> std::pair<Connection, QString> {
        try {
            return {openAndPrepare(host, port, database, user, password), QString()};
        } catch (const std::exception& e) {
            return {nullptr, platform::errorText(e).trimmed()};
        }
    };
    const auto [connection, error] = co_await worker().run(job);
    if (!connection)
        log.warn(QStringLiteral("PG Init & Connection error: ") + error);
    co_return connection;
}

QCoro::Task<> DatabaseService::createTableIfNotExists(Connection connection) {
    auto job = [connection]() {
        // Without the commit, the transaction's destructor rolls back, so an exception leaves
        // nothing half done.
        pqxx::work txn(connection->connection);
        txn.exec("CREATE TABLE IF NOT EXISTS patient_data ("
                 "id SERIAL PRIMARY KEY, "
                 "pat_id VARCHAR(50) UNIQUE, "
                 "last_name VARCHAR(100), "
                 "first_name VARCHAR(100), "
                 "dob VARCHAR(20), "
                 "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");
        txn.commit();
    };
    try {
        co_await worker().run(job);
    } catch (const pqxx::broken_connection&) {
        // Only a lost link empties the cache; after an SQL error the connection remains usable and
        // cached.
        forgetIfBroken(connection);
        throw;
    }
}

QCoro::Task<> DatabaseService::upsertPatient(Connection connection, QString patientId, QString lastName,
                                             QString firstName, QString dob) {
    auto job = [connection, patientId, lastName, firstName, dob]() {
        pqxx::work txn(connection->connection);
        // ON CONFLICT needs the UNIQUE constraint on pat_id that createTableIfNotExists sets up.
        // Sending the same pat_id twice leaves one row with the second call's names and date of
        // birth.
        txn.exec_params(
            "INSERT INTO patient_data (pat_id, last_name, first_name, dob, updated_at) "
            "VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP) "
            "ON CONFLICT (pat_id) DO UPDATE SET last_name = EXCLUDED.last_name, "
            "first_name = EXCLUDED.first_name, dob = EXCLUDED.dob, updated_at = CURRENT_TIMESTAMP",
            patientId.toStdString(), lastName.toStdString(), firstName.toStdString(), dob.toStdString());
        txn.commit();
    };
    try {
        co_await worker().run(job);
    } catch (const pqxx::broken_connection&) {
        forgetIfBroken(connection);
        throw;
    }
}

void DatabaseService::shutdown() {
    if (!m_worker) {
        m_cached.reset();
        return;
    }
    // The connection is closed on the worker, after any statement still queued.
    m_worker->post([last = std::move(m_cached)]() mutable { last.reset(); });
    m_worker.reset();
}

} // namespace vexo::core
