#pragma once

#include <QDateTime>

#include <utility>

#include "platform/clock.h"

namespace vexo::test {

// A clock that stands still until moved, so every time stamp a test reads is known beforehand.
class FixedClock final : public platform::Clock {
public:
    explicit FixedClock(QDateTime t)
        : m_now(std::move(t)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& t) { m_now = t; }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now;
};

} // namespace vexo::test
