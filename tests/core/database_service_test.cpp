/*
 * Runs DatabaseService against a live PostgreSQL server whose port is read from a file in the
 * fixture's run directory. The service under test opens connections, creates databases and writes
 * patients, while plain pqxx connections look at the server directly, so results are not judged by
 * the service's own view. runSync drives each asynchronous call to its end before the next one
 * starts. The service keeps its connection between calls, so the order of connect, shutdown and
 * write decides whether a test meets a cached, a fresh or a broken one.
 */
#include <QFile>

#include <pqxx/pqxx>

#include "core/core_logs.h"
#include "core/database_service.h"
#include "support/ci_skip.h"
#include "support/fixture_run_dir.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::core {
namespace {

// The tests run in parallel against one server: each works in a database of its own.
class DatabaseServiceTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        QFile portFile(test::fixtureRunDir(VEXO_PG_RUN_DIR) + QStringLiteral("/port"));
        if (!portFile.open(QIODevice::ReadOnly))
            VEXO_SKIP_OUTSIDE_CI("no PostgreSQL fixture running");
        m_port = portFile.readAll().trimmed().toInt();
    }
    // GoogleTest calls this even after SetUp has skipped the test, so shutdown also has to work on
    // a service that was not connected. It comes before the base teardown, while the logging
    // fixture is still in place.
    void TearDown() override {
        m_mirror.shutdown();
        LoggedTest::TearDown();
    }

    // The database name goes between single quotes unescaped, so it must not contain a quote or a
    // backslash itself. Tests with odd names stay on "postgres" and look from there.
    std::string admin(const std::string& database = "postgres") const {
        return "host=127.0.0.1 port=" + std::to_string(m_port) + " user=postgres dbname='" + database + "'";
    }

    // Port 0 stands for the fixture's port; another value lets a test aim at a closed one. The
    // password holds a quote, a space and an equals sign, so a connection string built without
    // escaping would break apart or gain an extra option.
    DatabaseService::Connection connect(const QString& database, int port = 0) {
        return test::runSync(m_mirror.getConnection(
            QStringLiteral("127.0.0.1"), port ? port : m_port, database, QStringLiteral("postgres"),
            QStringLiteral("geheim' x=1"), logger(core::kSystemModule)));
    }

    int m_port = 0;
    DatabaseService m_mirror;
};

