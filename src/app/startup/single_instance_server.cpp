#include "startup/single_instance_server.h"

#include <QStringDecoder>
#include <QTcpSocket>

#include "core/app_logger.h"
#include "platform/peer_credentials.h"
#include "startup/startup_state.h"

namespace vexo {

namespace {

const QString kModule = QStringLiteral("Main");
const QString kWarn = QStringLiteral("WARN");
constexpr char kFhirPrefix[] = "OPEN_T2MED_FHIR:";
constexpr int kMaxLineBytes = 64 * 1024; // a link is a few hundred bytes; anything longer is no request

// Index of the first line end (CR or LF), or -1.
qsizetype lineEnd(const QByteArray& data) {
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data.at(i) == '\n' || data.at(i) == '\r')
            return i;
    }
    return -1;
}

} // namespace

SingleInstanceServer::SingleInstanceServer(StartupState& state, std::function<void()> scheduleBringToFront,
                                           QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_scheduleBringToFront(std::move(scheduleBringToFront)) {
    connect(&m_server, &QTcpServer::newConnection, this, &SingleInstanceServer::accept);
}

bool SingleInstanceServer::listen(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

bool SingleInstanceServer::isSameUserPeer(const QTcpSocket& socket) {
    const auto uid = platform::localPeerUid(socket.peerAddress(), socket.peerPort(), socket.localAddress(),
                                            socket.localPort());
    return uid && *uid == platform::currentUid();
}

void SingleInstanceServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        if (!m_peerCheck(*socket)) {
            core::AppLogger::log(kModule,
                                 QStringLiteral("IPC-Verbindung eines fremden Benutzers abgewiesen."), kWarn);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void SingleInstanceServer::serve(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    auto handled = std::make_shared<bool>(false);
    // Reads up to the first line end; bytes after it (further lines) are ignored.
    auto consume = [this, socket, buffer, handled](bool atEnd) {
        if (*handled) {
            socket->readAll();
            return;
        }
        buffer->append(socket->readAll());
        qsizetype end = lineEnd(*buffer);
        if (end < 0 && buffer->size() > kMaxLineBytes) {
            *handled = true;
            connectionError(socket, QStringLiteral("Zeile zu lang"));
            return;
        }
        if (end < 0 && atEnd && !buffer->isEmpty())
            end = buffer->size(); // the last line may come without a line end
        if (end < 0)
            return;
        *handled = true;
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
    if (socket->bytesAvailable() > 0)
        consume(false);
}

void SingleInstanceServer::handleFirstLine(QTcpSocket* socket, const QByteArray& rawLine) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(rawLine);
    if (decoder.hasError()) {
        connectionError(socket, QStringLiteral("ungültige UTF-8-Daten"));
        return;
    }
    const QString line = decoded.trimmed();
    if (line.startsWith(QLatin1String(kFhirPrefix))) {
        const QByteArray payload = line.mid(int(sizeof(kFhirPrefix) - 1)).toLatin1();
        const auto bytes = QByteArray::fromBase64Encoding(
            payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        QStringDecoder linkDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString link = bytes ? linkDecoder(*bytes) : QString();
        // The link carries a bearer token: neither it nor its payload goes into the log.
        if (!bytes || linkDecoder.hasError() || payload.isEmpty()) {
            core::AppLogger::log(kModule,
                                 QStringLiteral("Ungültiger T2med-FHIR-Deep-Link: ") +
                                     (!bytes || payload.isEmpty()
                                          ? QStringLiteral("ungültige Base64url-Kodierung")
                                          : QStringLiteral("ungültige UTF-8-Daten")),
                                 kWarn);
        } else {
            core::AppLogger::log(kModule, QStringLiteral("T2med-FHIR-Aufruf per IPC empfangen."));
            m_state.dispatchFhirDeepLink(link);
            m_scheduleBringToFront();
        }
        socket->disconnectFromHost();
        return;
    }
    if (line == QLatin1String("WAKEUP_GDT")) {
        // From here on the connection belongs to the forms module, which answers and closes it.
        socket->disconnect(this);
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

void SingleInstanceServer::connectionError(QTcpSocket* socket, const QString& error) {
    core::AppLogger::log(kModule, QStringLiteral("IPC-Verbindungsfehler: ") + error, kWarn);
    socket->abort();
    socket->deleteLater();
}

} // namespace vexo
