#pragma once

#include <QString>

#include <exception>

#include "core/logger.h"
#include "platform/app_error.h"
#include "platform/coro.h"

namespace vexo::core {

namespace detail {
// Logs a failure of a detached task as an error of the module.
void logDetachedFailure(const Logger& log, const QString& text);

template <typename T> QCoro::Task<> awaitDetached(QCoro::Task<T> task, Logger log) {
    QString failure;
    try {
        co_await std::move(task);
        co_return;
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    } catch (...) {
        failure = QStringLiteral("unbekannter Fehler");
    }
    logDetachedFailure(log, failure);
}
} // namespace detail

// Starts a task nobody awaits; its failure is written to the module's log instead of vanishing.
template <typename T> void detach(QCoro::Task<T>&& task, const Logger& log) {
    detail::awaitDetached(std::move(task), log);
}

} // namespace vexo::core
