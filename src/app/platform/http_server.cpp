#include "platform/http_server.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>

#include <http_parser.h>

namespace vexo::platform {

QByteArray HttpRequest::header(const QByteArray& lowerCaseName) const {
    for (const auto& h : headers) {
        if (h.first == lowerCaseName)
            return h.second;
    }
    return {};
}

HttpResponse HttpResponse::json(int status, QByteArray body) {
    return HttpResponse{status, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(body), {}};
}

HttpResponse HttpResponse::text(int status, const QString& body) {
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, body.toUtf8(), {}};
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Keeps a request's body bytes counted against the server's budget until it ends.
class HttpServer::BodyHold {
public:
    BodyHold(std::shared_ptr<qsizetype> total, qsizetype bytes)
        : m_total(std::move(total))
        , m_bytes(bytes) {
        *m_total += m_bytes;
    }
    ~BodyHold() { *m_total -= m_bytes; }
    BodyHold(const BodyHold&) = delete;
    BodyHold& operator=(const BodyHold&) = delete;

private:
    std::shared_ptr<qsizetype> m_total;
    qsizetype m_bytes;
};

struct HttpServer::HeadOutcome {
    std::optional<HttpResponse> refusal;
    QString error; // reported as a stream error; empty when the head check answered
    qsizetype maxBodyBytes = 0;
    std::shared_ptr<BodyHold> hold;
};

namespace {
HttpResponse tooLarge() {
    return HttpResponse::text(413, QStringLiteral("Anfrage zu groß"));
}
const QString kTooLargeError = QStringLiteral("Anfrage zu groß (413)");
constexpr qint64 kReadPieceBytes = 64 * 1024;

// A peer that reaches an IPv6 socket with an IPv4 address counts as that address.
QHostAddress peerOf(const QTcpSocket& socket) {
    bool mapped = false;
    const QHostAddress v4(socket.peerAddress().toIPv4Address(&mapped));
    return mapped ? v4 : socket.peerAddress();
}
} // namespace

// Parses one request from the bytes of a connection; the server decides on its head.
class HttpServer::Connection {
public:
    enum class State { Head, Body, Complete, Refused };

    Connection(HttpServer& server, const QTcpSocket& socket)
        : m_server(server)
        , m_limits(server.m_limits) {
        m_request.peerAddress = socket.peerAddress();
        m_request.peerPort = socket.peerPort();
        m_request.localAddress = socket.localAddress();
        m_request.localPort = socket.localPort();
        http_parser_init(&m_parser, HTTP_REQUEST);
        m_parser.data = this;
        http_parser_settings_init(&m_settings);
        m_settings.on_url = [](http_parser* p, const char* at, size_t n) {
            return self(p)->addHeaderBytes(n) ? (self(p)->m_request.target.append(at, qsizetype(n)), 0) : 1;
        };
        m_settings.on_header_field = [](http_parser* p, const char* at, size_t n) {
            Connection* c = self(p);
            if (!c->addHeaderBytes(n))
                return 1;
            if (!c->m_inField)
                c->m_request.headers.append(QPair<QByteArray, QByteArray>());
            c->m_inField = true;
            c->m_request.headers.last().first.append(QByteArray(at, qsizetype(n)).toLower());
            return 0;
        };
        m_settings.on_header_value = [](http_parser* p, const char* at, size_t n) {
            Connection* c = self(p);
            if (!c->addHeaderBytes(n) || c->m_request.headers.isEmpty())
                return 1;
            c->m_inField = false;
            c->m_request.headers.last().second.append(at, qsizetype(n));
            return 0;
        };
        m_settings.on_headers_complete = [](http_parser* p) {
            return self(p)->headComplete(p) ? 0 : -1;
        };
        m_settings.on_body = [](http_parser* p, const char* at, size_t n) {
            Connection* c = self(p);
            if (c->m_request.body.size() + qsizetype(n) > c->m_maxBodyBytes) {
                c->refuse(tooLarge(), kTooLargeError);
                return 1;
            }
            c->m_request.body.append(at, qsizetype(n));
            return 0;
        };
        m_settings.on_message_complete = [](http_parser* p) {
            self(p)->m_state = State::Complete;
            http_parser_pause(p, 1); // one request per connection
            return 0;
        };
    }

