/*
 * Answers the pairing test of a new tablet and turns it into one result that the pairing flow
 * waits for. A request passes the path, the pairing id and the address checks, then the PC calls
 * the tablet back, and only a 200 from there leads to the "paired" answer. The result is delivered
 * after that answer was sent, and only the first one counts. Requests wait while the server may be
 * closed, so they share an open flag that outlives the object and test it before touching members
 * again.
 */
#include "modules/forms/tablet/tablet_pairing_server.h"

#include "core/json_file.h"
#include "modules/forms/forms_log.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>

#include <nlohmann/json.hpp>

#include "modules/forms/tablet/tablet_address.h"
#include "modules/forms/tablet/tablet_crypto.h"
#include "platform/app_error.h"
#include "platform/http_client.h"
#include "platform/one_shot.h"

namespace vexo::forms::tablet {

namespace {

using json = nlohmann::ordered_json;
using platform::HttpResponse;

HttpResponse emptyReply(int status) {
    HttpResponse response;
    response.status = status;
    return response;
}

HttpResponse errorAnswer(const QString& text) {
    return HttpResponse::json(400, QByteArray::fromStdString(json{{"error", text.toStdString()}}.dump()));
}

QString unreachableText(const QString& receiverUrl) {
    return QStringLiteral("Der PC kann das Tablet (") + receiverUrl +
           QStringLiteral(") nicht erreichen!\n\n") +
           QStringLiteral("Bitte prüfen:\n1. Ist die App auf dem Tablet noch offen?\n") +
           QStringLiteral(
               "2. Ist in der FritzBox \"WLAN-Geräte dürfen untereinander kommunizieren\" aktiviert?\n") +
           QStringLiteral("3. Ist das Tablet im gleichen WLAN?");
}

} // namespace

TabletPairingServer::TabletPairingServer(QString host, int firstPort, core::Logger log,
                                         QHostAddress bindAddress, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_host(std::move(host))
    , m_server(new platform::HttpServer(
          [this](platform::HttpRequest request) { return handle(std::move(request)); },
          platform::HttpServer::Limits{kMaxHeaderBytes, kMaxBodyBytes}, this))
    , m_network(platform::makeHttpClient(this))
    , m_open(std::make_shared<bool>(true))
    , m_delivered(std::make_unique<platform::OneShot>()) {
    // The tablet is on the local network: a proxy from the environment would only stand in the way.
    m_network->setProxy(QNetworkProxy::NoProxy);
    for (int i = 0; i < kPortAttempts; ++i) {
        // Computed in 64 bits so that a huge stored port cannot overflow. From 45124 the ports up
        // to 45143 are tried; from 65530 only the six up to 65535 are, and the other 14 attempts
        // are skipped.
        const qint64 port = qint64(firstPort) + i;
        if (port < 1 || port > 65535)
            continue;
        if (m_server->listen(bindAddress, quint16(port)))
            return;
    }
    throw platform::StateError(QStringLiteral("Kein freier Pairing-Port gefunden."));
}

TabletPairingServer::~TabletPairingServer() {
    close();
}

quint16 TabletPairingServer::port() const {
    return m_server->port();
}

QString TabletPairingServer::url() const {
    return QStringLiteral("http://") + m_host + QLatin1Char(':') + QString::number(port());
}

// Until this is called the stored id is empty and each pairing test gets 401.
void TabletPairingServer::expectPairing(const QString& pairingId, int callbackPort) {
    m_pairingId = pairingId;
    m_callbackPort = callbackPort;
}

QCoro::Task<std::optional<QString>> TabletPairingServer::result() {
    // A result that came before this call is returned at once; the signal has already fired then
    // and waiting for it would never end.
    if (!m_result) {
        platform::OneShot* delivered = m_delivered.get();
        co_await qCoro(delivered, &platform::OneShot::fired);
    }
    // The outer optional says that a result exists, the inner one is empty after a cancel.
    std::optional<QString> value = *m_result;
    co_return value;
}

void TabletPairingServer::cancel() {
    deliver(std::nullopt);
}

void TabletPairingServer::deliver(std::optional<QString> receiverUrl) {
    // The first result wins: a passed test after a cancel changes nothing, nor does a cancel after
    // a passed test.
    if (m_result)
        return;
    // The value must be stored before the signal fires, because the waiting result() reads it when
    // it resumes.
    m_result.emplace(std::move(receiverUrl));
    m_delivered->fire();
}

void TabletPairingServer::close() {
    // Makes repeated calls harmless: the flow closes the server itself and the destructor closes
    // it again.
    if (!*m_open)
        return;
    *m_open = false;
    m_server->close();
    // A check-back under way ends now; its handler sees the closed server and changes nothing.
    const QList<QPointer<QNetworkReply>> checks = std::exchange(m_checks, {});
    for (const QPointer<QNetworkReply>& reply : checks)
        if (reply)
            reply->abort();
}

QCoro::Task<HttpResponse> TabletPairingServer::handle(platform::HttpRequest request) {
    if (request.path != QLatin1String("/pairing-test"))
        co_return emptyReply(404);
    json body = json::object();
    if (request.method == "POST" && !request.body.trimmed().isEmpty()) {
        std::optional<json> parsed = core::parseJson(request.body);
        if (!parsed)
            co_return errorAnswer(QStringLiteral("Ungültige Anfrage."));
        // Valid JSON that is not an object, such as a list, is treated like an empty body; only
        // text that cannot be parsed gets the 400 above.
        if (parsed->is_object())
            body = std::move(*parsed);
    }
    const QByteArray expected = m_pairingId.toUtf8();
    const QString fromQuery = request.query.queryItemValue(QStringLiteral("pairingId"), QUrl::FullyDecoded);
    // The id may come in the query or in the body. The test for an empty expected id keeps a
    // request without an id from matching before a pairing is expected.
    const bool known =
        !expected.isEmpty() && (constantTimeEquals(fromQuery.toUtf8(), expected) ||
                                constantTimeEquals(core::jsonText(body, "pairingId").toUtf8(), expected));
    if (!known)
        co_return emptyReply(401);

    const QString receiverUrl = core::jsonText(body, "receiverUrl").trimmed();
    if (!isValidTabletReceiverUrl(receiverUrl))
        co_return errorAnswer(QStringLiteral("Ungültige Tablet-Adresse (") + receiverUrl +
                              QStringLiteral("). Bitte prüfen, ob das Tablet mit dem WLAN verbunden ist."));

    // A copy of the shared flag, not the member: the server may be destroyed during the wait, and
    // then only the copy can still be read.
    const std::shared_ptr<bool> open = m_open;
    QCoro::Task<std::optional<QString>> checking = checkBack(receiverUrl);
    const std::optional<QString> failure = co_await std::move(checking);
    if (!*open)
        co_return emptyReply(503);
    // A failed check-back delivers no result, so the QR code stays up and the tablet can try
    // again.
    if (failure) {
        m_log.warn(QStringLiteral("Wechselseitiger Test (PC->Tablet) fehlgeschlagen: ") + *failure);
        co_return errorAnswer(unreachableText(receiverUrl));
    }
    json paired = json::object();
    paired["status"] = "paired";
    // Names the callback port, not the port of this short-lived server, which is closed once the
    // pairing has its result.
    paired["pcBaseUrl"] =
        (QStringLiteral("http://") + m_host + QLatin1Char(':') + QString::number(m_callbackPort))
            .toStdString();
    HttpResponse response = HttpResponse::json(200, QByteArray::fromStdString(paired.dump()));
    // Delivered once the answer has left: the flow closes this server right after the result.
    response.afterSent = [this, open, receiverUrl]() {
        if (*open)
            deliver(receiverUrl);
    };
    co_return response;
}

QCoro::Task<std::optional<QString>> TabletPairingServer::checkBack(QString receiverUrl) {
    const std::shared_ptr<bool> open = m_open;
    const QString base =
        receiverUrl.startsWith(QLatin1String("http")) ? receiverUrl : QStringLiteral("http://") + receiverUrl;
    QNetworkReply* reply = m_network->get(QNetworkRequest(QUrl(base + QStringLiteral("/status"))));
    // Listed so that close() can abort the request instead of leaving it to run into its time
    // limit.
    m_checks << reply;
    const bool finished = co_await qCoro(reply).waitForFinished(m_checkBackLimit);
    // Leaves before any member is used again; the handler then answers 503.
    if (!*open)
        co_return QStringLiteral("Pairing beendet");
    m_checks.removeAll(reply);
    std::optional<QString> failure;
    if (!finished) {
        // The limit is in milliseconds, so the default of 4000 reads as 4 s in the text.
        failure = QStringLiteral("keine Antwort innerhalb von %1 s").arg(m_checkBackLimit.count() / 1000.0);
        reply->abort();
    } else if (reply->error() != QNetworkReply::NoError &&
               reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
        // Without a status code no HTTP answer arrived, so the network error is the reason. A 404
        // also sets an error but has a status, so it takes the branch below and reads "HTTP 404".
        failure = reply->errorString();
    } else {
        reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200)
            failure = QStringLiteral("HTTP ") + QString::number(status);
    }
    reply->deleteLater();
    co_return failure;
}

} // namespace vexo::forms::tablet
