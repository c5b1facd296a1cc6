/*
 * Keeps one entry per distinct line, holding the start of its interval and the count held back
 * since.
 */
#include "platform/repeat_filter.h"

namespace vexo::platform {

RepeatFilter::RepeatFilter(std::shared_ptr<const Clock> clock, std::chrono::milliseconds interval)
    : m_clock(std::move(clock))
    , m_interval(interval) {}

std::optional<QString> RepeatFilter::pass(const QString& line) {
    const QDateTime now = m_clock->now();
    const auto expired = [&](const Seen& seen) {
        return seen.since.msecsTo(now) >= m_interval.count();
    };
    const auto it = m_seen.find(line);
    if (it == m_seen.end()) {
        // Expired entries leave only when the table is full, and their counts are lost with them.
        if (m_seen.size() >= kMaxKinds)
            m_seen.removeIf([&](const auto& entry) { return expired(entry.value()); });
        if (m_seen.size() < kMaxKinds)
            m_seen.insert(line, Seen{now, 0});
        return line;
    }
    if (!expired(*it)) {
        ++it->left;
        return std::nullopt;
    }
    // With 60 s, a line at 0, 10, 20 and 60 s passes at 0, is counted twice, then passes with
    // count 2 and starts a new interval.
    const qint64 left = std::exchange(it->left, 0);
    const QDateTime since = std::exchange(it->since, now);
    if (left == 0)
        return line;
    return line + QStringLiteral(" (dazu %1 gleiche Meldungen seit %2 nicht einzeln protokolliert)")
                      .arg(left)
                      .arg(since.toString(QStringLiteral("HH:mm:ss")));
}

} // namespace vexo::platform
