#pragma once

#include <memory>

#include "core/log_sink.h"

namespace vexo::core {

// Lines for whichever log database is open as the program's log (AppLogger::init); dropped while none
// is. For the loggers made without a sink.
class DatabaseLogSink {
public:
    static std::shared_ptr<LogSink> shared();
};

} // namespace vexo::core
