#pragma once

#include <QString>

namespace vexo::core {

// Where log lines go: the database log in the program, a recording in tests.
class LogSink {
public:
    virtual ~LogSink() = default;
    // author is the stored user column: a level word or the signed-in user's name.
    virtual void write(const QString& module, const QString& author, const QString& message) = 0;
};

} // namespace vexo::core
