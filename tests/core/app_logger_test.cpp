/*
 * Tests the SQLite-backed logger against real database files in a temporary folder, with a clock
 * supplied by the test. Lines go in through log(), which is not waited for, so a test awaits
 * flush() before it reads them back with getLogs() or counts rows over a connection of its own.
 * Answers come newest first, so expected positions run backwards from the order of the calls. The
 * later tests move the database to other targets and check which file is in use afterwards.
 */
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <atomic>

#include "core/app_logger.h"
#include "platform/async.h"
#include "support/fixed_clock.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using vexo::core::AppLogger;
using vexo::test::runSync;

namespace {

class AppLoggerTest : public ::testing::Test {
protected:
    // The logger is destroyed here, while the temporary folder that holds its database still
    // exists.
    void TearDown() override { m_log.reset(); }

    // Acts as a program start on the test's folder. The assignment destroys an earlier logger
    // before init() opens the file for the new one, so a second call works like a restart.
    void initAt(const QDateTime& now) {
        m_clock = std::make_shared<vexo::test::FixedClock>(now);
        m_log = std::make_unique<AppLogger>(m_clock);
        runSync(m_log->init(m_paths.paths().appSupport));
    }
    // The log under test; one that was never opened when no test step opened it.
    AppLogger& logs() {
        if (!m_log)
            m_log = std::make_unique<AppLogger>(std::make_shared<vexo::platform::SystemClock>());
        return *m_log;
    }
    QString localDb() const { return QDir(m_paths.paths().appSupport).filePath("vexooffice_logs.db"); }

    // Counts rows straight from a file, apart from the logger's own connection.
    static int rowCount(const QString& file, const QString& where = "1=1") {
        // Stays -1 when the file can't be opened or the query fails, so a failure is never taken
        // for a table with no rows.
        int n = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "probe");
            db.setDatabaseName(file);
            // SQLite creates a missing file on opening; the count then fails for want of the
            // table, and the answer is -1 rather than 0.
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec("SELECT count(*) FROM logs WHERE " + where) && q.next())
                    n = q.value(0).toInt();
            }
        }
        // Qt requires that no QSqlDatabase or QSqlQuery of a connection is alive when it is
        // removed; the inner block has just ended both.
        QSqlDatabase::removeDatabase("probe");
        return n;
    }

    vexo::test::TempPaths m_paths;
    // Shared with the logger, so set() changes the time stamped on the lines that follow. Null
    // until initAt() has run.
    std::shared_ptr<vexo::test::FixedClock> m_clock;
    std::unique_ptr<AppLogger> m_log;
};

// logs() makes a logger without calling init() here, so log() has no database to write to and
// getLogs() answers with an empty list instead of failing.
TEST_F(AppLoggerTest, LogBeforeInitIsDroppedQuietly) {
    logs().log("Main", "früh");
    EXPECT_FALSE(logs().isOpen());
    EXPECT_TRUE(runSync(logs().getLogs("Alle")).isEmpty());
}

// init() writes a line of its own under "System". Tests that count the lines of all modules must
// allow for it.
TEST_F(AppLoggerTest, InitCreatesTableAndFirstEntry) {
    initAt(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9)));
    const auto entries = runSync(logs().getLogs("System"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].timestamp, "2026-03-05 07:08:09");
    EXPECT_EQ(entries[0].user, "System");
    EXPECT_EQ(entries[0].message, "Vexooffice Logger initialisiert");
    EXPECT_EQ(logs().currentPath(), localDb());
}

// The purge runs when the log is opened, so the old lines are first written by a log opened on 30
// May, when nothing was too old yet. Seen from 30 June 12:00, the second line dates from 31 May
// 12:00, exactly on the limit, and is kept; the one from 30 May goes.
TEST_F(AppLoggerTest, OpeningPurgesEntriesOlderThanThirtyDays) {
    const QDateTime now(QDate(2026, 6, 30), QTime(12, 0, 0));
    initAt(now.addDays(-31));
    logs().log("Main", "31 Tage alt");
    m_clock->set(now.addDays(-30));
    logs().log("Main", "genau 30 Tage alt");
    m_clock->set(now.addDays(-29));
    logs().log("Main", "29 Tage alt");
    runSync(logs().flush());
    // Ends the first session, so that the next initAt() opens the file afresh and purges it.
    m_log.reset();

    initAt(now);
    QStringList messages;
    for (const auto& e : runSync(logs().getLogs("Main")))
        messages << e.message;
    EXPECT_EQ(messages, QStringList({"29 Tage alt", "genau 30 Tage alt"}));
}