    State feed(const QByteArray& bytes) {
        if (m_state != State::Head && m_state != State::Body)
            return m_state;
        http_parser_execute(&m_parser, &m_settings, bytes.constData(), size_t(bytes.size()));
        const auto error = HTTP_PARSER_ERRNO(&m_parser);
        if ((m_state == State::Head || m_state == State::Body) && error != HPE_OK && error != HPE_PAUSED)
            refuse(HttpResponse::text(400, QStringLiteral("Ungültige Anfrage")),
                   QStringLiteral("ungültige Anfrage (400): ") +
                       QString::fromLatin1(http_errno_name(HTTP_PARSER_ERRNO(&m_parser))));
        return m_state;
    }

    const HttpResponse& refusal() const { return m_refusal; }
    qsizetype bodyReceived() const { return m_request.body.size(); }
    // The declared length of the body, -1 when it comes in chunks.
    qsizetype declaredLength() const { return m_declaredLength; }
    const QString& refusalError() const { return m_refusalError; }
    HttpRequest takeRequest() { return std::move(m_request); }
    std::shared_ptr<BodyHold> takeHold() { return std::move(m_hold); }

private:
    static Connection* self(http_parser* p) { return static_cast<Connection*>(p->data); }
    bool addHeaderBytes(size_t n) {
        m_headerBytes += qsizetype(n);
        if (m_headerBytes > m_limits.maxHeaderBytes) {
            refuse(HttpResponse::text(431, QStringLiteral("Kopfzeilen zu groß")),
                   QStringLiteral("Kopfzeilen zu groß (431)"));
            return false;
        }
        return true;
    }

    bool headComplete(const http_parser* p) {
        m_request.method = http_method_str(http_method(p->method));
        const int q = m_request.target.indexOf('?');
        const QByteArray rawPath = q < 0 ? m_request.target : m_request.target.left(q);
        m_request.path = QUrl::fromPercentEncoding(rawPath);
        if (q >= 0)
            m_request.query = QUrlQuery(QString::fromUtf8(m_request.target.mid(q + 1)));
        std::optional<qsizetype> declared;
        if (!(p->flags & F_CHUNKED))
            declared = p->content_length == ULLONG_MAX
                           ? 0
                           : qsizetype(std::min<quint64>(p->content_length, quint64(LLONG_MAX)));
        HeadOutcome outcome = m_server.checkHead(m_request, declared);
        if (outcome.refusal) {
            refuse(*outcome.refusal, outcome.error);
            return false;
        }
        m_maxBodyBytes = outcome.maxBodyBytes;
        m_hold = std::move(outcome.hold);
        if (declared) {
            m_declaredLength = *declared;
            m_request.body.reserve(*declared);
        }
        m_state = State::Body;
        return true;
    }

    void refuse(HttpResponse response, QString error) {
        m_state = State::Refused;
        m_refusal = std::move(response);
        m_refusalError = std::move(error);
        m_request.body = QByteArray();
        m_hold.reset();
    }

    HttpServer& m_server;
    Limits m_limits;
    http_parser m_parser{};
    http_parser_settings m_settings{};
    HttpRequest m_request;
    State m_state = State::Head;
    qsizetype m_headerBytes = 0;
    qsizetype m_maxBodyBytes = 0;
    qsizetype m_declaredLength = -1;
    bool m_inField = false;
    std::shared_ptr<BodyHold> m_hold;
    HttpResponse m_refusal;
    QString m_refusalError;
};

namespace {
void writeResponse(QTcpSocket* socket, const HttpResponse& response) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    bool hasType = false;
    for (const auto& h : response.headers) {
        hasType = hasType || h.first.toLower() == "content-type";
        out += h.first + ": " + h.second + "\r\n";
    }
    if (!hasType && !response.body.isEmpty())
        out += "Content-Type: application/octet-stream\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += response.body;
    socket->write(out);
    if (response.afterSent) {
        // disconnectFromHost() closes only after the pending bytes went out.
        QObject::connect(
            socket, &QTcpSocket::disconnected, socket,
            [afterSent = response.afterSent, socket]() {
                if (socket->bytesToWrite() == 0)
                    afterSent();
            },
            Qt::SingleShotConnection);
    }
    socket->disconnectFromHost();
}
// A time limit that ends with its connection. QTimer::singleShot with the socket as context would stay
// registered for its whole interval after the socket is gone, and under load thousands of them slow
// every timer operation of the event loop down.
template <typename Fn> void startSocketTimer(QTcpSocket* socket, int ms, Fn&& fn) {
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, std::forward<Fn>(fn));
    timer->start(ms);
}

} // namespace

