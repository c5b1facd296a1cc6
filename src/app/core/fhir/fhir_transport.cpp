#include "core/fhir/fhir_transport.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QStringDecoder>

#include "core/fhir/fhir_certificate_pins.h"
#include "core/fhir/fhir_error.h"

namespace vexo::fhir {

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply)
            reply->deleteLater();
    }
};

// What the certificate check of one request decided.
struct CertificateVerdict {
    QString acceptedUnpinned; // fingerprint to pin once an answer arrived
    QString refusedSeen;      // fingerprint of a changed certificate
    QString refusedPinned;
};

QString changedCertificateMessage(const QString& host, int port, const QString& pinned, const QString& seen) {
    return QStringLiteral("Das Zertifikat des Praxissystems %1:%2 hat sich geändert und wurde abgelehnt. "
                          "Bekannter Fingerabdruck (SHA-256): %3. Neuer Fingerabdruck (SHA-256): %4. "
                          "Bitte prüfen Sie das neue Zertifikat und bestätigen Sie es unter "
                          "\"Verbindung testen\" nur, wenn die Änderung erwartet war.")
        .arg(host)
        .arg(port)
        .arg(pinned, seen);
}

} // namespace

QByteArray FhirResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString FhirResponse::text() const {
    const QByteArray contentType = header("Content-Type").trimmed().toLower();
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mime = parts.value(0).trimmed();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        if (!part.startsWith("charset="))
            continue;
        QByteArray charset = part.mid(8).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
        return QString::fromUtf8(body);
    }
    // FHIR JSON is UTF-8 by definition, with or without "+json".
    if (mime == "application/json" || mime.endsWith("+json"))
        return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

FhirTransport::FhirTransport(QString trustedHost, platform::Preferences& pins)
    : m_trustedHost(std::move(trustedHost))
    , m_pins(pins)
    , m_nam(std::make_unique<QNetworkAccessManager>()) {
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

FhirTransport::~FhirTransport() = default;

QCoro::Task<FhirResponse> FhirTransport::send(FhirRequest request) {
    const QString scheme = request.url.scheme();
    if (!request.url.isValid() || request.url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        throw FhirNetworkError(QStringLiteral("Ungültige Adresse des Praxissystems: ") +
                               request.url.toString());
    }
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setTransferTimeout(0);
    for (const auto& [name, value] : request.headers) {
        QByteArray sent = value;
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0 && !value.contains("charset"))
            sent += "; charset=utf-8";
        networkRequest.setRawHeader(name, sent);
    }

    const int port = request.url.port(scheme == QLatin1String("https") ? 443 : 80);
    const QString host = request.url.host();
    auto verdict = std::make_shared<CertificateVerdict>();
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    if (request.method == "GET")
        reply.reset(m_nam->get(networkRequest));
    else
        reply.reset(m_nam->sendCustomRequest(networkRequest, request.method, request.body));

    QNetworkReply* raw = reply.get();
    QObject::connect(
        raw, &QNetworkReply::sslErrors, raw,
        [raw, verdict, host, port, pins = &m_pins, trusted = m_trustedHost](const QList<QSslError>& errors) {
            if (trusted.isEmpty() || host.compare(trusted, Qt::CaseInsensitive) != 0)
                return;
            QSslCertificate certificate = raw->sslConfiguration().peerCertificate();
            for (const QSslError& error : errors) {
                if (!certificate.isNull())
                    break;
                certificate = error.certificate();
            }
            if (certificate.isNull())
                return;
            FhirCertificatePins store(*pins);
            const QString seen = FhirCertificatePins::fingerprint(certificate);
            const QString pinned = store.pinned(host, port);
            if (pinned.isEmpty()) {
                verdict->acceptedUnpinned = seen;
            } else if (pinned != seen) {
                verdict->refusedPinned = pinned;
                verdict->refusedSeen = seen;
                return;
            }
            raw->ignoreSslErrors(errors);
        });

    co_await raw;

    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        if (!verdict->refusedSeen.isEmpty()) {
            throw FhirCertificateChangedError(
                changedCertificateMessage(host, port, verdict->refusedPinned, verdict->refusedSeen), host,
                port, verdict->refusedPinned, verdict->refusedSeen);
        }
        throw FhirNetworkError(QStringLiteral("Keine Verbindung zum Praxissystem (") +
                               request.url.toString() + QStringLiteral("): ") + raw->errorString());
    }
    if (!verdict->acceptedUnpinned.isEmpty()) {
        FhirCertificatePins store(m_pins);
        if (store.pinned(host, port).isEmpty())
            store.pin(host, port, verdict->acceptedUnpinned);
    }

    FhirResponse response;
    response.status = statusAttribute.toInt();
    response.headers = raw->rawHeaderPairs();
    response.body = raw->readAll();
    co_return response;
}

} // namespace vexo::fhir
