#include <QDir>
#include <QThread>

#include "platform/sqlite_worker.h"
#include "support/test_helpers.h"

using namespace vexo::platform;

namespace {

QCoro::Task<QList<int>> runInOrder(WorkerThread& worker) {
    QList<int> seen;
    for (int i = 0; i < 5; ++i)
        worker.post([&seen, i]() { seen.append(i); });
    auto last = [&seen]() {
        return seen;
    };
    co_return co_await worker.run(last);
}

TEST(WorkerThreadTest, RunsJobsOffTheMainThreadInOrderAndCarriesErrorsBack) {
    WorkerThread worker("test");
    auto where = []() {
        return QThread::currentThread();
    };
    EXPECT_NE(runSync(worker.run(where)), QThread::currentThread());
    EXPECT_EQ(runSync(runInOrder(worker)), QList<int>({0, 1, 2, 3, 4}));
    auto fails = []() -> int {
        throw std::runtime_error("kaputt");
    };
    EXPECT_THROW(runSync(worker.run(fails)), std::runtime_error);
}

TEST(SqliteWorkerTest, OpensFilesAndRefusesWhatIsNoDatabase) {
    vexo::test::TempPaths temp;
    SqliteWorker worker("test");
    const QString file = temp.root() + "/a.db";
    runSync(worker.open(file));
    auto count = [](QSqlDatabase& db) {
        execSql(db, "CREATE TABLE t (v TEXT)");
        execSql(db, "INSERT INTO t VALUES (?)", {QString("x'); DROP TABLE t; --")});
        QSqlQuery q = execSql(db, "SELECT v FROM t");
        return q.next() ? q.value(0).toString() : QString();
    };
    EXPECT_EQ(runSync(worker.runDb(count)), "x'); DROP TABLE t; --");
    auto journal = [](QSqlDatabase& db) {
        QSqlQuery q = execSql(db, "PRAGMA journal_mode");
        return q.next() ? q.value(0).toString() : QString();
    };
    EXPECT_EQ(runSync(worker.runDb(journal)), "delete");

    QDir().mkpath(temp.root() + "/folder.db");
    EXPECT_THROW(runSync(worker.open(temp.root() + "/folder.db")), SqlError);
    QFile junk(temp.root() + "/junk.db");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_THROW(runSync(worker.open(temp.root() + "/junk.db")), SqlError);
    EXPECT_THROW(runSync(worker.runDb(journal)), SqlError) << "nothing is open after a failed open";
}

} // namespace