TEST_F(AppLoggerTest, GetLogsReturnsNewestFiveThousandAndAllMixesModules) {
    // Timestamps hold whole seconds and thousands of lines are written in a burst, so many share
    // one; the order expected below can't come from the time alone.
    initAt(QDateTime::currentDateTime());
    for (int i = 0; i < 6000; ++i)
        logs().log("VexoMail", QString::number(i));
    logs().log("VexoDocs", "anderes Modul");
    runSync(logs().flush());

    const auto mail = runSync(logs().getLogs("VexoMail"));
    ASSERT_EQ(mail.size(), 5000);
    EXPECT_EQ(mail.first().message, "5999");
    EXPECT_EQ(mail.last().message, "1000");

    const auto all = runSync(logs().getLogs("Alle"));
    ASSERT_EQ(all.size(), 5000);
    // The line logged last takes the first place and counts towards the 5000, so the mail lines
    // start at index 1.
    EXPECT_EQ(all.first().module, "VexoDocs");
    EXPECT_EQ(all.at(1).module, "VexoMail");
}

TEST_F(AppLoggerTest, EntriesAreStoredInCallOrderUnderLoad) {
    initAt(QDateTime::currentDateTime());
    for (int i = 0; i < 3000; ++i) {
        logs().log(i % 2 ? "A" : "B", QString::number(i));
        // Lets queued work of the logger run in the middle of the burst, at i = 0, 500, 1000 and
        // so on, so lines also arrive between its writes.
        if (i % 500 == 0)
            QCoreApplication::processEvents();
    }
    runSync(logs().flush());
    const auto all = runSync(logs().getLogs("Alle"));
    // The 3000 lines and the one init() wrote, which is the oldest and so lies at index 3000.
    ASSERT_EQ(all.size(), 3001);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(all.at(2999 - i).message, QString::number(i));
}

// Counts the readings taken on another thread than the application's.
class ThreadWatchingClock final : public vexo::platform::Clock {
public:
    QDateTime now() const override {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++foreignReadings;
        return QDateTime::currentDateTime();
    }
    // Mutable because now() is const, atomic because now() might be called from several threads at
    // once.
    mutable std::atomic<int> foreignReadings{0};
};

TEST_F(AppLoggerTest, LinesFromWorkerThreadsAreStoredInTheirOrderByTheMainThread) {
    auto clock = std::make_shared<ThreadWatchingClock>();
    m_log = std::make_unique<AppLogger>(clock);
    runSync(m_log->init(m_paths.paths().appSupport));
    vexo::platform::WorkerThread first(QStringLiteral("first"));
    vexo::platform::WorkerThread second(QStringLiteral("second"));
    auto writeFrom = [this](const QString& module) {
        return [this, module]() {
            for (int i = 0; i < 500; ++i)
                logs().log(module, QString::number(i), QStringLiteral("WARN"));
        };
    };
    // Both jobs are started before either is waited for, so the two threads log at the same time.
    // Only the order within a module is checked; how A and B mix is left open.
    QCoro::Task<> a = first.run(writeFrom(QStringLiteral("A")));
    QCoro::Task<> b = second.run(writeFrom(QStringLiteral("B")));
    runSync(std::move(a));
    runSync(std::move(b));
    // Has to cover the lines handed over from the workers too, or the reads below would miss some.
    runSync(logs().flush());
    // The log's state is the main thread's: no worker touched it.
    EXPECT_EQ(clock->foreignReadings, 0);
    for (const QString& module : {QStringLiteral("A"), QStringLiteral("B")}) {
        const auto entries = runSync(logs().getLogs(module));
        ASSERT_EQ(entries.size(), 500) << module.toStdString();
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(entries.at(499 - i).message, QString::number(i)) << module.toStdString();
            // The third argument of log() comes back as the entry's user.
            ASSERT_EQ(entries.at(499 - i).user, "WARN");
        }
    }
}

TEST_F(AppLoggerTest, ClearLogsDeletesOnlyThatModuleOrAll) {
    initAt(QDateTime::currentDateTime());
    logs().log("VexoMail", "m");
    logs().log("VexoDocs", "d");
    runSync(logs().flush());
    runSync(logs().clearLogs("VexoMail"));
    EXPECT_TRUE(runSync(logs().getLogs("VexoMail")).isEmpty());
    EXPECT_EQ(runSync(logs().getLogs("VexoDocs")).size(), 1);
    // "Alle" stands for all modules here as it does in getLogs(), so the line from init() is
    // deleted as well.
    runSync(logs().clearLogs("Alle"));
    EXPECT_TRUE(runSync(logs().getLogs("Alle")).isEmpty());
}

