#include "core/fhir/t2med_fhir_service.h"

#include <QDebug>
#include <QRegularExpression>

#include "core/fhir/fhir_error.h"
#include "core/fhir/fhir_settings.h"
#include "core/fhir/fhir_transfer.h"

namespace vexo::fhir {

T2medFhirService::T2medFhirService(FhirSettings& settings, QString apiKey, FhirClientOptions options)
    : m_settings(settings)
    , m_apiKey(apiKey.trimmed())
    , m_baseUrl(settings.fhirBaseUrl().trimmed())
    , m_options(std::move(options)) {}

T2medFhirService::~T2medFhirService() = default;

FhirTransport& T2medFhirService::client() {
    if (!m_client) {
        const QUrl url(m_baseUrl);
        m_client = std::make_unique<FhirTransport>(url.isValid() ? url.host() : QString(),
                                                   m_options.certificatePins);
    }
    return *m_client;
}

std::optional<QString> T2medFhirService::toFhirDateFormat(const QString& text) {
    static const QRegularExpression german(QStringLiteral(R"(^(\d{1,2})\.(\d{1,2})\.(\d{4})$)"));
    static const QRegularExpression compact(QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})$)"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("-"))
        return std::nullopt;
    if (const auto match = german.match(trimmed); match.hasMatch())
        return match.captured(3) + QLatin1Char('-') + match.captured(2).rightJustified(2, QLatin1Char('0')) +
               QLatin1Char('-') + match.captured(1).rightJustified(2, QLatin1Char('0'));
    if (const auto match = compact.match(trimmed); match.hasMatch())
        return match.captured(1) + QLatin1Char('-') + match.captured(2) + QLatin1Char('-') +
               match.captured(3);
    return trimmed;
}

QUrl T2medFhirService::resourceUri(const QString& relativePath) const {
    return T2medFhirTransfer::resourceUri(m_baseUrl, relativePath);
}

QUrl T2medFhirService::baseUri() const {
    if (m_baseUrl.startsWith(QLatin1String("http://")) || m_baseUrl.startsWith(QLatin1String("https://")))
        return QUrl(m_baseUrl);
    return QUrl(QStringLiteral("https://") + m_baseUrl);
}

QUrl T2medFhirService::serverRootUri() const {
    const QUrl base = baseUri();
    QUrl root;
    root.setScheme(base.scheme());
    root.setHost(base.host());
    root.setPort(base.port());
    return root;
}

FhirHeaders T2medFhirService::headers(const QString& token) const {
    FhirHeaders result;
    result << qMakePair(QByteArray("Accept"), QByteArray("application/fhir+json"));
    result << qMakePair(QByteArray("Content-Type"), QByteArray("application/fhir+json"));
    if (!token.isEmpty())
        result << qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8());
    result << qMakePair(QByteArray("Prefer"), QByteArray("return=OperationOutcome"));
    result << qMakePair(QByteArray("X-API-Key"), m_apiKey.toUtf8());
    result << qMakePair(QByteArray("X-TreatWarningAsError"), QByteArray("true"));
    result << qMakePair(QByteArray("X-FHIR-Profile"), QByteArray(T2medFhirTransfer::kPatientProfile));
    return result;
}

QCoro::Task<FhirResponse> T2medFhirService::requestWithRetry(QUrl url, FhirHeaders headers) {
    FhirRequest request{QByteArrayLiteral("GET"), url, headers, {}};
    FhirRetryHooks hooks;
    hooks.mayRefresh = [this]() {
        return !m_settings.fhirRefreshToken().isEmpty();
    };
    hooks.refresh = [this]() {
        return refreshAccessToken();
    };
    hooks.accessToken = [this]() {
        return m_settings.fhirAccessToken();
    };
    hooks.onExpired = [](const QByteArray&) {
        qDebug().noquote() << "T2medFhirService: Token abgelaufen (401). Automatischer Refresh...";
    };
    FhirResponse response = co_await client().sendWithRetry(request, hooks);
    co_return response;
}