HttpServer::HttpServer(Handler handler, QObject* parent)
    : HttpServer(std::move(handler), Limits{}, parent) {}

HttpServer::HttpServer(Handler handler, Limits limits, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_limits(limits)
    , m_bodyCheck(new QTimer(this)) {
    m_bodyCheck->setInterval(m_limits.bodyPace.checkMs);
    connect(m_bodyCheck, &QTimer::timeout, this, &HttpServer::checkBodies);
}

HttpServer::~HttpServer() {
    close();
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) {
    close();
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::accept);
    if (!m_server->listen(address, port)) {
        m_error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    return true;
}

bool HttpServer::listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls) {
    close();
    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    m_server = server;
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::accept);
    if (!m_server->listen(address, port)) {
        m_error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    return true;
}

void HttpServer::close() {
    m_bodyCheck->stop();
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    const auto open = std::exchange(m_slots, {});
    for (const std::shared_ptr<Slot>& slot : open) {
        if (QTcpSocket* s = slot->socket) {
            s->abort();
            s->deleteLater();
        }
    }
}

bool HttpServer::isListening() const {
    return m_server && m_server->isListening();
}
quint16 HttpServer::port() const {
    return m_server ? m_server->serverPort() : 0;
}
QString HttpServer::errorString() const {
    return m_error;
}

int HttpServer::openConnections() const {
    int n = 0;
    for (const auto& slot : m_slots)
        n += slot->socket ? 1 : 0;
    return n;
}

void HttpServer::setHeadCheck(HeadCheck check) {
    m_headCheck = std::move(check);
}

void HttpServer::setPreferredPeers(PeerPreference preferred) {
    m_preferred = std::move(preferred);
}

bool HttpServer::makeRoom(const QHostAddress& peer) {
    m_slots.removeIf([](const std::shared_ptr<Slot>& slot) { return !slot->socket; });
    const auto fromPeer =
        std::count_if(m_slots.cbegin(), m_slots.cend(), [&](const auto& slot) { return slot->peer == peer; });
    if (fromPeer >= m_limits.maxConnectionsPerPeer && !dropOne(peer, true))
        return false;
    if (m_slots.size() < m_limits.maxConnections || dropOne(peer, false))
        return true;
    // Bodies that keep the pace are never dropped for an outsider; a preferred peer is no outsider.
    if (!m_preferred || !m_preferred(peer))
        return false;
    for (const std::shared_ptr<Slot>& slot : std::as_const(m_slots)) {
        if ((slot->phase == Phase::Head || slot->phase == Phase::Body) && !m_preferred(slot->peer)) {
            drop(slot,
                 QStringLiteral("zu viele offene Verbindungen, eine Anfrage wurde für ein bekanntes Gerät "
                                "getrennt"));
            return true;
        }
    }
    return false;
}

