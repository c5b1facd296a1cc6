#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrlQuery>

#include "platform/coro.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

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

// What the server's user decides once a request's head is complete, before its body is read.
struct HeadVerdict {
    // Sent at once; the body is not read.
    std::optional<HttpResponse> answer;
    // The largest body this request may have; the server's own limit when negative or larger.
    qsizetype maxBodyBytes = -1;
};

// A small HTTP/1.1 server for our loopback and local-network endpoints. One request per connection
// (the answer closes it); requests are handed to a coroutine handler that may answer later; header
// and body sizes are capped, a request must be complete within its time limit, the number of open
// connections (in all and per peer) and the body bytes held at once are capped; close() also drops
// the open connections.
class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;
    // Sees the request without its body (method, path, query, headers with the content length, peer).
    using HeadCheck = std::function<HeadVerdict(const HttpRequest& head)>;
    // A body keeps coming at least this fast, counted from its head once the grace has passed (and
    // never more than it declared); one that falls behind is dropped at the next check. A sender that
    // trickles a byte now and then holds no connection for the whole request time limit. The grace
    // is also a fresh connection's time to send its head before older waiting ones make room.
    struct BodyPace {
        qsizetype minBytesPerSecond = 4 * 1024;
        int graceMs = 2 * 1000;
        int checkMs = 1000;
    };
    struct Limits {
        qsizetype maxHeaderBytes = 16 * 1024;
        // Enough for the JSON bodies our endpoints take; a use that takes documents sets its own.
        qsizetype maxBodyBytes = 1024 * 1024;
        // From the connection's start until its request is complete (slow or idle senders are dropped),
        // and again for the answer to leave.
        int requestTimeoutMs = 30 * 1000;
        // When one more arrives, one that costs an outsider least goes: the oldest that has not sent its
        // whole head within the body pace's grace, one refused whose answer is leaving, the body furthest
        // behind the pace past its grace; then, of the newcomer's own peer or one that holds at least
        // two connections more than it, the oldest head still within its grace, or the body furthest below
        // the pace counted from its head. A body that has kept the pace from its head on, a request with the
        // handler and an answer leaving are never dropped: when nothing else is left, the new
        // connection is.
        int maxConnections = 16;
        // Bodies held at once across the connections, counted from their head (the declared length, or
        // the cap of a chunked one); a request beyond it is answered 503 before its body is read.
        qsizetype maxHeldBodyBytes = 16 * 1024 * 1024;
        // Open connections of one peer address; beyond it one of the peer's own makes room as above.
        int maxConnectionsPerPeer = 16;
        BodyPace bodyPace{};
    };

    explicit HttpServer(Handler handler, QObject* parent = nullptr);
    HttpServer(Handler handler, Limits limits, QObject* parent = nullptr);
    ~HttpServer() override;

    // Plain HTTP; port 0 picks a free one. False with errorString() when binding fails.
    bool listen(const QHostAddress& address, quint16 port);
    // HTTPS with the given certificate and key.
    bool listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls);
    void close();
    // Called for every request whose head is complete; without one every request is read.
    void setHeadCheck(HeadCheck check);
    // Peers that always get a place (the devices the server is there for): when every place is taken
    // and nothing else can go, such a newcomer takes the oldest place of another peer that is still
    // sending its request.
    using PeerPreference = std::function<bool(const QHostAddress& peer)>;
    void setPreferredPeers(PeerPreference preferred);

    bool isListening() const;
    quint16 port() const;
    QString errorString() const;
    int openConnections() const;

Q_SIGNALS:
    // A connection ended without a request for the handler: refused (413, 431, 400, 503), timed out,
    // or dropped for a newer one; not when the head check answered it. The text names the reason,
    // never the request's content.
    void streamError(const QString& error);

private:
    class Connection;
    class BodyHold;
    enum class Phase {
        Head,     // nothing or part of the head received
        Body,     // head accepted, body on its way
        Refused,  // answered without the handler, the answer is leaving
        Handling, // its request is with the handler
        Answered  // the handler's answer is on its way
    };
    struct Slot {
        QPointer<QTcpSocket> socket;
        QHostAddress peer;
        Phase phase = Phase::Head;
        QElapsedTimer since; // from the connection's start; from its head once its body is on its way
        qsizetype bodyReceived = 0;
        qsizetype bodyDeclared = -1; // -1 for a chunked body
    };
    struct HeadOutcome;
    void accept();
    bool makeRoom(const QHostAddress& peer);
    // Drops one connection to make room for a newcomer from the peer (among the peer's own only, or
    // among all); false when none may go.
    bool dropOne(const QHostAddress& newcomer, bool ownOnly);
    // The body bytes the pace asks of a connection by now when its first graceMs are free.
    qsizetype dueBy(const Slot& slot, int graceMs) const;
    // A body that came slower than the pace once its grace had passed.
    bool fellBehind(const Slot& slot) const;
    void drop(const std::shared_ptr<Slot>& slot, const QString& error);
    void checkBodies();
    HeadOutcome checkHead(const HttpRequest& head, std::optional<qsizetype> declaredLength);
    void refuse(const std::shared_ptr<Slot>& slot, const HttpResponse& response, const QString& error);
    QCoro::Task<> respond(std::shared_ptr<Slot> slot, HttpRequest request, std::shared_ptr<BodyHold> hold);

    Handler m_handler;
    HeadCheck m_headCheck;
    PeerPreference m_preferred;
    Limits m_limits;
    // Body bytes held by the requests under way; shared with their holds, which may outlive the server.
    std::shared_ptr<qsizetype> m_heldBodyBytes = std::make_shared<qsizetype>(0);
    QTcpServer* m_server = nullptr;
    QTimer* m_bodyCheck = nullptr;
    QString m_error;
    QList<std::shared_ptr<Slot>> m_slots; // oldest first
};

QByteArray reasonPhrase(int status);

} // namespace vexo::platform
