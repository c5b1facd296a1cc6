#pragma once

#include <QString>

#include <memory>

#include "core/log_sink.h"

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

    Logger(QString module, std::shared_ptr<LogSink> sink)
        : m_module(std::move(module))
        , m_sink(std::move(sink)) {}

    const QString& module() const { return m_module; }
    // The same sink under another module's name.
    Logger forModule(QString module) const { return Logger(std::move(module), m_sink); }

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
        if (const std::optional<QString> line = m_sink->passRefusal(m_module, text))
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
};

} // namespace vexo::core
