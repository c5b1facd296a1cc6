#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "platform/network_interfaces.h"

namespace vexo::forms::tablet {

// The PC's private IPv4 address that a tablet on the practice Wi-Fi most likely reaches: Wi-Fi
// interfaces first, then wired ones, then anything else, virtual and tunnel interfaces last; among
// equals the order the system lists them. Throws StateError "Keine lokale private IP gefunden."
// when there is no private IPv4 address at all.
QString pickLocalIpv4Address(const QList<platform::NetworkInterfaceEntry>& interfaces);

// The priority of an interface by its name: lower is preferred.
int interfacePriority(const QString& name);

// "localhost" and every address of every interface, in lower case: what counts as this computer.
QSet<QString> localAddressSet(const QList<platform::NetworkInterfaceEntry>& interfaces);

} // namespace vexo::forms::tablet
