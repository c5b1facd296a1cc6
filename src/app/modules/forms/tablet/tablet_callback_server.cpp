#include "modules/forms/tablet/tablet_callback_server.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include "core/json_file.h"
#include "core/secret_store.h"
#include "modules/forms/forms_config_store.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/tablet/tablet_address.h"
#include "modules/forms/tablet/tablet_link.h"
#include "modules/forms/tablet/tablet_protocol.h"
#include "modules/forms/tablet/tablet_protocol_error.h"
#include "modules/forms/tablet/tablet_transfer_security.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/file_worker.h"

namespace vexo::forms::tablet {

namespace {

using json = nlohmann::ordered_json;
using platform::HttpResponse;

HttpResponse empty(int status) {
    HttpResponse response;
    response.status = status;
    return response;
}

HttpResponse jsonAnswer(int status, const json& body) {
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

// The job of a POST /result/<job>[/...], or nothing for any other path.
std::optional<QString> resultJob(const QString& path) {
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() >= 2 && segments[0] == QLatin1String("result"))
        return segments[1];
    return std::nullopt;
}

// Within the allowed skew of now. Only now is used in sums: it is a clock reading, whereas the
// timestamp comes from outside and may be anywhere in the 64-bit range.
bool withinSkew(qint64 now, qint64 timestamp) {
    return timestamp >= now - kHeartbeatSkewMs && timestamp <= now + kHeartbeatSkewMs;
}

// A completed form out of its envelope, with what tells it apart from another.
struct OpenedForm {
    QByteArray pdf;
    QByteArray digest;
};

struct HeartbeatOutcome {
    bool found = false;
    QString logLine;
};

// File worker: finds the tablet of the heartbeat in config.json and records its new address; true
// when the address changed.
bool applyHeartbeat(json& config, const QString& pairingId, const QString& receiverUrl,
                    HeartbeatOutcome& outcome) {
    const auto tablets = config.find("tablets");
    if (tablets != config.end() && tablets->is_array()) {
        for (json& tablet : *tablets) {
            if (!tablet.is_object() || core::jsonText(tablet, "id") != pairingId)
                continue;
            outcome.found = true;
            if (core::jsonText(tablet, "ip") != receiverUrl) {
                tablet["ip"] = receiverUrl.toStdString();
                outcome.logLine = QStringLiteral("Tablet \"") + core::jsonText(tablet, "name") +
                                  QStringLiteral("\" (") + pairingId + QStringLiteral(") meldet neue IP: ") +
                                  receiverUrl;
            }
            break;
        }
    } else if (config.contains("tablet_pairing_id") &&
               core::jsonText(config, "tablet_pairing_id") == pairingId) {
        outcome.found = true;
        if (core::jsonText(config, "tablet_ip") != receiverUrl) {
            config["tablet_ip"] = receiverUrl.toStdString();
            outcome.logLine = QStringLiteral("Standard-Tablet (") + pairingId +
                              QStringLiteral(") meldet neue IP: ") + receiverUrl;
        }
    }
    return !outcome.logLine.isEmpty();
}

} // namespace

TabletCallbackServer::TabletCallbackServer(TabletLink& link, QObject* parent)
    : QObject(parent)
    , m_link(link)
    , m_server(new platform::HttpServer(
          [this](platform::HttpRequest request) { return handle(std::move(request)); },
          platform::HttpServer::Limits{.maxHeaderBytes = kMaxHeaderBytes,
                                       .maxBodyBytes = kMaxBodyBytes,
                                       .maxConnections = kMaxConnections,
                                       .maxHeldBodyBytes = kMaxHeldBodyBytes,
                                       .maxConnectionsPerPeer = kMaxConnectionsPerPeer,
                                       .bodyPace = link.services().callbackPace},
          this)) {
    m_server->setHeadCheck([this](const platform::HttpRequest& head) { return checkHead(head); });
    // A flood from elsewhere never shuts out a paired tablet's heartbeats and forms.
    m_server->setPreferredPeers([this](const QHostAddress& peer) { return m_link.isTabletAddress(peer); });
}

bool TabletCallbackServer::listen(quint16 port) {
    return m_server->listen(QHostAddress::AnyIPv4, port);
}

void TabletCallbackServer::close() {
    m_server->close();
}

bool TabletCallbackServer::isListening() const {
    return m_server->isListening();
}

quint16 TabletCallbackServer::port() const {
    return m_server->port();
}

QString TabletCallbackServer::errorString() const {
    return m_server->errorString();
}

platform::HeadVerdict TabletCallbackServer::checkHead(const platform::HttpRequest& head) const {
    if (head.method != "POST")
        return {empty(404), -1};
    if (head.path == QLatin1String("/heartbeat"))
        return {std::nullopt, kMaxSmallBodyBytes};
    const std::optional<QString> job = resultJob(head.path);
    if (!job)
        return {empty(404), -1};
    // A completed form comes from the tablet the job went to; anyone else who saw the job id on the
    // network is read only as far as a cancel or a refusal needs, and can't crowd the form out.
    bool declared = false;
    const qint64 length = head.header("content-length").toLongLong(&declared);
    if (!m_link.takesFormFrom(*job, head.peerAddress)) {
        // Also a paired tablet whose address changed, until its next heartbeat names the new one.
        if (declared && length > kMaxSmallBodyBytes)
            m_link.log().refused(
                QStringLiteral("Formular für Auftrag ") + core::Logger::outside(*job) +
                QStringLiteral(" von ") + head.peerAddress.toString() +
                QStringLiteral(" abgewiesen: die Adresse gehört nicht zum Tablet des Auftrags"));
        return {std::nullopt, kMaxSmallBodyBytes};
    }
    if (declared && length > kMaxBodyBytes) {
        m_link.refuseOversizedForm(*job, length, kMaxBodyBytes);
        return {platform::HttpResponse::text(413, QStringLiteral("Anfrage zu groß")), -1};
    }
    return {std::nullopt, kMaxBodyBytes};
}

QCoro::Task<HttpResponse> TabletCallbackServer::handle(platform::HttpRequest request) {
    if (request.method != "POST")
        co_return empty(404);
    if (request.path == QLatin1String("/heartbeat")) {
        QCoro::Task<HttpResponse> answering = heartbeat(std::move(request));
        co_return co_await std::move(answering);
    }
    if (const std::optional<QString> job = resultJob(request.path)) {
        QCoro::Task<HttpResponse> answering = result(std::move(request), *job);
        co_return co_await std::move(answering);
    }
    co_return empty(404);
}

QCoro::Task<HttpResponse> TabletCallbackServer::heartbeat(platform::HttpRequest request) {
    QPointer<TabletCallbackServer> self(this);
    // Kept here: a failure may be logged after the server has gone.
    const core::Logger log = m_link.log();
    try {
        const std::optional<json> parsed = core::parseJson(request.body);
        if (!parsed)
            throw platform::HttpError(QStringLiteral("Heartbeat ist kein gültiges JSON."));
        const json& body = *parsed;
        if (!body.is_object())
            co_return empty(500);
        const QString pairingId = core::jsonText(body, "pairingId");
        const QString receiverUrl = core::jsonText(body, "receiverUrl").trimmed();
        const QString mac = core::jsonText(body, "mac");
        auto stamp = body.find("timestamp");
        if (stamp != body.end() && stamp->is_null())
            stamp = body.end();
        if (stamp != body.end() && !stamp->is_number_integer())
            co_return empty(500);
        if (pairingId.isEmpty() || !isValidTabletReceiverUrl(receiverUrl) || stamp == body.end() ||
            mac.isEmpty())
            co_return jsonAnswer(
                400, json{{"error", "Ungültiger Heartbeat (pairingId/receiverUrl/timestamp/mac)"}});
        // Beyond the signed range is far in the future.
        if (stamp->is_number_unsigned() &&
            stamp->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            co_return empty(401);
        const qint64 timestamp = stamp->get<qint64>();
        if (!withinSkew(m_link.clock().now().toMSecsSinceEpoch(), timestamp))
            co_return empty(401);

        QCoro::Task<std::optional<QString>> reading = secretFor(pairingId);
        const std::optional<QString> secret = co_await std::move(reading);
        if (!self)
            co_return empty(500);
        if (!secret)
            co_return empty(401);
        const QString expected =
            TabletTransferSecurity::heartbeatMac(*secret, pairingId, receiverUrl, timestamp);
        if (!TabletTransferSecurity::macEquals(mac, expected))
            co_return empty(403);

        // Written from the worker's job; read here after it has ended.
        auto outcome = std::make_shared<HeartbeatOutcome>();
        QCoro::Task<std::optional<json>> applying =
            m_link.configStore().update([outcome, pairingId, receiverUrl](json& config) {
                return applyHeartbeat(config, pairingId, receiverUrl, *outcome);
            });
        co_await std::move(applying);
        if (!self)
            co_return empty(500);
        if (!outcome->logLine.isEmpty())
            log.note(outcome->logLine);
        if (!outcome->found)
            co_return jsonAnswer(401, json{{"error", "Tablet not registered"}});
        m_link.recordHeartbeat(pairingId, receiverUrl);
        co_return jsonAnswer(200, json{{"status", "ok"}});
    } catch (const std::exception& e) {
        log.refused(QStringLiteral("Heartbeat fehlgeschlagen: ") + platform::errorText(e));
    }
    co_return empty(500);
}

QCoro::Task<HttpResponse> TabletCallbackServer::result(platform::HttpRequest request, QString jobId) {
    QPointer<TabletCallbackServer> self(this);
    const core::Logger log = m_link.log();
    // A completed form is megabytes of JSON: it is parsed and opened on the forms' own worker, so that
    // neither the window nor the file work (heartbeats included) waits for it. A cancel or a refusal
    // is a few hundred bytes and is read here.
    const std::shared_ptr<platform::WorkerThread> worker = m_link.formWorker();
    std::shared_ptr<json> body;
    if (request.body.size() <= kMaxSmallBodyBytes) {
        body = std::make_shared<json>(core::parseJson(request.body).value_or(json()));
    } else {
        auto parse = [bytes = std::move(request.body)]() {
            return std::make_shared<json>(core::parseJson(bytes).value_or(json()));
        };
        QCoro::Task<std::shared_ptr<json>> parsing = worker->run(parse);
        body = co_await std::move(parsing);
        if (!self)
            co_return empty(500);
    }
    if (!body->is_object())
        co_return empty(400);
    if (core::jsonText(*body, "status") == QLatin1String("cancelled")) {
        QCoro::Task<HttpResponse> cancelling = cancel(std::move(*body), request.peerAddress, jobId);
        co_return co_await std::move(cancelling);
    }
    const QString pairingId = core::jsonText(*body, "pairingId").trimmed();
    QCoro::Task<std::optional<QString>> reading = secretFor(pairingId);
    const std::optional<QString> secret = co_await std::move(reading);
    if (!self)
        co_return empty(500);
    if (!secret)
        co_return empty(401);
    auto open = [body, pairingId, secret = *secret, jobId]() {
        OpenedForm form;
        form.pdf = TabletTransferSecurity::decryptResponse(*body, pairingId, secret, jobId);
        // The megabytes of the envelope go here, not in the window's thread.
        *body = json();
        form.digest = TabletJobRegistry::digestOf(form.pdf);
        return form;
    };
    OpenedForm form;
    try {
        QCoro::Task<OpenedForm> opening = worker->run(open);
        form = co_await std::move(opening);
    } catch (const std::exception& e) {
        log.refused(QStringLiteral("Tablet-Antwort für Auftrag ") + core::Logger::outside(jobId) +
                    QStringLiteral(" abgelehnt: ") + platform::errorText(e));
        co_return empty(400);
    }
    if (!self)
        co_return empty(500);
    switch (m_link.jobs().deliver(jobId, pairingId, form.pdf, form.digest)) {
    case TabletJobRegistry::Delivery::Delivered:
    case TabletJobRegistry::Delivery::Duplicate:
        co_return empty(200);
    case TabletJobRegistry::Delivery::OtherTablet:
        log.refused(QStringLiteral("Tablet-Antwort für Auftrag ") + core::Logger::outside(jobId) +
                    QStringLiteral(" abgelehnt: der Auftrag ging an ein anderes Tablet"));
        co_return empty(404);
    case TabletJobRegistry::Delivery::Rescue:
        break;
    }
    QCoro::Task<bool> rescuing = rescue(std::move(form.pdf), jobId);
    const bool saved = co_await std::move(rescuing);
    if (saved)
        co_return empty(200);
    // A tablet deletes its copy on 200: a form that could not be stored is answered with an error, so
    // that the tablet keeps it and sends it again, and then it is taken.
    if (self)
        m_link.jobs().rescueFailed(jobId, form.digest);
    co_return empty(500);
}

QCoro::Task<HttpResponse> TabletCallbackServer::cancel(json body, QHostAddress peer, QString jobId) {
    QPointer<TabletCallbackServer> self(this);
    const std::shared_ptr<PendingTabletJob> job = m_link.jobs().find(jobId);
    if (!job)
        co_return empty(200);
    const QString mac = core::jsonText(body, "mac");
    if (mac.isEmpty()) {
        // Without a MAC only the job's own tablet may cancel it.
        bool mapped = false;
        const QHostAddress v4(peer.toIPv4Address(&mapped));
        if (mapped)
            peer = v4;
        if (job->tabletHost().isEmpty() || QHostAddress(job->tabletHost()) != peer)
            co_return empty(403);
        job->complete(std::nullopt);
        co_return empty(200);
    }
    const QString pairingId = core::jsonText(body, "pairingId");
    if (pairingId != job->pairingId() || core::jsonText(body, "jobId") != jobId)
        co_return empty(403);
    QCoro::Task<std::optional<QString>> reading = secretFor(pairingId);
    const std::optional<QString> secret = co_await std::move(reading);
    if (!self)
        co_return empty(500);
    if (!secret)
        co_return empty(401);
    try {
        const TransferKeys keys = TabletTransferSecurity::deriveKeys(pairingId, *secret);
        if (!TabletTransferSecurity::macEquals(mac,
                                               TabletTransferSecurity::cancelMac(keys, pairingId, jobId)))
            co_return empty(403);
    } catch (const std::exception&) {
        co_return empty(403);
    }
    job->complete(std::nullopt);
    co_return empty(200);
}

QCoro::Task<std::optional<QString>> TabletCallbackServer::secretFor(QString pairingId) {
    core::SecretStore* secrets = m_link.secretStore();
    if (!secrets)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> reading = TabletTransferSecurity::readSecret(*secrets, pairingId);
    co_return co_await std::move(reading);
}

QCoro::Task<bool> TabletCallbackServer::rescue(QByteArray pdf, QString jobId) {
    const QString folder = QDir(m_link.baseDir()).filePath(QStringLiteral("archiv"));
    const qint64 ms = m_link.clock().now().toMSecsSinceEpoch();
    const core::Logger log = m_link.log();
    struct Saved {
        QString path;
        QString failure; // why nothing was kept, when path is empty
    };
    auto job = [folder, ms, pdf](const platform::FileLayer& files) -> Saved {
        if (!files.makePath(folder))
            return {{}, QStringLiteral("Ordner kann nicht angelegt werden: ") + folder};
        // The bytes are complete and on the disk under a hidden name before the document takes its
        // name, so a crash mid-write never leaves a truncated PDF in the archive.
        const QString temp = QDir(folder).filePath(QStringLiteral(".Wiederhergestellt_") +
                                                   QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                   QStringLiteral(".part"));
        QString error;
        const auto created = files.createNew(temp, pdf, &error);
        if (created != platform::FileLayer::CreateResult::Created) {
            if (created == platform::FileLayer::CreateResult::Failed)
                files.remove(temp);
            return {{},
                    QStringLiteral("Datei kann nicht geschrieben werden in ") + folder +
                        (error.isEmpty() ? QString() : QStringLiteral(" (") + error + u')')};
        }
        // Two late results in the same millisecond must not overwrite each other: the rename never
        // replaces, so a taken name moves on to the next.
        for (qint64 stamp = ms; stamp < ms + 1000; ++stamp) {
            const QString path = QDir(folder).filePath(QStringLiteral("Wiederhergestellt_") +
                                                       QString::number(stamp) + QStringLiteral(".pdf"));
            if (files.rename(temp, path)) {
                // The document is whole under its name by now; the folder sync only keeps the name
                // through a power cut, so its failure does not undo the rescue.
                files.syncFolder(folder);
                return {path, {}};
            }
            if (!files.stat(path).exists)
                break;
        }
        files.remove(temp);
        return {{}, QStringLiteral("Datei kann nicht umbenannt werden in ") + folder};
    };
    QString failure;
    try {
        QCoro::Task<Saved> saving = m_link.fileWorker()->run(job);
        const Saved saved = co_await std::move(saving);
        if (!saved.path.isEmpty()) {
            log.note(QStringLiteral("Nachzügler-Dokument empfangen und in Archiv gerettet: ") + saved.path);
            co_return true;
        }
        failure = saved.failure;
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    // The tablet keeps its copy and sends it again (it is answered 500), so nothing is lost yet; the
    // administrator needs the job to find the form.
    log.error(QStringLiteral("Nachzügler-Dokument nicht gespeichert (Auftrag ") +
              core::Logger::outside(jobId) + QStringLiteral("): ") + failure);
    co_return false;
}

} // namespace vexo::forms::tablet
