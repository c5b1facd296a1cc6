#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrlQuery>

#include "platform/coro.h"

class QTcpServer;
class QTcpSocket;

namespace vexo::platform {

struct HttpRequest {
    QByteArray method; // "GET", "POST", ...
    QByteArray target; // as sent: path and query, percent-encoded
    QString path;      // decoded path without the query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in the order received
    QByteArray body;
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    QHostAddress localAddress;
    quint16 localPort = 0;

    QByteArray header(const QByteArray& lowerCaseName) const;
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Runs once the answer has left (the connection closed after it), not when it was dropped.
    std::function<void()> afterSent;

    static HttpResponse json(int status, QByteArray body);
    static HttpResponse text(int status, const QString& body);
};

// A small HTTP/1.1 server for our loopback and local-network endpoints. One request per connection
// (the answer closes it); requests are handed to a coroutine handler that may answer later; header
// and body sizes are capped, a request must be complete within its time limit, and the number of open
// connections is capped; close() also drops the open connections.
class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;
    struct Limits {
        qsizetype maxHeaderBytes = 16 * 1024;
        // Enough for the JSON bodies our endpoints take; a use that takes documents sets its own.
        qsizetype maxBodyBytes = 1024 * 1024;
        // From the connection's start until its request is complete (slow or idle senders are dropped),
        // and again for the answer to leave.
        int requestTimeoutMs = 30 * 1000;
        // When one more arrives, the oldest connection still sending its request is dropped; when every
        // open one is being answered, the new one is.
        int maxConnections = 16;
    };

    explicit HttpServer(Handler handler, QObject* parent = nullptr);
    HttpServer(Handler handler, Limits limits, QObject* parent = nullptr);
    ~HttpServer() override;

    // Plain HTTP; port 0 picks a free one. False with errorString() when binding fails.
    bool listen(const QHostAddress& address, quint16 port);
    // HTTPS with the given certificate and key.
    bool listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls);
    void close();

    bool isListening() const;
    quint16 port() const;
    QString errorString() const;
    int openConnections() const;

Q_SIGNALS:
    // A connection ended without a request for the handler: refused (413, 431, 400), timed out, or
    // dropped for a newer one. The text names the reason, never the request's content.
    void streamError(const QString& error);

private:
    class Connection;
    struct Slot {
        QPointer<QTcpSocket> socket;
        bool handling = false; // its request is with the handler
        bool answered = false; // the handler's answer is on its way
    };
    void accept();
    bool makeRoom();
    void refuse(const std::shared_ptr<Slot>& slot, const HttpResponse& response, const QString& error);
    QCoro::Task<> respond(std::shared_ptr<Slot> slot, HttpRequest request);

    Handler m_handler;
    Limits m_limits;
    QTcpServer* m_server = nullptr;
    QString m_error;
    QList<std::shared_ptr<Slot>> m_slots; // oldest first
};

QByteArray reasonPhrase(int status);

} // namespace vexo::platform
