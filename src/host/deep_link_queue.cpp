/*
 * Holds back desktop links until the logic asks for them with "takePending", then pushes each new
 * one over the channel.
 */
#include "deep_link_queue.h"

#include <QUrl>

#include "platform/host_channel.h"

namespace vexo::host {

DeepLinkQueue::DeepLinkQueue(platform::MethodChannel& channel)
    : m_channel(channel) {
    m_channel.setHostHandler([this](const QString& method, const QVariant&) -> QVariant {
        if (method != QLatin1String("takePending"))
            throw platform::NotImplementedError();
        // Set together with handing out the queue, so that no link is left behind in it.
        m_ready = true;
        return std::exchange(m_pending, {});
    });
}

void DeepLinkQueue::receive(const QString& url) {
    if (QUrl(url).scheme().toLower() != QLatin1String("vexooffice"))
        return;
    if (m_ready)
        m_channel.invokeLogic(QStringLiteral("open"), url);
    else
        m_pending.append(url);
}

} // namespace vexo::host
