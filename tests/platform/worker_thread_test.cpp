#include <atomic>
#include <cerrno>
#include <semaphore>

#include <QDir>
#include <QThread>

#include "platform/file_worker.h"
#include "platform/sqlite_worker.h"
#include "platform/write_refusal.h"
#include "support/hanging_share_layer.h"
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

// A zero-length sleep resumes through the event queue behind everything already posted, so once it
// has ended, a result already on its way has reached its coroutine (or was dropped).
void letPostedEventsArrive() {
    runSync(sleepFor(0));
}

// Awaits a job of the worker that is bound to context (to the worker itself when empty).
QCoro::Task<> awaitJob(WorkerThread& worker, QObject* context, std::function<int()> job, int& result) {
    QCoro::Task<int> running = context ? worker.run(context, std::move(job)) : worker.run(std::move(job));
    result = co_await std::move(running);
}

// What the awaiting coroutine of a pending job sees when its context, or the worker itself, goes
// away before the job ends: the job always runs to its end; the coroutine is resumed only while the
// context it is bound to is there.
TEST(WorkerThreadTest, AWaiterIsResumedOnlyWhileItsContextIsThere) {
    enum class Gone { Context, Worker, WorkerBeforeContext };
    const struct {
        const char* label;
        bool boundToContext;
        Gone gone;
        bool resumed;
    } cases[] = {
        {"context_deleted", true, Gone::Context, false},
        {"worker_deleted_while_bound_to_it", false, Gone::Worker, false},
        {"worker_deleted_while_bound_to_a_context", true, Gone::WorkerBeforeContext, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto worker = std::make_unique<WorkerThread>("test");
        auto context = std::make_unique<QObject>();
        std::binary_semaphore gate(0);
        std::atomic<bool> ran = false;
        int result = 0;
        auto job = [&gate, &ran]() {
            gate.acquire();
            ran = true;
            return 42;
        };
        QCoro::Task<> waiter = awaitJob(*worker, c.boundToContext ? context.get() : nullptr, job, result);
        if (c.gone == Gone::Context) {
            context.reset();
            gate.release();
            runSync(worker->run([]() { return 0; })); // after the held job: it has ended
        } else {
            gate.release();
            worker.reset(); // lets the queued job end first
        }
        letPostedEventsArrive();
        EXPECT_TRUE(ran);
        EXPECT_EQ(result == 42, c.resumed);
        EXPECT_EQ(waiter.isReady(), c.resumed);
    }
}

// The program's end while one worker waits in a share that stopped answering: the others run their
// queues empty, the one that waits is let go, and deleting it returns at once instead of waiting for
// the share; nothing queued behind the hung job runs any more.
TEST(WorkerThreadTest, AtTheEndAWorkerWaitingInAHungShareIsLetGoAndTheOthersFinish) {
    vexo::test::TempPaths temp;
    const QString share = temp.root() + "/share";
    auto layer = std::make_shared<vexo::test::HangingShareLayer>(share);
    auto files = std::make_unique<FileWorker>(layer);
    auto idle = std::make_unique<WorkerThread>("idle");
    layer->hang();
    auto look = [share](const FileLayer& files) {
        return files.stat(share + "/Arzt").exists;
    };
    QCoro::Task<bool> waiting = files->run(look);
    ASSERT_TRUE(vexo::test::waitUntil([&layer]() { return layer->held() == 1; }));
    std::atomic<bool> behind = false;
    files->post([&behind]() { behind = true; });
    std::atomic<bool> queued = false;
    idle->post([&queued]() {
        QThread::msleep(20);
        queued = true;
    });

    const QStringList hung = WorkerThread::finishAll(QDeadlineTimer(std::chrono::milliseconds(300)));
    EXPECT_TRUE(queued) << "the other worker's queue ran to its end first";
    EXPECT_TRUE(hung.contains("Files")) << hung.join(", ").toStdString();
    EXPECT_FALSE(hung.contains("idle"));
    files.reset(); // returns although the share still hangs
    idle.reset();
    EXPECT_EQ(layer->held(), 1);
    EXPECT_TRUE(WorkerThread::finishAll(QDeadlineTimer(QDeadlineTimer::Forever)).isEmpty())
        << "a worker let go is not waited for again";

    layer->answer();
    ASSERT_TRUE(vexo::test::waitUntil([&layer]() { return layer->held() == 0; }));
    letPostedEventsArrive();
    EXPECT_FALSE(waiting.isReady()) << "its awaiter went with the worker";
    EXPECT_FALSE(behind);
    EXPECT_EQ(layer->uiThreadCalls(), 0);
}

QCoro::Task<> sleepAndMark(QObject* context, bool& woke) {
    QCoro::Task<> sleeping = sleepFor(0, context);
    co_await std::move(sleeping);
    woke = true;
}

TEST(SleepForTest, ASleeperWhoseContextIsDeletedNeverWakes) {
    auto context = std::make_unique<QObject>();
    bool woke = false;
    QCoro::Task<> sleeper = sleepAndMark(context.get(), woke);
    context.reset();
    letPostedEventsArrive();
    EXPECT_FALSE(woke);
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

// A full disk reads as the program's German text naming the folder, not as SQLite's "database or disk is
// full"; a page limit stands in for the full disk on a real file.
TEST(SqliteWorkerTest, AFullDatabaseSaysSoInGermanNamingItsFolder) {
    vexo::test::TempPaths temp;
    SqliteWorker worker("test");
    runSync(worker.open(temp.root() + "/voll.db"));
    auto fill = [](QSqlDatabase& db) {
        execSql(db, "CREATE TABLE t (v BLOB)");
        execSql(db, "PRAGMA max_page_count = 4");
        execSql(db, "INSERT INTO t VALUES (randomblob(100000))");
    };
    try {
        runSync(worker.runDb(fill));
        ADD_FAILURE() << "the insert went through";
    } catch (const SqlError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Kein Speicherplatz mehr frei im Ordner '" + temp.root() +
                                                   "'. Bitte Platz schaffen und erneut versuchen.");
    }
}

TEST(WriteRefusalTest, FullAndReadOnlyReadTheSameForFilesAndDatabases) {
    const QString full = "Kein Speicherplatz mehr frei im Ordner '/praxis/eingang'. Bitte Platz schaffen und "
                         "erneut versuchen.";
    const QString readOnly =
        "Der Ordner '/praxis/eingang' ist schreibgeschützt oder für diesen Benutzer nicht beschreibbar.";
    struct Case {
        int number;
        QString expected;
    };
    for (const Case& c :
         {Case{ENOSPC, full}, Case{EDQUOT, full}, Case{EROFS, readOnly}, Case{EACCES, readOnly},
          Case{EPERM, readOnly}, Case{EIO, QString()}, Case{0, QString()}})
        EXPECT_EQ(writeRefusalText("/praxis/eingang", c.number), c.expected) << c.number;
    // SQLite's result codes, primary and extended (SQLITE_READONLY_DBMOVED), and one that is no refusal.
    for (const Case& c : {Case{13, full}, Case{8, readOnly}, Case{3, readOnly}, Case{1032, readOnly},
                          Case{5, QString()}, Case{1, QString()}})
        EXPECT_EQ(sqliteRefusalText("/praxis/eingang/vexooffice_patients.db", c.number), c.expected)
            << c.number;
}

} // namespace
