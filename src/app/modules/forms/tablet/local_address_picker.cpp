/*
 * Picks the address under which a device in the local network can reach this computer, and lists
 * the names by which the computer knows itself. The choice ranks interfaces by name alone and
 * takes the first private IPv4 address of the best rank.
 */
#include "modules/forms/tablet/local_address_picker.h"

#include <algorithm>

#include "platform/app_error.h"

namespace vexo::forms::tablet {

namespace {

bool isPrivateIpv4(const QHostAddress& address) {
    bool ok = false;
    // The conversion also succeeds for an IPv6 address that wraps an IPv4 one, so the protocol is
    // checked as well.
    const quint32 ip = address.toIPv4Address(&ok);
    if (!ok || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const int first = int(ip >> 24);
    const int second = int((ip >> 16) & 0xFF);
    return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

} // namespace

// Lower is better, and the order of the tests matters. "vEthernet (WSL)" must meet the virtual
// names before "ethernet", and "wlan0" must meet Wi-Fi before "lan". So en0 gives 0, en5 gives 1,
// docker0 gives 100 and an unknown ppp0 gives 5.
int interfacePriority(const QString& interfaceName) {
    const QString name = interfaceName.toLower();
    // Virtual machines, containers, tunnels and bridges: a tablet is never on the other side of these.
    for (const char* part : {"veth", "virtual", "wsl", "docker", "hyper", "vmware", "pseudo", "p2p"})
        if (name.contains(QLatin1String(part)))
            return 100;
    for (const char* prefix : {"awdl", "llw", "utun", "bridge", "anpi", "ap", "br-", "virbr", "docker",
                               "veth", "tun", "tap", "wg"})
        if (name.startsWith(QLatin1String(prefix)))
            return 100;
    // Wi-Fi: macOS names it en0, Windows "Wi-Fi"/"WLAN", Linux wl*.
    if (name.contains(QLatin1String("wi-fi")) || name.contains(QLatin1String("wlan")) ||
        name == QLatin1String("en0") || name.startsWith(QLatin1String("wl")))
        return 0;
    // Wired: "Ethernet"/"LAN", macOS en<n>, Linux en* (enp3s0, eno1) and eth*.
    if (name.contains(QLatin1String("ethernet")) || name.contains(QLatin1String("lan")) ||
        name.startsWith(QLatin1String("en")) || name.startsWith(QLatin1String("eth")))
        return 1;
    return 5;
}

QString pickLocalIpv4Address(const QList<platform::NetworkInterfaceEntry>& interfaces) {
    struct Candidate {
        int priority;
        QString address;
    };
    QList<Candidate> candidates;
    for (const platform::NetworkInterfaceEntry& interface : interfaces) {
        const int priority = interfacePriority(interface.name);
        for (const QHostAddress& address : interface.addresses)
            if (isPrivateIpv4(address))
                candidates.append({priority, address.toString()});
    }
    if (candidates.isEmpty())
        throw platform::StateError(QStringLiteral("Keine lokale private IP gefunden."));
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.priority < b.priority; });
    return candidates.first().address;
}

// Takes every address of each interface, IPv6 and virtual ones included. Entries are lower case,
// so a lookup must use lower case too.
QSet<QString> localAddressSet(const QList<platform::NetworkInterfaceEntry>& interfaces) {
    QSet<QString> addresses{QStringLiteral("localhost")};
    for (const platform::NetworkInterfaceEntry& interface : interfaces)
        for (const QHostAddress& address : interface.addresses)
            addresses.insert(address.toString().toLower());
    return addresses;
}

} // namespace vexo::forms::tablet
