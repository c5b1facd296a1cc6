#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "modules/forms/forms_log.h"
#include "platform/coro.h"
#include "platform/http_server.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace vexo::platform {
class OneShot;
}

namespace vexo::forms::tablet {

// The short-lived server a new tablet calls while the pairing QR code is shown: GET or POST
// /pairing-test with the pairing id and the tablet's own base URL. The PC then checks that it can
// reach the tablet (GET <receiver>/status) before it answers "paired"; the first passed test, or a
// cancel, is the pairing's result.
class TabletPairingServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultFirstPort = 45124;
    static constexpr int kPortAttempts = 20;
    static constexpr std::chrono::milliseconds kCheckBackLimit{4000};
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
    static constexpr qsizetype kMaxHeaderBytes = 16 * 1024;

    // Binds the first port of kPortAttempts from firstPort that is free, without sharing a port that
    // another program (the launch bridge on loopback) holds; ports beyond 65535 are not tried.
    // Throws StateError "Kein freier Pairing-Port gefunden." when none binds.
    TabletPairingServer(QString host, int firstPort, core::Logger log,
                        QHostAddress bindAddress = QHostAddress(QHostAddress::AnyIPv4),
                        QObject* parent = nullptr);
    ~TabletPairingServer() override;

    const QString& host() const { return m_host; }
    quint16 port() const;
    QString url() const; // http://<host>:<port>

    // From now on pairing tests for this pairing id are answered.
    void expectPairing(const QString& pairingId, int callbackPort);
    // The tablet's receiver URL after the first passed test, or nothing after cancel().
    QCoro::Task<std::optional<QString>> result();
    void cancel();
    // Closes the server and drops open connections; a check-back under way ends without effect.
    void close();

    // Tests shorten the check-back's time limit.
    void setCheckBackLimit(std::chrono::milliseconds limit) { m_checkBackLimit = limit; }

private:
    QCoro::Task<platform::HttpResponse> handle(platform::HttpRequest request);
    QCoro::Task<std::optional<QString>> checkBack(QString receiverUrl);
    void deliver(std::optional<QString> receiverUrl);

    const core::Logger m_log;
    QString m_host;
    QString m_pairingId;
    int m_callbackPort = 0;
    std::chrono::milliseconds m_checkBackLimit = kCheckBackLimit;
    platform::HttpServer* m_server;
    QNetworkAccessManager* m_network;
    QList<QPointer<QNetworkReply>> m_checks;
    std::shared_ptr<bool> m_open;
    std::optional<std::optional<QString>> m_result;
    std::unique_ptr<platform::OneShot> m_delivered;
};

} // namespace vexo::forms::tablet
