#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace vexo::platform {

// One network interface of the computer with its addresses, in the order the system lists them.
struct NetworkInterfaceEntry {
    QString name;
    QList<QHostAddress> addresses;
};

// The computer's network interfaces; tests hand in their own list.
class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;
    virtual QList<NetworkInterfaceEntry> list() const = 0;
};

// The system's interfaces that are up (QNetworkInterface).
class SystemNetworkInterfaces final : public NetworkInterfaces {
public:
    QList<NetworkInterfaceEntry> list() const override;
};

} // namespace vexo::platform
