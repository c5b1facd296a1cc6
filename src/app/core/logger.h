#pragma once

#include <QString>

#include <memory>
#include <mutex>

#include "core/database_log_sink.h"
#include "core/log_sink.h"
#include "platform/repeat_filter.h"

namespace vexo::core {

enum class LogLevel { Info, Warn, Error };

// The word a level is stored as; the log viewer and old log files know these.
inline QString levelWord(LogLevel level) {
    switch (level) {
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warn:
        return QStringLiteral("WARN");
    case LogLevel::Error:
        break;
    }
    return QStringLiteral("ERROR");
}

// Refusals of something from outside (bad requests, wrong signatures, files that can't be read) come in
// floods when a peer misbehaves: identical ones are one line per interval with a count. Shared by every
// logger of the process and safe to use from the workers.
class RefusalFilter {
public:
    explicit RefusalFilter(
        std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>(),
        std::chrono::milliseconds interval = platform::RepeatFilter::kDefaultInterval)
        : m_clock(std::move(clock))
        , m_interval(interval)
        , m_filter(m_clock, m_interval) {}

    static std::shared_ptr<RefusalFilter> shared() {
        static const std::shared_ptr<RefusalFilter> filter = std::make_shared<RefusalFilter>();
        return filter;
    }

    // Forgets what was seen (a test's fresh start).
    void reset() {
        const std::lock_guard lock(m_mutex);
        m_filter = platform::RepeatFilter(m_clock, m_interval);
    }

    // The line to write now for the module, or none when it is only counted.
    std::optional<QString> pass(const QString& module, const QString& line) {
        const QString key = module + QLatin1Char('\n') + line;
        std::optional<QString> passed;
        {
            const std::lock_guard lock(m_mutex);
            passed = m_filter.pass(key);
        }
        if (!passed)
            return std::nullopt;
        return passed->mid(module.size() + 1);
    }

private:
    std::shared_ptr<const platform::Clock> m_clock;
    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    platform::RepeatFilter m_filter;
};

// Writes the lines of one module. A value, cheap to copy: classes that log are handed one. Header-only,
// as the launcher's small library logs too.
class Logger {
public:
    // The author stored for a line without level or user, as the log has always done.
    static constexpr const char* kSystemAuthor = "System";
    // How much of a value from outside (a sender, a caller's URL, a peer's text) a line carries.
    static constexpr qsizetype kMaxOutsideValueChars = 200;

    // A value from outside as a line carries it: cut to kMaxOutsideValueChars, with the number of
    // characters left out. Every value from outside goes into a line through here.
    static QString outside(const QString& value) {
        if (value.size() <= kMaxOutsideValueChars)
            return value;
        return value.left(kMaxOutsideValueChars) +
               QStringLiteral("… (%1 weitere Zeichen)").arg(value.size() - kMaxOutsideValueChars);
    }

    // On the application log database.
    explicit Logger(QString module)
        : Logger(std::move(module), DatabaseLogSink::shared()) {}
    Logger(QString module, std::shared_ptr<LogSink> sink,
           std::shared_ptr<RefusalFilter> refusals = RefusalFilter::shared())
        : m_module(std::move(module))
        , m_sink(std::move(sink))
        , m_refusals(std::move(refusals)) {}

    const QString& module() const { return m_module; }
    // The same sink under another module's name.
    Logger forModule(QString module) const { return Logger(std::move(module), m_sink, m_refusals); }

    // A line of the program's own, without level (stored with the author "System").
    void note(const QString& text) const {
        m_sink->write(m_module, QString::fromLatin1(kSystemAuthor), text);
    }
    void info(const QString& text) const { log(LogLevel::Info, text); }
    void warn(const QString& text) const { log(LogLevel::Warn, text); }
    void error(const QString& text) const { log(LogLevel::Error, text); }
    // A warning that something from outside was refused; identical ones within a minute are counted
    // and the next one after that carries the count.
    void refused(const QString& text) const {
        if (const std::optional<QString> line = m_refusals->pass(m_module, text))
            warn(*line);
    }
    void log(LogLevel level, const QString& text) const { m_sink->write(m_module, levelWord(level), text); }
    // A line done on behalf of the signed-in user, stored with the user's name.
    void asUser(const QString& userName, const QString& text) const {
        m_sink->write(m_module, userName, text);
    }

private:
    QString m_module;
    std::shared_ptr<LogSink> m_sink;
    std::shared_ptr<RefusalFilter> m_refusals;
};

} // namespace vexo::core
