#include "platform/peer_credentials.h"

#include <QFile>
#include <QList>

#include <unistd.h>

namespace vexo::platform {

namespace {

// "0100007F:AFF3" as the kernel prints an IPv4 socket address: the address in host byte order
// (little-endian here), the port in plain hex.
QByteArray ipv4Key(const QHostAddress& address, quint16 port) {
    bool ok = false;
    const quint32 ip = address.toIPv4Address(&ok);
    if (!ok)
        return {};
    const quint32 le = ((ip & 0xFF) << 24) | ((ip & 0xFF00) << 8) | ((ip >> 8) & 0xFF00) | (ip >> 24);
    return QByteArray::number(le, 16).rightJustified(8, '0').toUpper() + ':' +
           QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

} // namespace

std::optional<unsigned> findSocketOwner(const QByteArray& table, const QHostAddress& ownAddress,
                                        quint16 ownPort, const QHostAddress& remoteAddress,
                                        quint16 remotePort) {
    const QByteArray own = ipv4Key(ownAddress, ownPort);
    const QByteArray remote = ipv4Key(remoteAddress, remotePort);
    if (own.isEmpty() || remote.isEmpty())
        return std::nullopt;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cols = lines.at(i).simplified().split(' ');
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        if (cols.size() < 8)
            continue;
        if (cols.at(1).toUpper() == own && cols.at(2).toUpper() == remote) {
            bool ok = false;
            const unsigned uid = cols.at(7).toUInt(&ok);
            if (ok)
                return uid;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> localPeerUid(const QHostAddress& peerAddress, quint16 peerPort,
                                     const QHostAddress& localAddress, quint16 localPort) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The peer's own socket is listed with the peer's address as local and ours as remote.
    return findSocketOwner(table.readAll(), peerAddress, peerPort, localAddress, localPort);
}

unsigned currentUid() {
    return static_cast<unsigned>(::getuid());
}

} // namespace vexo::platform
