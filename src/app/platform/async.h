#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "platform/one_shot.h"

class QAbstractSocket;
class QHostAddress;

namespace vexo::platform {

// Suspends the calling coroutine for the given time without blocking the event loop. With a
// context, a coroutine whose context is deleted meanwhile never resumes (its frame is let go
// without running further): the owner of a member coroutine passes itself.
QCoro::Task<> sleepFor(std::chrono::milliseconds ms, QObject* context = nullptr);
inline QCoro::Task<> sleepFor(int ms, QObject* context = nullptr) {
    return sleepFor(std::chrono::milliseconds(ms), context);
}

// Completes when the socket has data, was closed, reported an error, or the time ran out.
QCoro::Task<> waitForSocketActivity(QAbstractSocket& socket, int timeoutMs);
// Connects within the time limit; false when refused, failed or too slow (the socket is then left as is).
QCoro::Task<bool> connectWithin(QAbstractSocket& socket, const QHostAddress& host, quint16 port,
                                int timeoutMs);

namespace detail {
template <typename T> struct SyncState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
};

template <typename T> QCoro::Task<> drive(QCoro::Task<T>& task, SyncState<T>& state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state.value.emplace(true);
        } else {
            state.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state.error = std::current_exception();
    }
    state.done = true;
    state.loop.quit();
}
} // namespace detail

// Runs a task to its end from synchronous code (a nested event loop); for entry points and tests.
// Unlike QCoro::waitFor it also returns for a task that finished before the loop started.
template <typename T> T runSync(QCoro::Task<T>&& task) {
    detail::SyncState<T> state;
    QCoro::Task<> driver = detail::drive(task, state);
    if (!state.done)
        state.loop.exec();
    if (state.error)
        std::rethrow_exception(state.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state.value);
}

// One thread of its own that runs jobs one after the other, in the order they were posted.
// Blocking libraries (SQLite on network shares, PostgreSQL, IMAP) run here; callers co_await the
// result, which resumes them on the thread they awaited from. Exceptions travel back to the caller.
//
// An awaiting coroutine never outlives what it works on: its resumption is bound to a context
// object (by default the worker itself, for the owner whose member the worker is), and once the
// context is deleted the coroutine is never resumed; the job itself still runs to its end with what
// it captured. Deleting the worker lets its queued jobs finish first, so a job bound to another
// context still resumes its awaiter with the result.
//
// At the program's end finishAll gives every worker a bounded time to run its queue empty; a worker
// still waiting then (in a network share that does not answer) is let go: nothing more of its queue
// runs, and deleting it no longer waits for its thread, which is left to the end of the process.
class WorkerThread : public QObject {
public:
    explicit WorkerThread(const QString& name, QObject* parent = nullptr);
    ~WorkerThread() override;

    // Waits until the deadline for every worker's queued jobs to end, and returns the names of the
    // workers that did not get there, which are let go.
    static QStringList finishAll(QDeadlineTimer deadline);

    // Queues fn without waiting for it (log writes and other fire-and-forget work).
    void post(std::function<void()> fn);

    template <typename F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F>> {
        return run(this, std::move(fn));
    }

    // As run(fn), with the awaiting coroutine bound to context (which lives on the calling thread):
    // for workers shared by several owners.
    template <typename F> auto run(QObject* context, F fn) -> QCoro::Task<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto state = std::make_shared<JobState<R>>();
        // A child of the context: deleted with it, so its signal and the resumption never come.
        auto* done = new OneShot(context);
        post([state, fn = std::move(fn), fire = done->remoteFire()]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                } else {
                    state->value.emplace(fn());
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            fire();
        });
        co_await qCoro(done, &OneShot::fired);
        done->deleteLater();
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*state->value);
    }

protected:
    // Lets the jobs already queued run, then ends the thread. Subclasses call it from their own
    // destructor after queueing their clean-up job; later calls do nothing.
    void stop();

private:
    template <typename R> struct JobState {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr error;
    };

    // Owned until the worker is let go; a thread that still runs is then left to the process's end.
    std::unique_ptr<QThread> m_thread;
    QObject* m_runner = nullptr; // lives in m_thread
    // Shared with the queued jobs, which find out here that they no longer run.
    const std::shared_ptr<std::atomic<bool>> m_letGo;
};

} // namespace vexo::platform