TEST_F(DatabaseServiceTest, DatabaseNameWithQuotesAndSemicolonIsCreatedExactly) {
    // Contains both a single and a double quote, so it would end an unescaped SQL literal as well
    // as an unescaped identifier.
    const std::string name = "praxis'; DROP DATABASE postgres; --\"x\"";
    pqxx::connection adminConnection(admin());
    // PostgreSQL refuses DROP DATABASE inside a transaction block, hence the nontransaction. It
    // also lets each later count see what the service has committed meanwhile.
    pqxx::nontransaction before(adminConnection);
    // A run before this one on the same server may have left it.
    before.exec("DROP DATABASE IF EXISTS " + before.quote_name(name));
    // Restricted to these names because tests running in parallel create databases of their own.
    // With just postgres present the count goes from 1 to 2; it would not tell a shortened name
    // from the full one, which is why the exact name is looked up as well.
    const auto count = [&before]() {
        return before
            .exec(
                "SELECT count(*) FROM pg_database WHERE datname LIKE 'praxis%' OR datname = 'postgres'")[0][0]
            .as<int>();
    };
    const int databasesBefore = count();

    const DatabaseService::Connection connection = connect(QString::fromStdString(name));
    ASSERT_TRUE(connection);
    EXPECT_EQ(before.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", name).size(), 1u);
    EXPECT_EQ(count(), databasesBefore + 1);

    // Known now: the next lookup finds it and creates nothing.
    m_mirror.shutdown();
    ASSERT_TRUE(connect(QString::fromStdString(name)));
    EXPECT_EQ(count(), databasesBefore + 1);
}

TEST_F(DatabaseServiceTest, UpsertKeepsTheIdAndUpdatesTheRow) {
    const DatabaseService::Connection connection = connect(QStringLiteral("vexo_upsert"));
    ASSERT_TRUE(connection);
    // The cache is not keyed by database name: while the first connection works, a request for
    // another name returns that same connection.
    EXPECT_EQ(connect(QStringLiteral("ignored once cached")), connection);

    test::runSync(m_mirror.createTableIfNotExists(connection));
    // The repeat shows that an existing table is no error.
    test::runSync(m_mirror.createTableIfNotExists(connection));
    test::runSync(m_mirror.upsertPatient(connection, "4711", "Müller", "Erika", "01011980"));
    // A separate connection sees committed data only, so this also proves that the upsert commits.
    pqxx::connection check(admin("vexo_upsert"));
    pqxx::nontransaction read(check);
    const auto row = [&read]() {
        return read.exec(
            "SELECT id, last_name, first_name, dob, updated_at FROM patient_data WHERE pat_id = '4711'");
    };
    const pqxx::result first = row();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0][1].as<std::string>(), "Müller");

    // Same pat_id with an empty date of birth: the empty text must replace 01011980 rather than
    // count as "not given".
    test::runSync(m_mirror.upsertPatient(connection, "4711", "Meier", "Eva", ""));
    const pqxx::result second = row();
    ASSERT_EQ(second.size(), 1u);
    // An unchanged id shows the row was updated in place, not deleted and inserted again.
    EXPECT_EQ(second[0][0].as<int>(), first[0][0].as<int>());
    EXPECT_EQ(second[0][1].as<std::string>(), "Meier");
    EXPECT_EQ(second[0][2].as<std::string>(), "Eva");
    EXPECT_EQ(second[0][3].as<std::string>(), "");
    // Equality is allowed because two quick writes may carry the same time.
    EXPECT_GE(second[0][4].as<std::string>(), first[0][4].as<std::string>());

    // Too long for its column: the server refuses and nothing is written.
    EXPECT_THROW(
        test::runSync(m_mirror.upsertPatient(connection, "4712", QString(101, QLatin1Char('x')), "", "")),
        std::runtime_error);
    EXPECT_TRUE(read.exec("SELECT 1 FROM patient_data WHERE pat_id = '4712'").empty());
}

TEST_F(DatabaseServiceTest, ClosedPortGivesNoConnectionAndTheNextCallTriesAgain) {
    EXPECT_FALSE(connect(QStringLiteral("vexo_retry"), 1));
    const QStringList lines = logLines("System").filter(QStringLiteral("PG Init"));
    // The failure comes back as an empty connection plus a single warning, not as an exception.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("WARN|PG Init & Connection error: ")))
        << lines[0].toStdString();
    // Searches the lines of every module, since the connection error text could carry the password
    // along.
    EXPECT_FALSE(logLines().join('\n').contains(QStringLiteral("geheim")));
    EXPECT_TRUE(connect(QStringLiteral("vexo_retry")));
}

TEST_F(DatabaseServiceTest, BrokenCachedConnectionIsReplaced) {
    const DatabaseService::Connection connection = connect(QStringLiteral("vexo_broken"));
    ASSERT_TRUE(connection);
    test::runSync(m_mirror.createTableIfNotExists(connection));
    {
        pqxx::connection adminConnection(admin());
        pqxx::nontransaction txn(adminConnection);
        // Ends the sessions on the server side, so the service still holds its connection object
        // and learns of the loss when it next uses it.
        txn.exec(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'vexo_broken' AND pid <> "
            "pg_backend_pid()");
    }
    // The write on the dead connection fails; the next request gets a fresh connection.
    EXPECT_THROW(test::runSync(m_mirror.upsertPatient(connection, "1", "A", "B", "")), std::runtime_error);
    const DatabaseService::Connection next = connect(QStringLiteral("vexo_broken"));
    ASSERT_TRUE(next);
    // The opposite of the cached case, where a second request returned the same connection.
    EXPECT_NE(next, connection);
    // The table outlived the session, so the fresh connection can write without creating it again.
    test::runSync(m_mirror.upsertPatient(next, "2", "C", "D", ""));
}

} // namespace
} // namespace vexo::core