bool HttpServer::dropOne(const QHostAddress& newcomer, bool ownOnly) {
    // First what is known to cost an outsider nothing to hold: a connection that has not sent its
    // head within the grace, one refused whose answer is leaving, a body behind the pace past its
    // grace (the one furthest behind). Then, as a newcomer's place is as good as theirs, the oldest
    // head still within its grace and the body that has come slower than the pace since its head (the
    // one furthest below it); of these only the newcomer's peer's own or those of a peer that holds
    // at least two more connections, so that a few peers that keep reconnecting can't push out the
    // one connection of another. A body that has kept the pace from its head on, and a request with the
    // handler or its answer leaving, are never dropped.
    const auto heldBy = [&](const QHostAddress& peer) {
        return std::count_if(m_slots.cbegin(), m_slots.cend(),
                             [&](const std::shared_ptr<Slot>& slot) { return slot->peer == peer; });
    };
    const qsizetype newcomerHolds = heldBy(newcomer);
    const auto mine = [&](const Slot& slot) {
        return !ownOnly || slot.peer == newcomer;
    };
    const auto yields = [&](const Slot& slot) {
        // A peer gives up a place only while it keeps at least as many as the newcomer's then holds.
        return slot.peer == newcomer || heldBy(slot.peer) - 1 >= newcomerHolds + 1;
    };
    const auto oldest = [&](auto&& fits) -> std::shared_ptr<Slot> {
        for (const std::shared_ptr<Slot>& slot : std::as_const(m_slots))
            if (mine(*slot) && fits(*slot))
                return slot;
        return nullptr;
    };
    // The body that lacks the most bytes of what the given grace asks of it by now.
    const auto furthestBehind = [&](int graceMs, auto&& fits) -> std::shared_ptr<Slot> {
        std::shared_ptr<Slot> found;
        qsizetype most = 0;
        for (const std::shared_ptr<Slot>& slot : std::as_const(m_slots)) {
            if (!mine(*slot) || slot->phase != Phase::Body || !fits(*slot))
                continue;
            const qsizetype lacking = dueBy(*slot, graceMs) - slot->bodyReceived;
            if (lacking > most) {
                most = lacking;
                found = slot;
            }
        }
        return found;
    };
    const int graceMs = m_limits.bodyPace.graceMs;
    const QString waitingDropped =
        QStringLiteral("zu viele offene Verbindungen, die älteste wartende wurde getrennt");
    const QString slowestDropped =
        QStringLiteral("zu viele offene Verbindungen, die langsamste Anfrage wurde getrennt");
    if (const auto slot =
            oldest([&](const Slot& s) { return s.phase == Phase::Head && s.since.elapsed() >= graceMs; })) {
        drop(slot, waitingDropped);
        return true;
    }
    if (const auto slot = oldest([](const Slot& s) { return s.phase == Phase::Refused; })) {
        drop(slot, {});
        return true;
    }
    if (const auto slot = furthestBehind(graceMs, [](const Slot&) { return true; })) {
        drop(slot, slowestDropped);
        return true;
    }
    if (const auto slot = oldest([&](const Slot& s) { return s.phase == Phase::Head && yields(s); })) {
        drop(slot, waitingDropped);
        return true;
    }
    if (const auto slot = furthestBehind(0, yields)) {
        drop(slot, slowestDropped);
        return true;
    }
    return false;
}

qsizetype HttpServer::dueBy(const Slot& slot, int graceMs) const {
    const qint64 pacedUs = slot.since.nsecsElapsed() / 1000 - qint64(graceMs) * 1000;
    if (pacedUs <= 0)
        return 0;
    qsizetype due = qsizetype(pacedUs * qint64(m_limits.bodyPace.minBytesPerSecond) / (1000 * 1000));
    if (slot.bodyDeclared >= 0)
        due = std::min(due, slot.bodyDeclared);
    return due;
}

bool HttpServer::fellBehind(const Slot& slot) const {
    return slot.phase == Phase::Body && slot.bodyReceived < dueBy(slot, m_limits.bodyPace.graceMs);
}

void HttpServer::drop(const std::shared_ptr<Slot>& slot, const QString& error) {
    m_slots.removeOne(slot);
    if (QTcpSocket* socket = slot->socket) {
        socket->abort();
        socket->deleteLater();
    }
    if (!error.isEmpty())
        emit streamError(error);
}

void HttpServer::checkBodies() {
    bool bodies = false;
    const auto open = m_slots;
    for (const std::shared_ptr<Slot>& slot : open) {
        if (!slot->socket || slot->phase != Phase::Body)
            continue;
        if (fellBehind(*slot))
            drop(slot, QStringLiteral("Anfrage kommt zu langsam, Verbindung getrennt"));
        else
            bodies = true;
    }
    if (!bodies)
        m_bodyCheck->stop();
}

HttpServer::HeadOutcome HttpServer::checkHead(const HttpRequest& head,
                                              std::optional<qsizetype> declaredLength) {
    HeadOutcome outcome;
    HeadVerdict verdict = m_headCheck ? m_headCheck(head) : HeadVerdict{};
    if (verdict.answer) {
        outcome.refusal = std::move(verdict.answer);
        return outcome;
    }
    outcome.maxBodyBytes = verdict.maxBodyBytes < 0 ? m_limits.maxBodyBytes
                                                    : std::min(verdict.maxBodyBytes, m_limits.maxBodyBytes);
    if (declaredLength && *declaredLength > outcome.maxBodyBytes) {
        outcome.refusal = tooLarge();
        outcome.error = kTooLargeError;
        return outcome;
    }
    // A chunked body may grow up to its cap: that much is counted.
    const qsizetype held = declaredLength.value_or(outcome.maxBodyBytes);
    if (held == 0)
        return outcome;
    if (held > m_limits.maxHeldBodyBytes - *m_heldBodyBytes) {
        outcome.refusal = HttpResponse::text(503, QStringLiteral("Zu viele Anfragen gleichzeitig"));
        outcome.error = QStringLiteral("zu viele Anfragedaten gleichzeitig, Anfrage abgewiesen (503)");
        return outcome;
    }
    outcome.hold = std::make_shared<BodyHold>(m_heldBodyBytes, held);
    return outcome;
}

