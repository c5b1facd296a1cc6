#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QString>

#include "platform/clock.h"

namespace vexo::platform {

// Keeps a flood of identical log lines (refused connections, rejected calls) out of the log: the
// first of a kind is logged, identical ones within the interval after it are only counted, and the
// first one after the interval is logged with that count. Lines of different kinds pass on their own.
class RepeatFilter {
public:
    static constexpr std::chrono::seconds kDefaultInterval{60};
    // Kinds remembered at a time; more are let through uncounted rather than kept without bound.
    static constexpr qsizetype kMaxKinds = 256;

    explicit RepeatFilter(std::shared_ptr<const Clock> clock,
                          std::chrono::milliseconds interval = kDefaultInterval);

    // The line to log now, or none when it is only counted.
    std::optional<QString> pass(const QString& line);

private:
    struct Seen {
        QDateTime since;
        qint64 left = 0;
    };
    std::shared_ptr<const Clock> m_clock;
    std::chrono::milliseconds m_interval;
    QHash<QString, Seen> m_seen;
};

} // namespace vexo::platform
