/*
 * Builds a new list from Qt on each call, in Qt's order, and keeps nothing between calls.
 */
#include "platform/network_interfaces.h"

#include <QNetworkInterface>

namespace vexo::platform {

QList<NetworkInterfaceEntry> SystemNetworkInterfaces::list() const {
    QList<NetworkInterfaceEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        NetworkInterfaceEntry entry;
        entry.name = interface.name();
        const QList<QNetworkAddressEntry> addresses = interface.addressEntries();
        // An interface that is up but has no address still gets an entry, with an empty address
        // list.
        for (const QNetworkAddressEntry& address : addresses)
            entry.addresses << address.ip();
        entries << entry;
    }
    return entries;
}

} // namespace vexo::platform
