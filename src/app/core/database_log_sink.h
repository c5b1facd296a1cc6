#pragma once

#include <memory>

#include "core/app_logger.h"
#include "core/log_sink.h"

namespace vexo::core {

// The application log database (AppLogger): hands lines from workers over to the main thread, keeps
// their order and the retention. Header-only, as the launcher's small library writes through it too.
class DatabaseLogSink : public LogSink {
public:
    // The program has one log database, so every logger that is given none shares this sink.
    static std::shared_ptr<LogSink> shared() {
        static const std::shared_ptr<LogSink> sink = std::make_shared<DatabaseLogSink>();
        return sink;
    }

    void write(const QString& module, const QString& author, const QString& message) override {
        AppLogger::log(module, message, author);
    }
};

} // namespace vexo::core
