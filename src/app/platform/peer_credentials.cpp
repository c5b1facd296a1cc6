#include "platform/peer_credentials.h"

#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

namespace {

// Asks the kernel for exactly one socket (sock_diag). The socket table in /proc is read whole and
// grows with every closed connection still waiting in TIME_WAIT. False when the kernel could not be
// asked; else owner holds the answer (none: no such socket).
bool askKernel(int fd, unsigned sequence, const QHostAddress& peerAddress, quint16 peerPort,
               const QHostAddress& localAddress, quint16 localPort, std::optional<unsigned>& owner) {
    bool okPeer = false;
    bool okLocal = false;
    const quint32 peer = peerAddress.toIPv4Address(&okPeer);
    const quint32 local = localAddress.toIPv4Address(&okLocal);
    if (!okPeer || !okLocal)
        return false;
    // Answers to earlier questions that were never read are dropped first.
    alignas(nlmsghdr) char buffer[8192];
    while (::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The peer's own socket: its address is the source, ours the destination.
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);
    message.request.id.idiag_src[0] = htonl(peer);
    message.request.id.idiag_dst[0] = htonl(local);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) !=
        ssize_t(sizeof(message)))
        return false;
    // The kernel answers while handling the request: the answer is there already.
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < ssize_t(sizeof(nlmsghdr)))
            return false;
        const auto* reply = reinterpret_cast<const nlmsghdr*>(buffer);
        if (reply->nlmsg_seq != sequence)
            continue;
        if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) && n >= ssize_t(reply->nlmsg_len)) {
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
            owner = diag->idiag_uid;
            return true;
        }
        if (reply->nlmsg_type == NLMSG_ERROR) {
            owner.reset(); // no such socket
            return true;
        }
        return false;
    }
}

} // namespace

PeerOwnerLookup::PeerOwnerLookup()
    : m_netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

PeerOwnerLookup::~PeerOwnerLookup() {
    if (m_netlink >= 0)
        ::close(m_netlink);
}

std::optional<unsigned> PeerOwnerLookup::ownerOf(const QHostAddress& peerAddress, quint16 peerPort,
                                                 const QHostAddress& localAddress, quint16 localPort) const {
    std::optional<unsigned> owner;
    if (m_netlink >= 0 &&
        askKernel(m_netlink, ++m_sequence, peerAddress, peerPort, localAddress, localPort, owner))
        return owner;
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
