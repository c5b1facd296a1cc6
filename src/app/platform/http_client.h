#pragma once

#include <QNetworkAccessManager>

#include <memory>

class QObject;

namespace vexo::platform {

// The one way the program makes its HTTP client (Qt's QNetworkAccessManager), so that what every
// client should share (proxy, redirects, time limits) is decided in one place. Today each client has
// Qt's defaults; a user that needs otherwise (the tablet pairing turns the proxy off) says so itself.

// A client for the requests of a long-lived owner, deleted with parent.
QNetworkAccessManager* makeHttpClient(QObject* parent);
// A client for one exchange, held by the caller's scope.
std::unique_ptr<QNetworkAccessManager> makeHttpClient();

} // namespace vexo::platform
