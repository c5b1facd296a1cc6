#pragma once

#include <QDateTime>

namespace vexo::platform {

// Source of the current time; every time stamp the program writes comes from here so tests can fix it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// A clock that stands still until moved; for tests and for replaying a fixed moment.
class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime t)
        : m_now(std::move(t)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& t) { m_now = t; }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now;
};

} // namespace vexo::platform