void HttpServer::refuse(const std::shared_ptr<Slot>& slot, const HttpResponse& response,
                        const QString& error) {
    slot->phase = Phase::Refused;
    disconnect(slot->socket, &QTcpSocket::readyRead, this, nullptr);
    writeResponse(slot->socket, response);
    if (!error.isEmpty())
        emit streamError(error);
}

void HttpServer::accept() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        socket->setParent(this);
        // Read in pieces: a head is judged before the bytes behind it are taken in, and a large body
        // comes in rounds that leave the event loop room for the others.
        socket->setReadBufferSize(kReadPieceBytes);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const QHostAddress peer = peerOf(*socket);
        if (!makeRoom(peer)) {
            socket->abort();
            socket->deleteLater();
            emit streamError(QStringLiteral("zu viele offene Verbindungen, neue Verbindung abgewiesen"));
            continue;
        }
        auto slot = std::make_shared<Slot>();
        slot->socket = socket;
        slot->peer = peer;
        slot->since.start();
        m_slots.append(slot);
        connect(socket, &QObject::destroyed, this, [this, slot]() { m_slots.removeOne(slot); });
        auto parser = std::make_shared<Connection>(*this, *socket);
        // Whatever state the connection is in when its time is up (still sending, or not reading its
        // answer), it goes; only one whose request is with the handler waits for the answer.
        startSocketTimer(socket, m_limits.requestTimeoutMs, [this, slot]() {
            if (slot->phase == Phase::Handling || slot->phase == Phase::Answered || !slot->socket)
                return;
            const bool stillSending = slot->phase == Phase::Head || slot->phase == Phase::Body;
            slot->socket->abort();
            slot->socket->deleteLater();
            if (stillSending)
                emit streamError(
                    QStringLiteral("Anfrage nicht rechtzeitig vollständig, Verbindung getrennt"));
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, slot, parser]() {
            QTcpSocket* socket = slot->socket;
            if (!socket)
                return;
            switch (parser->feed(socket->readAll())) {
            case Connection::State::Head:
                return;
            case Connection::State::Body:
                if (slot->phase == Phase::Head) {
                    slot->phase = Phase::Body;
                    slot->since.start();
                    slot->bodyDeclared = parser->declaredLength();
                    if (!m_bodyCheck->isActive())
                        m_bodyCheck->start();
                }
                slot->bodyReceived = parser->bodyReceived();
                return;
            case Connection::State::Complete:
                // Later bytes on this connection are not read: one request per connection.
                disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
                slot->phase = Phase::Handling;
                respond(slot, parser->takeRequest(), parser->takeHold());
                return;
            case Connection::State::Refused:
                refuse(slot, parser->refusal(), parser->refusalError());
                return;
            }
        });
    }
}

QCoro::Task<> HttpServer::respond(std::shared_ptr<Slot> slot, HttpRequest request,
                                  std::shared_ptr<BodyHold> hold) {
    // The server may be gone when the handler returns: nothing of it is touched after the wait.
    const int answerTimeoutMs = m_limits.requestTimeoutMs;
    HttpResponse response;
    try {
        // The handler owns the request: a body it is done with is freed at once.
        QCoro::Task<HttpResponse> handling = m_handler(std::move(request));
        response = co_await std::move(handling);
    } catch (const std::exception&) {
        response = HttpResponse::text(500, QStringLiteral("Interner Fehler"));
    }
    hold.reset();
    slot->phase = Phase::Answered;
    // The connection may have gone (client gave up, server closed) while the handler worked.
    QTcpSocket* socket = slot->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        co_return;
    writeResponse(socket, response);
    // An answer nobody reads does not hold the connection for ever.
    startSocketTimer(socket, answerTimeoutMs, [socket]() {
        socket->abort();
        socket->deleteLater();
    });
}

} // namespace vexo::platform
