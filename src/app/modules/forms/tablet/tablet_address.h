#pragma once

#include <QSet>
#include <QString>

namespace vexo::forms::tablet {

// A usable tablet base URL: "http://" added when no scheme is given, then an IPv4 address in dotted
// form that is not loopback, and an explicit port from 1 to 65535. Host names and IPv6 are refused.
bool isValidTabletReceiverUrl(const QString& text);

// True when the address (a base URL or host, with or without port) names this computer: localhost,
// 127.0.0.0/8, or one of localAddresses (lower case).
bool isLocalTabletAddress(const QString& address, const QSet<QString>& localAddresses);

// The host of a tablet base URL, "http://" assumed when no scheme is given; empty when none.
QString tabletHost(const QString& baseUrl);

} // namespace vexo::forms::tablet
