/*
 * Looks up the user id that owns one end of a TCP connection in a table laid out like Linux's
 * /proc/net/tcp.
 */
#include <gtest/gtest.h>

#include "platform/peer_credentials.h"

using vexo::platform::findSocketOwner;

TEST(PeerCredentialsTest, FindsTheOwnerOfTheMatchingSocket) {
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:B063 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
        "   1: 0100007F:9C40 0100007F:B063 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
        "   2: 0100007F:B063 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 3 1\n";
    const QHostAddress lo(QHostAddress::LocalHost);
    // The client's socket 127.0.0.1:40000 -> 127.0.0.1:45155 belongs to user 1001.
    EXPECT_EQ(findSocketOwner(table, lo, 40000, lo, 45155), 1001u);
    EXPECT_EQ(findSocketOwner(table, lo, 45155, lo, 40000), 1000u);
    // Local and remote end must both match, otherwise there is no owner.
    EXPECT_EQ(findSocketOwner(table, lo, 40001, lo, 45155), std::nullopt);
    EXPECT_EQ(findSocketOwner(table, QHostAddress("::1"), 40000, lo, 45155), std::nullopt);
}
