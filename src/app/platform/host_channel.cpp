/*
 * Forwards each call straight to the handler the receiving side installed.
 */
#include "platform/host_channel.h"

namespace vexo::platform {

QCoro::Task<QVariant> MethodChannel::invokeHost(QString method, QVariant argument) {
    // Thrown inside a coroutine, so the caller meets it on awaiting the task.
    if (!m_hostHandler)
        throw StateError(QStringLiteral("Kanal %1 hat keine Gegenseite im Programm").arg(m_name));
    co_return m_hostHandler(method, argument);
}

void MethodChannel::invokeLogic(const QString& method, const QVariant& argument) {
    if (m_logicHandler)
        m_logicHandler(method, argument);
}

} // namespace vexo::platform
