#pragma once

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include "platform/network_interfaces.h"

namespace vexo::forms::tablet_test {

// A port that was free a moment ago (the callback server is configured by port number).
inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

inline nlohmann::ordered_json readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    return nlohmann::ordered_json::parse(f.readAll().toStdString(), nullptr, false);
}

// An interface list handed in by the test.
class FixedInterfaces final : public platform::NetworkInterfaces {
public:
    QList<platform::NetworkInterfaceEntry> entries;
    QList<platform::NetworkInterfaceEntry> list() const override { return entries; }
};

} // namespace vexo::forms::tablet_test
