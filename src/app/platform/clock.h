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

} // namespace vexo::platform
