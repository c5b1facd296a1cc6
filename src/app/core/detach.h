#pragma once

#include <QString>

#include <exception>

#include "platform/app_error.h"
#include "platform/coro.h"

namespace vexo::core {

namespace detail {
// Logs a failure of a detached task under the module's name with level "ERROR".
void logDetachedFailure(const QString& module, const QString& text);

template <typename T> QCoro::Task<> awaitDetached(QCoro::Task<T> task, QString module) {
    QString failure;
    try {
        co_await std::move(task);
        co_return;
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    } catch (...) {
        failure = QStringLiteral("unbekannter Fehler");
    }
    logDetachedFailure(module, failure);
}
} // namespace detail

// Starts a task nobody awaits; its failure is written to the application log under the module's
// name instead of vanishing.
template <typename T> void detach(QCoro::Task<T>&& task, const QString& module) {
    detail::awaitDetached(std::move(task), module);
}

} // namespace vexo::core
