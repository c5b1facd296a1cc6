#pragma once

#include <QMutex>
#include <QStringList>

#include <memory>

#include "core/log_sink.h"
#include "core/logger.h"
#include "platform/clock.h"

namespace vexo::test {

// Keeps every line written to it, for tests that check what a part logs without the log database.
class RecordingLogSink : public core::LogSink {
public:
    // clock: when identical refusals count as repeats.
    explicit RecordingLogSink(
        std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>(),
        std::chrono::milliseconds refusalInterval = platform::RepeatFilter::kDefaultInterval)
        : LogSink(std::move(clock), refusalInterval) {}

    void write(const QString& module, const QString& author, const QString& message) override {
        QMutexLocker lock(&m_mutex);
        m_lines.append({module, author + QLatin1Char('|') + message});
    }

    // The lines of one module (all when empty), oldest first, as "user|message" like
    // LoggedTest::logLines.
    QStringList lines(const QString& module = {}) const {
        QMutexLocker lock(&m_mutex);
        QStringList out;
        for (const auto& [lineModule, line] : m_lines) {
            if (module.isEmpty() || lineModule == module)
                out << line;
        }
        return out;
    }

    void clear() {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<std::pair<QString, QString>> m_lines;
};

// A logger of the module writing into a fresh recording.
inline std::pair<core::Logger, std::shared_ptr<RecordingLogSink>> recordingLogger(const QString& module) {
    auto sink = std::make_shared<RecordingLogSink>();
    return {core::Logger(module, sink), sink};
}

} // namespace vexo::test