QCoro::Task<bool> T2medFhirService::refreshAccessToken() {
    const QString refreshToken = m_settings.fhirRefreshToken();
    if (refreshToken.isEmpty())
        co_return false;
    try {
        QUrl url = serverRootUri();
        url.setPath(QStringLiteral("/oauth2/token"));
        const QByteArray credentials =
            (QLatin1String(T2medFhirTransfer::kClientId) + QLatin1Char(':') + m_settings.fhirClientSecret())
                .toUtf8()
                .toBase64();
        FhirHeaders oauth;
        oauth << qMakePair(QByteArray("Authorization"), "Basic " + credentials);
        oauth << qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        const QByteArray body =
            "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken);
        FhirRequest request{QByteArrayLiteral("POST"), url, oauth, body};
        const FhirResponse response = co_await client().send(request);
        if (response.status != 200)
            co_return false;
        const std::optional<Json> answer = fhirjson::parse(response.text());
        if (!answer || !answer->is_object())
            co_return false;
        const QString accessToken = fhirjson::text(*answer, "access_token");
        const bool hasRefresh = answer->contains("refresh_token") && !(*answer)["refresh_token"].is_null();
        const QString newRefreshToken = hasRefresh ? fhirjson::text(*answer, "refresh_token") : refreshToken;
        co_await m_settings.setFhirTokens(accessToken, newRefreshToken);
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<QString> T2medFhirService::getValidOAuthToken() {
    if (!m_settings.fhirRefreshToken().isEmpty())
        co_await refreshAccessToken();
    co_return m_settings.fhirAccessToken();
}

Json T2medFhirService::decodeResponse(const FhirResponse& response, const QUrl& url) {
    Json answer = Json::object();
    const QString text = response.text();
    if (!text.trimmed().isEmpty()) {
        const std::optional<Json> parsed = fhirjson::parse(text);
        if (!parsed)
            throw FhirConfigError(QStringLiteral("Die Antwort des Praxissystems ist kein JSON (") +
                                  url.toString() + QStringLiteral(")."));
        if (parsed->is_object())
            answer = *parsed;
    }
    if (response.status >= 200 && response.status <= 299)
        return answer;
    QStringList issues;
    if (answer.contains("issue") && answer["issue"].is_array()) {
        for (const Json& issue : answer["issue"]) {
            if (!issue.is_object())
                continue;
            QString item = fhirjson::text(issue, "diagnostics");
            if (item.isEmpty() && issue.contains("details") && !issue["details"].is_null()) {
                const Json& details = issue["details"];
                item = details.is_object() && details.contains("text") ? fhirjson::text(details, "text")
                                                                       : fhirjson::text(details);
            }
            if (!item.isEmpty())
                issues << item;
        }
    }
    QString message = QStringLiteral("T2med FHIR %1 für ").arg(response.status) + url.toString();
    if (!issues.isEmpty())
        message += QStringLiteral(": ") + issues.join(QStringLiteral("; "));
    throw FhirHttpError(message, url, response.status);
}

FhirLookupPatient T2medFhirService::parsePatient(const Json& resource) {
    FhirLookupPatient patient;
    const Json name = fhirjson::firstName(resource);
    patient.given = fhirjson::givenNames(name);
    patient.patientNumber = fhirjson::patientNumber(resource);
    patient.id = fhirjson::text(resource, "id");
    patient.family = fhirjson::text(name, "family");
    patient.birthDate = fhirjson::text(resource, "birthDate");
    return patient;
}

QList<QPair<QString, QString>> T2medFhirService::searchQuery(const QString& birthdate, const QString& family,
                                                             const QString& given,
                                                             const QString& identifier) {
    FhirPatientQuery query;
    query.birthdate = birthdate;
    query.family = family;
    query.given = given;
    query.identifier = identifier;
    return T2medFhirTransfer::patientSearchQuery(query);
}

QCoro::Task<QList<FhirLookupPatient>> T2medFhirService::searchPatients(QString birthdate, QString family,
                                                                       QString given, QString identifier) {
    QUrl url = resourceUri(QStringLiteral("Patient"));
    const QList<QPair<QString, QString>> items = searchQuery(birthdate, family, given, identifier);
    if (!items.isEmpty()) {
        QStringList parts;
        for (const auto& [key, value] : items)
            parts << QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                         QString::fromLatin1(QUrl::toPercentEncoding(value));
        url.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    const FhirHeaders sent = headers(m_settings.fhirAccessToken());
    const FhirResponse response = co_await requestWithRetry(url, sent);
    const Json answer = decodeResponse(response, url);
    QList<FhirLookupPatient> patients;
    const QString type = fhirjson::text(answer, "resourceType");
    if (type == QLatin1String("Patient")) {
        patients << parsePatient(answer);
    } else if (type == QLatin1String("Bundle")) {
        if (const Json* entries = fhirjson::list(answer, "entry")) {
            for (const Json& entry : *entries) {
                // Only patients: other resources of a Bundle (OperationOutcome, ...) are no candidates.
                if (entry.is_object() && entry.contains("resource") && entry["resource"].is_object() &&
                    fhirjson::text(entry["resource"], "resourceType") == QLatin1String("Patient"))
                    patients << parsePatient(entry["resource"]);
            }
        }
    }
    co_return patients;
}

QCoro::Task<std::optional<FhirLookupPatient>> T2medFhirService::getPatientById(QString id) {
    try {
        const QString checked = T2medFhirTransfer::resourceId(id, QStringLiteral("Patient"));
        const QUrl url = resourceUri(QStringLiteral("Patient/") + checked);
        const FhirHeaders sent = headers(m_settings.fhirAccessToken());
        const FhirResponse response = co_await requestWithRetry(url, sent);
        const Json answer = decodeResponse(response, url);
        if (fhirjson::text(answer, "resourceType") == QLatin1String("Patient"))
            co_return parsePatient(answer);
    } catch (const std::exception&) {
        // Not found and unreadable look the same to the resolve dialog.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> T2medFhirService::getPatientRaw(QString patientId) {
    QString failure;
    try {
        const QString checked = T2medFhirTransfer::resourceId(patientId, QStringLiteral("Patient"));
        const QString token = co_await getValidOAuthToken();
        const QUrl url = resourceUri(QStringLiteral("Patient/") + checked);
        const FhirHeaders sent = headers(token);
        const FhirResponse response = co_await requestWithRetry(url, sent);
        if (response.status != 200)
            co_return std::nullopt;
        const std::optional<Json> parsed = fhirjson::parse(response.text());
        if (!parsed || !parsed->is_object())
            throw FhirConfigError(QStringLiteral("Die Antwort des Praxissystems ist kein JSON-Objekt."));
        co_return *parsed;
    } catch (const FhirError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    qDebug().noquote() << "Fehler beim Laden des Patienten:" << failure;
    co_return std::nullopt;
}

} // namespace vexo::fhir
