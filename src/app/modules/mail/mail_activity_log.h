#pragma once

#include <memory>

#include <QObject>
#include <QStringList>

#include "core/logger.h"

namespace vexo::platform {
class Clock;
}

namespace vexo::mail {

// The module's short log shown on the inbox screen: each line is kept here (the newest kMaxLines),
// stamped with the module's clock, and written to the module's log, as the user's when one is given.
class MailActivityLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 50;

    MailActivityLog(core::Logger log, std::shared_ptr<const platform::Clock> clock,
                    QObject* parent = nullptr);

    void note(const QString& message, const QString& user = QString());
    void error(const QString& message);
    const QStringList& lines() const { return m_lines; }
    // The module's log itself, for lines the screen's panel does not show.
    const core::Logger& logger() const { return m_log; }

Q_SIGNALS:
    void changed();

private:
    void remember(const QString& message);

    core::Logger m_log;
    std::shared_ptr<const platform::Clock> m_clock;
    QStringList m_lines{QStringLiteral("Modul bereit.")};
};

} // namespace vexo::mail
