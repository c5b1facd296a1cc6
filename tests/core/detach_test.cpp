/*
 * Checks that detach takes over a task nobody awaits and writes the exception it ends with to the
 * given logger. The tasks pause on a OneShot gate, so a test can look at the log before and after
 * the failure. Two loggers with different module names share one recording sink, which shows
 * whether a line lands under the right module.
 */
#include <QCoro/QCoroSignal>

#include <functional>
#include <stdexcept>

#include "core/detach.h"
#include "platform/app_error.h"
#include "platform/one_shot.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::core {
namespace {

using platform::OneShot;

// Waits for the gate, then does what it is told (throw or not).
QCoro::Task<> waitThen(OneShot& gate, std::function<void()> then) {
    // The gate is held by reference and must outlive the task, while the callback is a by-value
    // parameter and lives in the coroutine frame.
    co_await qCoro(&gate, &OneShot::fired);
    then();
}

QCoro::Task<int> answerWhenOpened(OneShot& gate, bool& done) {
    co_await qCoro(&gate, &OneShot::fired);
    // Set after the pause, so the flag tells a resumed task from one that is still waiting.
    done = true;
    co_return 42;
}

QCoro::Task<> passThrough(OneShot& gate) {
    co_await qCoro(&gate, &OneShot::fired);
}

class DetachTest : public ::testing::Test {
protected:
    QStringList logLines(const QString& module = {}) const { return m_sink->lines(module); }

    // Opens the gate and lets the task waiting there run to its end: a second waiter, queued behind
    // it, resumes only after it.
    static void open(OneShot& gate) {
        // The call runs up to its co_await at once and queues behind the tasks already waiting. So
        // open must come after detach: a task that starts waiting later would stand behind this
        // one.
        QCoro::Task<> behind = passThrough(gate);
        gate.fire();
        test::runSync(std::move(behind));
    }

    // Declared before the loggers because members are initialised in this order and both loggers
    // are built from it.
    std::shared_ptr<test::RecordingLogSink> m_sink = std::make_shared<test::RecordingLogSink>();
    const Logger m_docs{QStringLiteral("VexoDocs"), m_sink};
    const Logger m_main{QStringLiteral("Main"), m_sink};
};

struct FailureCase {
    const char* name;
    std::function<void()> fail;
    QString logged;
};

TEST_F(DetachTest, FailureOfATaskNobodyAwaitsIsLoggedOnceUnderItsModule) {
    // One case for each way of catching: an application error, another std::exception, and a
    // thrown int, which has no text and gets a fixed one.
    const QList<FailureCase> cases{
        {"app error", [] { throw platform::StorageError(QStringLiteral("GDT-Ordner fehlt")); },
         "ERROR|Hintergrundaufgabe fehlgeschlagen: GDT-Ordner fehlt"},
        {"library error", [] { throw std::out_of_range("Index außerhalb"); },
         "ERROR|Hintergrundaufgabe fehlgeschlagen: Index außerhalb"},
        {"anything else", [] { throw 42; }, "ERROR|Hintergrundaufgabe fehlgeschlagen: unbekannter Fehler"},
    };
    for (const FailureCase& c : cases) {
        m_sink->clear();
        OneShot gate;
        detach(waitThen(gate, c.fail), m_docs);
        EXPECT_TRUE(logLines(QStringLiteral("VexoDocs")).isEmpty()) << c.name << ": logged before it failed";
        open(gate);
        // Comparing the whole list also catches a second line for the same failure.
        EXPECT_EQ(logLines(QStringLiteral("VexoDocs")), QStringList{c.logged}) << c.name;
    }
    EXPECT_EQ(logLines(QStringLiteral("Main")), QStringList()) << "logged under another module";
}

TEST_F(DetachTest, TaskThatFailsBeforeItsFirstPauseIsLoggedToo) {
    auto failsAtOnce = []() -> QCoro::Task<> {
        throw platform::ConfigurationError(QStringLiteral("Einstellungen unlesbar"));
        // Not reached, but it makes the lambda a coroutine, so the exception is stored in the task
        // instead of flying out of the call. The task has therefore already failed when detach
        // receives it.
        co_return;
    };
    detach(failsAtOnce(), m_main);
    EXPECT_EQ(logLines(QStringLiteral("Main")),
              QStringList{"ERROR|Hintergrundaufgabe fehlgeschlagen: Einstellungen unlesbar"});
}

TEST_F(DetachTest, SucceedingTaskWritesNothing) {
    const QStringList before = logLines();
    OneShot gate;
    bool done = false;
    detach(answerWhenOpened(gate, done), m_main);
    EXPECT_FALSE(done);
    open(gate);
    EXPECT_TRUE(done);
    EXPECT_EQ(logLines(), before);
}

} // namespace
} // namespace vexo::core
