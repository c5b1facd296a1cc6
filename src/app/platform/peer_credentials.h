#pragma once

#include <optional>

#include <QHostAddress>

namespace vexo::platform {

// Finds the operating-system user that owns the other end of a TCP connection on this machine. The
// kernel is asked over one netlink socket opened at construction, so a listener that runs short of
// descriptors (a flood of connections) can still tell its own user's connections from others'.
class PeerOwnerLookup {
public:
    PeerOwnerLookup();
    ~PeerOwnerLookup();
    PeerOwnerLookup(const PeerOwnerLookup&) = delete;
    PeerOwnerLookup& operator=(const PeerOwnerLookup&) = delete;

    // None when the socket is not found (not local, already gone) or nobody can be asked.
    std::optional<unsigned> ownerOf(const QHostAddress& peerAddress, quint16 peerPort,
                                    const QHostAddress& localAddress, quint16 localPort) const;

private:
    int m_netlink = -1; // -1: sock_diag is not available; the socket table in /proc is read instead
    mutable unsigned m_sequence = 0;
};

// Parses one socket table in the form of /proc/net/tcp; exposed for tests.
std::optional<unsigned> findSocketOwner(const QByteArray& table, const QHostAddress& ownAddress,
                                        quint16 ownPort, const QHostAddress& remoteAddress,
                                        quint16 remotePort);

unsigned currentUid();

} // namespace vexo::platform
