#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/coro.h"
#include "platform/http_server.h"

namespace vexo::test {

struct TabletReply {
    int status = 0; // 0: no answer (connection failed)
    QByteArray body;
};

// The Vexoforms receiver app as the PC meets it, over real sockets on a loopback address (127.0.0.1
// unless given another): it serves /status and /process, runs the pairing test, sends heartbeats and
// answers a job's callbackUrl, all from its own address. Its crypto
// is written here directly on OpenSSL with its own copy of the protocol constants, so a mistake on
// either side fails the round trip.
class FakeTablet {
public:
    enum class AutoAnswer { None, Result, Cancel, SignedCancel };

    FakeTablet();
    ~FakeTablet();

    // Listens on the address at a free port; baseUrl() names that address.
    bool start(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    void stop();
    quint16 port() const;
    QString baseUrl() const; // http://<address>:<port>

    // The pairing read from a QR text; false when the text is no pairing payload.
    bool adoptQrText(const QByteArray& qrText);
    QString pairingId;
    QString secret;
    QString pairingTestUrl;
    QString pcBaseUrl;
    nlohmann::ordered_json qrPayload;

    // What /status answers.
    int statusCode = 200;
    int statusRequests = 0;

    // What the tablet does when a job arrives at /process: nothing, post the completed form, or cancel.
    AutoAnswer autoAnswer = AutoAnswer::None;
    // What /process answers to an envelope that opens (a tablet app in trouble answers 503).
    int processStatus = 200;
    QByteArray completedPdf = "%PDF-1.7 ausgefuellt";
    QList<nlohmann::ordered_json> receivedEnvelopes;
    QList<std::optional<nlohmann::ordered_json>> openedBodies; // nothing when the envelope did not open
    QList<TabletReply> autoAnswerReplies;
    QByteArray lastAnswerBody;
    QString lastCallbackUrl;

    // Client side.
    QCoro::Task<TabletReply> post(QString url, QByteArray body);
    QCoro::Task<TabletReply> get(QString url);
    QCoro::Task<TabletReply> pairingTest(QString receiverUrl);
    QCoro::Task<TabletReply> heartbeat(QString receiverUrl, qint64 timestampMs);
    QCoro::Task<TabletReply> replayLastAnswer();

    // The tablet's own crypto.
    static nlohmann::ordered_json sealResponse(const QString& pairingId, const QString& secret,
                                               const QString& jobId, const QByteArray& pdf);
    static std::optional<nlohmann::ordered_json> openRequest(const nlohmann::ordered_json& envelope,
                                                             const QString& secret);
    static QString heartbeatMac(const QString& secret, const QString& pairingId, const QString& receiverUrl,
                                qint64 timestampMs);
    static nlohmann::ordered_json signedCancel(const QString& pairingId, const QString& secret,
                                               const QString& jobId);
    static QByteArray hmac(const QByteArray& key, const QByteArray& data);
    static QByteArray b64url(const QByteArray& bytes);
    static QByteArray unb64url(const QByteArray& text);
    static QByteArray macKeyOf(const QString& pairingId, const QString& secret);

private:
    QCoro::Task<platform::HttpResponse> handle(platform::HttpRequest request);
    QCoro::Task<> answer(nlohmann::ordered_json envelope);
    static QCoro::Task<TabletReply> exchange(QHostAddress from, QByteArray method, QString url,
                                             QByteArray body);

    std::unique_ptr<platform::HttpServer> m_server;
    QHostAddress m_address;
    // An automatic answer still on its way when the tablet goes (its test ended) must not touch it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexo::test
