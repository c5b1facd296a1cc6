#pragma once

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/coro.h"

namespace vexo::test {

// How long one runSync waits before it calls the wait hung; far beyond any step a test takes, and
// below the time limit CTest gives a whole test, so the failure names the wait instead of the binary.
inline constexpr int kRunSyncLimitMs = 120'000;

// Thrown when a task did not end in time; gtest reports it as the test's failure with its text.
class WaitGaveUp : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

template <typename T> struct RunState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

// Owns the task and the state, so a task still running after the wait gave up finishes into memory that
// is still there.
template <typename T> QCoro::Task<> driveOwned(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace(true);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

// "file:line: the source line", so a hang names the wait even where the caller gave no words.
inline std::string waitName(const char* what, const std::source_location& where) {
    std::string name = std::string(where.file_name()) + ':' + std::to_string(where.line());
    if (what)
        return name + ": " + what;
    QFile source(QString::fromLocal8Bit(where.file_name()));
    if (source.open(QIODevice::ReadOnly)) {
        for (unsigned line = 1; !source.atEnd(); ++line) {
            const QByteArray text = source.readLine();
            if (line == where.line())
                return name + ": " + text.trimmed().toStdString();
        }
    }
    return name;
}

} // namespace detail

// Runs a task to its end from a test (a nested event loop). A task that has not ended after the limit
// is a hang: the test fails with what it waited for (what, else the calling line) instead of stopping
// the whole binary until CTest kills it nameless.
template <typename T>
T runSync(QCoro::Task<T>&& task, const char* what = nullptr,
          std::source_location where = std::source_location::current()) {
    auto state = std::make_shared<detail::RunState<T>>();
    QCoro::Task<> driver = detail::driveOwned<T>(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(kRunSyncLimitMs, &loop, [&loop]() { loop.exit(1); });
        const bool hung = loop.exec() != 0 && !state->done;
        state->loop = nullptr;
        if (hung)
            throw WaitGaveUp("gave up after " + std::to_string(kRunSyncLimitMs / 1000) + " s waiting for " +
                             detail::waitName(what, where));
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace vexo::test
