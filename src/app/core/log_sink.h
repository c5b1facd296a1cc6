#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "core/refusal_filter.h"

namespace vexo::core {

// Where log lines go: the database log in the program, a recording in tests. Each sink counts the
// refusals written to it, so a flood is one line per interval however many loggers it comes through.
class LogSink {
public:
    virtual ~LogSink() = default;
    // author is the stored user column: a level word or the signed-in user's name.
    virtual void write(const QString& module, const QString& author, const QString& message) = 0;

    // The refusal line to write now for the module, or none when it is only counted.
    virtual std::optional<QString> passRefusal(const QString& module, const QString& line) {
        return m_refusals.pass(module, line);
    }

protected:
    explicit LogSink(std::shared_ptr<const platform::Clock> clock,
                     std::chrono::milliseconds refusalInterval = platform::RepeatFilter::kDefaultInterval)
        : m_refusals(std::move(clock), refusalInterval) {}

private:
    RefusalFilter m_refusals;
};

} // namespace vexo::core
