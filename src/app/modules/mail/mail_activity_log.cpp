/*
 * Turns each message into a stamped line in a bounded list and an entry in the log. note() and
 * error() store the line before they log and signal, so a listener to changed() already finds it
 * in lines().
 */
#include "modules/mail/mail_activity_log.h"

#include <QDateTime>

#include "platform/clock.h"

namespace vexo::mail {

MailActivityLog::MailActivityLog(core::Logger log, std::shared_ptr<const platform::Clock> clock,
                                 QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_clock(std::move(clock)) {
    Q_ASSERT(m_clock);
}

void MailActivityLog::note(const QString& message, const QString& user) {
    remember(message);
    if (user.isEmpty())
        m_log.note(message);
    else
        m_log.asUser(user, message);
    Q_EMIT changed();
}

void MailActivityLog::error(const QString& message) {
    remember(message);
    m_log.error(message);
    Q_EMIT changed();
}

void MailActivityLog::remember(const QString& message) {
    m_lines.append(QStringLiteral("[") + m_clock->now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QStringLiteral("] ") + message);
    // The line the list starts with counts too: the 50th message makes 51 lines and drops it.
    while (m_lines.size() > kMaxLines)
        m_lines.removeFirst();
}

} // namespace vexo::mail
