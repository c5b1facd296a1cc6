#include "platform/sqlite_worker.h"

#include <QAtomicInt>
#include <QSqlError>

#include "platform/write_refusal.h"

namespace vexo::platform {

namespace {
QAtomicInt g_connectionCounter;

// The driver's text, unless the file system refused the write: then the program's own words.
QString errorTextOf(const QSqlDatabase& db, const QSqlError& error) {
    const QString refusal = sqliteRefusalText(db.databaseName(), error.nativeErrorCode().toInt());
    return refusal.isEmpty() ? error.text() : refusal;
}
} // namespace

QSqlQuery execSql(QSqlDatabase& db, const QString& sql, const QVariantList& values) {
    QSqlQuery query(db);
    if (!query.prepare(sql))
        throw SqlError(errorTextOf(db, query.lastError()));
    for (const QVariant& v : values)
        query.addBindValue(v);
    if (!query.exec())
        throw SqlError(errorTextOf(db, query.lastError()));
    return query;
}

SqliteWorker::SqliteWorker(const QString& name, QObject* parent)
    : WorkerThread(QStringLiteral("sqlite-") + name, parent)
    , m_connectionName(
          QStringLiteral("vexo_%1_%2").arg(name).arg(g_connectionCounter.fetchAndAddRelaxed(1))) {}

SqliteWorker::~SqliteWorker() {
    post([this]() { closeHere(); });
    stop();
}

QCoro::Task<> SqliteWorker::open(QString path) {
    auto job = [this, path]() {
        openHere(path);
    };
    co_await run(job);
}

QCoro::Task<> SqliteWorker::close() {
    auto job = [this]() {
        closeHere();
    };
    co_await run(job);
}

void SqliteWorker::openHere(const QString& path, int busyTimeoutMs) {
    closeHere();
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    // Another workstation may hold the file's lock for a moment; wait rather than fail.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (!m_db.open()) {
        const QString error = errorTextOf(m_db, m_db.lastError());
        closeHere();
        throw SqlError(error);
    }
    try {
        // The files live on network shares: a rollback journal, never WAL. The read also fails
        // early when the file is no SQLite database at all.
        execSql(m_db, QStringLiteral("PRAGMA journal_mode=DELETE"));
        execSql(m_db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    } catch (...) {
        closeHere();
        throw;
    }
}

void SqliteWorker::postDb(std::function<void(QSqlDatabase&)> fn) {
    post([this, fn = std::move(fn)]() {
        if (m_db.isOpen())
            fn(m_db);
    });
}

QSqlDatabase& SqliteWorker::database() {
    if (!m_db.isOpen())
        throw SqlError(QStringLiteral("Die Datenbank ist nicht geöffnet."));
    return m_db;
}

void SqliteWorker::closeHere() {
    if (!m_db.isValid())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

} // namespace vexo::platform
