#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include "core/logger.h"
#include "platform/clock.h"
#include "platform/peer_credentials.h"
#include "platform/repeat_filter.h"

class QTcpSocket;

namespace vexo::startup {

class StartupState;

// The primary instance's listener for later starts of the program: one line per connection on the
// loopback address ("WAKEUP_GDT", "FOCUS", "OPEN_T2MED_FHIR:" + base64url link). Only the first line
// of a connection counts, and only processes of our own operating-system user are served. A line must
// arrive within the time limit, and the open connections are capped (the oldest dropped first), so a
// flood of idle connections can't keep the owner's requests out.
class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 45123;
    // The operating-system user of the process on the other end of the connection; none when that
    // can't be told (the process is gone, the kernel can't be asked).
    using PeerOwner = std::function<std::optional<unsigned>(const QTcpSocket&)>;

    struct Options {
        // A client writes its line at once after connecting.
        int lineTimeoutMs = 5 * 1000;
        int maxConnections = 32;
        std::chrono::milliseconds repeatInterval = platform::RepeatFilter::kDefaultInterval;
    };

    // clock: for the repeat filter of warnings; log: "Main".
    SingleInstanceServer(StartupState& state, std::function<void()> scheduleBringToFront,
                         std::shared_ptr<const platform::Clock> clock, core::Logger log,
                         QObject* parent = nullptr);
    SingleInstanceServer(StartupState& state, std::function<void()> scheduleBringToFront,
                         std::shared_ptr<const platform::Clock> clock, core::Logger log, Options options,
                         QObject* parent = nullptr);

    // Binds 127.0.0.1:port; false with errorString() when that fails.
    bool listen(quint16 port = kDefaultPort);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    // Instead of asking the kernel.
    void setPeerOwner(PeerOwner owner) { m_peerOwner = std::move(owner); }
    int openConnections() const;

private:
    // Only a connection known to be our own user's is served.
    bool isOwnUsers(const QTcpSocket& socket) const;
    void accept();
    void makeRoom();
    void serve(QTcpSocket* socket);
    void handleFirstLine(QTcpSocket* socket, const QByteArray& rawLine);
    void connectionError(QTcpSocket* socket, const QString& error);
    // Answers a request that is not carried out with why, so that the second start can say so and end
    // with a failure; the connection ends when the client has read it (or after the line time limit).
    void refuse(QTcpSocket* socket, const QString& reason);
    // Warnings pass the repeat filter: a flood of identical ones is one line per interval.
    void warn(const QString& message);

    StartupState& m_state;
    std::function<void()> m_scheduleBringToFront;
    Options m_options;
    const core::Logger m_log;
    platform::PeerOwnerLookup m_peerOwners;
    PeerOwner m_peerOwner;
    platform::RepeatFilter m_repeats;
    QList<QPointer<QTcpSocket>> m_open; // connections still sending their line, oldest first
    QTcpServer m_server;
};

} // namespace vexo::startup
