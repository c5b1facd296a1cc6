#pragma once

#include <QStringList>

namespace vexo::platform {
class MethodChannel;
}

namespace vexo::host {

// Links with our URL scheme that the desktop hands to the program. Until the logic asked for them
// ("takePending") they are queued in order of arrival; from then on each is pushed with "open".
class DeepLinkQueue {
public:
    explicit DeepLinkQueue(platform::MethodChannel& channel);

    void receive(const QString& url);
    bool isReady() const { return m_ready; }
    const QStringList& pending() const { return m_pending; }

private:
    platform::MethodChannel& m_channel;
    QStringList m_pending;
    bool m_ready = false;
};

} // namespace vexo::host
