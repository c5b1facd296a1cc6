/*
 * Accepts connections from later starts of the program on the loopback address and turns the first
 * line of each into a call on StartupState, a request to come to the front, or a refusal. accept()
 * checks the owner, makes room and enters the socket in m_open; serve() then collects bytes until
 * a line end, the peer's close or the time limit. handleFirstLine() takes the socket out of m_open
 * and acts on the text. m_open therefore lists connections whose line is still awaited, which is
 * what the cap counts.
 */
#include "startup/single_instance_server.h"

#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include "core/logger.h"
#include "startup/single_instance_client.h"
#include "startup/startup_state.h"

namespace vexo::startup {

namespace {

constexpr char kFhirPrefix[] = "OPEN_T2MED_FHIR:";
constexpr int kMaxLineBytes = 64 * 1024; // a link is a few hundred bytes; anything longer is no request

// Index of the first line end (CR or LF), or -1.
qsizetype lineEnd(const QByteArray& data) {
    // For "FOCUS\r\n" this returns 5; the LF is then ignored with the other bytes behind the line
    // end.
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data.at(i) == '\n' || data.at(i) == '\r')
            return i;
    }
    return -1;
}

} // namespace

SingleInstanceServer::SingleInstanceServer(StartupState& state, std::function<void()> scheduleBringToFront,
                                           std::shared_ptr<const platform::Clock> clock, core::Logger log,
                                           QObject* parent)
    : SingleInstanceServer(state, std::move(scheduleBringToFront), std::move(clock), std::move(log),
                           Options{}, parent) {}

