#pragma once

#include <functional>

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

namespace vexo {

class StartupState;

// The primary instance's listener for later starts of the program: one line per connection on the
// loopback address ("WAKEUP_GDT", "FOCUS", "OPEN_T2MED_FHIR:" + base64url link). Only the first line
// of a connection counts, and only processes of our own operating-system user are served.
class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 45123;
    // Tells whether the process on the other end of the connection belongs to our user.
    using PeerCheck = std::function<bool(const QTcpSocket&)>;

    SingleInstanceServer(StartupState& state, std::function<void()> scheduleBringToFront,
                         QObject* parent = nullptr);

    // Binds 127.0.0.1:port; false with errorString() when that fails.
    bool listen(quint16 port = kDefaultPort);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    void setPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }

    static bool isSameUserPeer(const QTcpSocket& socket);

private:
    void accept();
    void serve(QTcpSocket* socket);
    void handleFirstLine(QTcpSocket* socket, const QByteArray& rawLine);
    void connectionError(QTcpSocket* socket, const QString& error);

    StartupState& m_state;
    std::function<void()> m_scheduleBringToFront;
    PeerCheck m_peerCheck = &SingleInstanceServer::isSameUserPeer;
    QTcpServer m_server;
};

} // namespace vexo