TEST_F(AppLoggerTest, ChangeDbPathMovesTheLocalFileIntoANewFolder) {
    initAt(QDateTime::currentDateTime());
    logs().log("Main", "vor dem Umzug");
    const QString folder = m_paths.root() + "/netz/neu";
    // The target folder doesn't exist yet, and the line before was not flushed: it must still
    // arrive in the moved file, which is why two rows are expected there.
    runSync(logs().changeDbPath(folder));
    logs().log("Main", "nach dem Umzug");
    runSync(logs().flush());

    EXPECT_EQ(logs().currentPath(), folder + "/vexooffice_logs.db");
    EXPECT_FALSE(QFile::exists(localDb()));
    EXPECT_EQ(rowCount(folder + "/vexooffice_logs.db", "module = 'Main'"), 2);
    EXPECT_TRUE(QDir(folder).entryList({"*.tmp"}, QDir::Files).isEmpty());
}

TEST_F(AppLoggerTest, ChangeDbPathKeepsADatabaseAlreadyThere) {
    // Another workstation already keeps its log in the shared folder.
    const QString folder = m_paths.root() + "/share";
    QDir().mkpath(folder);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other");
        db.setDatabaseName(folder + "/vexooffice_logs.db");
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec("CREATE TABLE logs (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT, module TEXT, "
                   "user TEXT, message TEXT)"));
        // A date far ahead keeps this row out of the purge that opening the file may run.
        ASSERT_TRUE(q.exec("INSERT INTO logs (timestamp, module, user, message) VALUES "
                           "('2099-01-01 00:00:00', 'Main', 'System', 'vom anderen Arbeitsplatz')"));
    }
    QSqlDatabase::removeDatabase("other");

    initAt(QDateTime::currentDateTime());
    logs().log("Main", "lokal");
    runSync(logs().flush());
    runSync(logs().changeDbPath(folder));

    EXPECT_TRUE(QFile::exists(localDb())) << "the local file stays when the target already has a log";
    EXPECT_EQ(rowCount(localDb(), "message = 'lokal'"), 1);
    const auto entries = runSync(logs().getLogs("Main"));
    // The two logs are not merged: the local line stays in the local file, and the shared one
    // shows only what it held.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].message, "vom anderen Arbeitsplatz");
}

TEST_F(AppLoggerTest, ChangeDbPathTargets) {
    initAt(QDateTime::currentDateTime());
    const QString root = m_paths.root();
    struct Case {
        QString argument;
        QString expected;
    } cases[] = {
        {root + "/a/Protokoll.DB", root + "/a/Protokoll.DB"},
        {root + "/b/log.sqlite", root + "/b/log.sqlite"},
        // The extension is judged before trimming: trailing blanks make it a folder name.
        {root + "/e/log.db  ", root + "/e/log.db/vexooffice_logs.db"},
        {root + "/c/d", root + "/c/d/vexooffice_logs.db"},
        {"   ", localDb()},
    };
    // The cases run on one logger, so each change starts from the target of the case before.
    // Blanks alone lead back to the local path.
    for (const Case& c : cases) {
        runSync(logs().changeDbPath(c.argument));
        EXPECT_EQ(logs().currentPath(), c.expected) << c.argument.toStdString();
        EXPECT_TRUE(logs().isOpen());
        EXPECT_TRUE(QFile::exists(c.expected));
    }
}

TEST_F(AppLoggerTest, UnusableTargetFallsBackToTheLocalFolder) {
    initAt(QDateTime::currentDateTime());
    // A folder where the database file should be: it can't be opened as a database.
    const QString blocked = m_paths.root() + "/blocked/vexooffice_logs.db";
    QDir().mkpath(blocked);
    runSync(logs().changeDbPath(m_paths.root() + "/blocked"));
    EXPECT_EQ(logs().currentPath(), localDb());
    EXPECT_TRUE(logs().isOpen());
    // The log must not only report itself open after the fallback but also store new lines.
    logs().log("Main", "weiter");
    runSync(logs().flush());
    EXPECT_EQ(runSync(logs().getLogs("Main")).size(), 1);
}

TEST_F(AppLoggerTest, SamePathTwiceReopensNothing) {
    const QDateTime now = QDateTime::currentDateTime();
    initAt(now);
    const QString folder = m_paths.root() + "/x";
    runSync(logs().changeDbPath(folder));
    // The line is stored with a time 40 days back and the clock then returns to now, so it would
    // fall to the purge of any reopening.
    m_clock->set(now.addDays(-40));
    logs().log("Main", "alt");
    runSync(logs().flush());
    m_clock->set(now);
    // A reopen would purge the 40-day-old entry.
    runSync(logs().changeDbPath(folder + "/"));
    EXPECT_EQ(logs().currentPath(), folder + "/vexooffice_logs.db");
    EXPECT_EQ(runSync(logs().getLogs("Main")).size(), 1);
}

} // namespace
