#pragma once

#include <optional>

#include <QHostAddress>

namespace vexo::platform {

// The operating-system user that owns the other end of a TCP connection on this machine, found in
// the kernel's socket table; none when the socket is not found (not local, already gone).
std::optional<unsigned> localPeerUid(const QHostAddress& peerAddress, quint16 peerPort,
                                     const QHostAddress& localAddress, quint16 localPort);

// Parses one socket table in the form of /proc/net/tcp; exposed for tests.
std::optional<unsigned> findSocketOwner(const QByteArray& table, const QHostAddress& ownAddress,
                                        quint16 ownPort, const QHostAddress& remoteAddress,
                                        quint16 remotePort);

unsigned currentUid();

} // namespace vexo::platform
