#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/repeat_filter.h"

namespace vexo::core {

// Refusals of something from outside (bad requests, wrong signatures, files that can't be read) come in
// floods when a peer misbehaves: identical ones are one line per interval with a count. One per log,
// shared by every logger writing to it and safe to use from the workers.
class RefusalFilter {
public:
    explicit RefusalFilter(std::shared_ptr<const platform::Clock> clock,
                           std::chrono::milliseconds interval = platform::RepeatFilter::kDefaultInterval)
        : m_filter(std::move(clock), interval) {}

    // The line to write now for the module, or none when it is only counted.
    std::optional<QString> pass(const QString& module, const QString& line) {
        const QString key = module + QLatin1Char('\n') + line;
        std::optional<QString> passed;
        {
            const std::lock_guard lock(m_mutex);
            passed = m_filter.pass(key);
        }
        if (!passed)
            return std::nullopt;
        return passed->mid(module.size() + 1);
    }

private:
    std::mutex m_mutex;
    platform::RepeatFilter m_filter;
};

} // namespace vexo::core