// m_repeats reads m_options.repeatInterval, because options has been moved from by then; m_options
// must stay declared before m_repeats in the class, as members are initialised in declaration
// order.
SingleInstanceServer::SingleInstanceServer(StartupState& state, std::function<void()> scheduleBringToFront,
                                           std::shared_ptr<const platform::Clock> clock, core::Logger log,
                                           Options options, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_scheduleBringToFront(std::move(scheduleBringToFront))
    , m_options(std::move(options))
    , m_log(std::move(log))
    , m_peerOwner([this](const QTcpSocket& socket) {
        return m_peerOwners.ownerOf(socket.peerAddress(), socket.peerPort(), socket.localAddress(),
                                    socket.localPort());
    })
    , m_repeats(std::move(clock), m_options.repeatInterval) {
    connect(&m_server, &QTcpServer::newConnection, this, &SingleInstanceServer::accept);
}

bool SingleInstanceServer::listen(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

bool SingleInstanceServer::isOwnUsers(const QTcpSocket& socket) const {
    const std::optional<unsigned> owner = m_peerOwner(socket);
    return owner && *owner == platform::currentUid();
}

int SingleInstanceServer::openConnections() const {
    int n = 0;
    for (const auto& socket : m_open)
        n += socket ? 1 : 0;
    return n;
}

void SingleInstanceServer::warn(const QString& message) {
    if (const std::optional<QString> line = m_repeats.pass(message))
        m_log.warn(*line);
}

void SingleInstanceServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // Checked before makeRoom(), so that a foreign user's connections never push out a waiting
        // one of our own.
        if (!isOwnUsers(*socket)) {
            warn(QStringLiteral("IPC-Verbindung eines fremden Benutzers abgewiesen."));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The socket must be in m_open before serve() runs: serve() may handle a line that has
        // already arrived and take the socket out again, and an entry added afterwards would stay
        // and count towards the cap.
        makeRoom();
        m_open.append(socket);
        serve(socket);
    }
}

void SingleInstanceServer::makeRoom() {
    m_open.removeAll(nullptr);
    // Stops one below the cap to leave a place for the new socket: with 32 open and a cap of 32,
    // one goes and 31 stay. The test for an empty list guards takeFirst() when the cap is 0 or
    // less.
    while (!m_open.isEmpty() && m_open.size() >= m_options.maxConnections) {
        QTcpSocket* oldest = m_open.takeFirst();
        oldest->abort();
        oldest->deleteLater();
        warn(QStringLiteral("IPC: zu viele offene Verbindungen, die älteste wartende wurde getrennt."));
    }
}

void SingleInstanceServer::serve(QTcpSocket* socket) {
    // Shared, because the copies of consume and the timer must work on the same bytes and flag.
    auto buffer = std::make_shared<QByteArray>();
    auto handled = std::make_shared<bool>(false);
    // Reads up to the first line end; bytes after it (further lines) are ignored.
    auto consume = [this, socket, buffer, handled](bool atEnd) {
        if (*handled) {
            socket->readAll();
            return;
        }
        buffer->append(socket->readAll());
        // A line of 65536 bytes still passes, one of 65537 is refused. Without a line end the
        // whole buffer counts, so it can't grow on while the sender leaves the end out.
        qsizetype end = lineEnd(*buffer);
        // Too long whether it is still coming or arrived whole in one read.
        if ((end < 0 ? buffer->size() : end) > kMaxLineBytes) {
            *handled = true;
            refuse(socket, QStringLiteral("Zeile zu lang"));
            return;
        }
        if (end < 0 && atEnd && !buffer->isEmpty())
            end = buffer->size(); // the last line may come without a line end
        if (end < 0)
            return;
        *handled = true;
        // handled is set before this call, because closing the socket in there can emit
        // disconnected and run consume again; the request would then be carried out twice.
        handleFirstLine(socket, buffer->left(end));
    };
    connect(socket, &QTcpSocket::readyRead, this, [consume]() { consume(false); });
    connect(socket, &QTcpSocket::disconnected, this, [socket, consume]() {
        consume(true);
        socket->deleteLater();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // a normal end of the conversation
        connectionError(socket, socket->errorString());
    });
    // A connection that has not sent its line in time is no request.
    QTimer::singleShot(m_options.lineTimeoutMs, socket, [this, socket, handled]() {
        if (!*handled) {
            *handled = true;
            connectionError(socket, QStringLiteral("keine Anfrage innerhalb der Frist"));
        }
    });
    // Data that arrived before the connects above may already have been signalled and might bring
    // no further readyRead.
    if (socket->bytesAvailable() > 0)
        consume(false);
}

void SingleInstanceServer::handleFirstLine(QTcpSocket* socket, const QByteArray& rawLine) {
    m_open.removeAll(socket);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(rawLine);
    if (decoder.hasError()) {
        refuse(socket, QStringLiteral("ungültige UTF-8-Daten"));
        return;
    }
    const QString line = decoded.trimmed();
    if (line.startsWith(QLatin1String(kFhirPrefix))) {
        // sizeof counts the closing NUL, so 17 - 1 = 16 characters of prefix are cut off.
        const QByteArray payload = line.mid(int(sizeof(kFhirPrefix) - 1)).toLatin1();
        const auto bytes = QByteArray::fromBase64Encoding(
            payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        QStringDecoder linkDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString link = bytes ? linkDecoder(*bytes) : QString();
        // The link carries a bearer token: neither it nor its payload goes into the log.
        if (!bytes || linkDecoder.hasError() || payload.isEmpty()) {
            // An empty payload decodes without an error to an empty link, hence its own test; it
            // is reported as an encoding fault.
            const QString reason = !bytes || payload.isEmpty()
                                       ? QStringLiteral("ungültige Base64url-Kodierung")
                                       : QStringLiteral("ungültige UTF-8-Daten");
            warn(QStringLiteral("Ungültiger T2med-FHIR-Deep-Link: ") + reason);
            socket->write(QByteArray(kRefusedLine) + reason.toUtf8() + '\n');
            socket->disconnectFromHost();
            return;
        }
        m_log.note(QStringLiteral("T2med-FHIR-Aufruf per IPC empfangen."));
        m_state.dispatchFhirDeepLink(link);
        m_scheduleBringToFront();
        socket->disconnectFromHost();
        return;
    }
    if (line == QLatin1String("WAKEUP_GDT")) {
        // From here on the connection belongs to the forms module, which answers and closes it.
        socket->disconnect(this);
        // The call above removed the handlers set in serve(), deleteLater on disconnect included,
        // so StartupState sets up its own. The line timer still runs but finds handled set and
        // does nothing.
        socket->setParent(nullptr);
        m_state.acceptGdtRequest(socket);
        m_scheduleBringToFront();
        return;
    }
    if (line == QLatin1String("FOCUS")) {
        socket->disconnectFromHost();
        m_scheduleBringToFront();
        return;
    }
    socket->disconnectFromHost();
}

void SingleInstanceServer::refuse(QTcpSocket* socket, const QString& reason) {
    m_open.removeAll(socket);
    warn(QStringLiteral("IPC-Verbindungsfehler: ") + reason);
    socket->write(QByteArray(kRefusedLine) + reason.toUtf8() + '\n');
    // Closed only when the client has gone: closing while its line still arrives would reset the
    // connection, and the client could lose the answer. What it still sends is read and dropped.
    QTimer::singleShot(m_options.lineTimeoutMs, socket, [socket]() {
        socket->abort();
        socket->deleteLater();
    });
}

// Unlike refuse(), ends the connection at once and sends no answer. abort() can run the
// disconnected handler, which calls deleteLater() as well; Qt deletes the object just once.
void SingleInstanceServer::connectionError(QTcpSocket* socket, const QString& error) {
    m_open.removeAll(socket);
    warn(QStringLiteral("IPC-Verbindungsfehler: ") + error);
    socket->abort();
    socket->deleteLater();
}

} // namespace vexo::startup
