/*
 * Reads Patient resources from the practice system's FHIR server and returns them as lookup
 * identities or raw JSON. URLs, headers, tokens and identity parsing come from the shared session,
 * and each read goes through requestWithRetry, which may answer a 401 with a token refresh and one
 * repeat. searchPatients lets a failure reach its caller as an exception, while getPatientById and
 * getPatientRaw turn it into an empty result. Only getPatientRaw tries a refresh before it asks;
 * the others start with the stored token.
 */
#include "core/fhir/t2med_fhir_service.h"

#include <QRegularExpression>

#include "core/fhir/fhir_error.h"
#include "core/fhir/fhir_settings.h"

namespace vexo::fhir {

// Only digits are moved, the calendar is not checked: "3.7.1985" and "19850703" both give
// "1985-07-03", but "31.02.2020" gives "2020-02-31".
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
    // Text already written as YYYY-MM-DD ends here unchanged, and so does anything unrecognised,
    // so a result is no proof of a valid date.
    return trimmed;
}

// The body is parsed before the status is looked at: an HTML error page sent with a 502 raises
// FhirConfigError, not the FhirHttpError that carries the status. An empty body counts as an empty
// object, so a 204 returns {} and an empty 500 still raises FhirHttpError.
Json T2medFhirService::decodeResponse(const FhirResponse& response, const QUrl& url) {
    Json answer = Json::object();
    const QString text = response.text();
    if (!text.trimmed().isEmpty()) {
        const std::optional<Json> parsed = fhirjson::parse(text);
        if (!parsed)
            throw FhirConfigError(QStringLiteral("Die Antwort des Praxissystems ist kein JSON (") +
                                  url.toString() + QStringLiteral(")."));
        // Valid JSON of another kind, such as an array, is dropped in favour of the empty object,
        // so callers can look up fields without testing the type.
        if (parsed->is_object())
            answer = *parsed;
    }
    if (response.status >= 200 && response.status <= 299)
        return answer;
    const QString issues = FhirSession::issueText(answer, FhirSession::IssueFallback::WholeDetails);
    QString message = QStringLiteral("T2med FHIR %1 für ").arg(response.status) + url.toString();
    if (!issues.isEmpty())
        message += QStringLiteral(": ") + issues;
    throw FhirHttpError(message, url, response.status);
}

QCoro::Task<bool> T2medFhirService::refreshAccessToken() {
    QUrl endpoint = m_session.serverRootUri();
    endpoint.setPath(QStringLiteral("/oauth2/token"));
    const QList<QUrl> endpoints{endpoint};
    co_return co_await m_session.refreshAccessTokenAt(endpoints, false);
}

QCoro::Task<QString> T2medFhirService::getValidOAuthToken() {
    if (!m_session.settings().fhirRefreshToken().isEmpty()) {
        try {
            co_await refreshAccessToken();
        } catch (const std::exception&) {
            // A failed refresh leaves the stored token, which the request then shows to be good or not.
        }
    }
    // Read after the refresh attempt, so that a newly stored token is the one returned.
    co_return m_session.settings().fhirAccessToken();
}

// Sends at most twice. The second answer goes back whatever its status, so a repeated 401 cannot
// start a loop.
QCoro::Task<FhirResponse> T2medFhirService::requestWithRetry(QUrl url, FhirHeaders headers) {
    FhirRequest request{QByteArray("GET"), url, headers, {}};
    // The local share keeps the transport alive while the coroutine is suspended and makes both
    // sends use the same one.
    const std::shared_ptr<FhirTransport> transport = m_session.client();
    FhirResponse response = co_await transport->send(request);
    const QString path = url.path();
    // A 401 from the token or device endpoints is about the grant itself, so refreshing would not
    // answer it. Without a refresh token there is nothing to try either.
    if (response.status != 401 || path.contains(QLatin1String("/oauth2/token")) ||
        path.contains(QLatin1String("device_authorization")) ||
        m_session.settings().fhirRefreshToken().isEmpty())
        co_return response;
    m_session.debugLog().note(
        QStringLiteral("T2medFhirService: Token abgelaufen (401). Automatischer Refresh..."));
    // Holds the whole header value, "Bearer " included, for the comparison below. If "Bearer A"
    // was sent and B is stored now, the request is repeated with B at once; if A is still stored,
    // a refresh is needed first.
    QByteArray sent;
    for (const auto& header : std::as_const(request.headers))
        if (header.first.compare("Authorization", Qt::CaseInsensitive) == 0)
            sent = header.second;
    // Another request's refresh may have stored a new token while this one was on its way: that token
    // answers this 401 without a second grant.
    bool refreshed = !sent.isEmpty() && sent != "Bearer " + m_session.settings().fhirAccessToken().toUtf8();
    if (!refreshed) {
        try {
            refreshed = co_await refreshAccessToken();
        } catch (const std::exception&) {
            refreshed = false;
        }
    }
    // The caller gets the first 401 answer and reports that, not the failed refresh.
    if (!refreshed)
        co_return response;
    // A request sent without a token is repeated without one.
    for (auto& header : request.headers)
        if (header.first.compare("Authorization", Qt::CaseInsensitive) == 0)
            header.second = "Bearer " + m_session.settings().fhirAccessToken().toUtf8();
    co_return co_await transport->send(request);
}

// The id is joined to the path without another check, so callers pass it through
// FhirSession::resourceId first.
QCoro::Task<FhirResponse> T2medFhirService::readPatient(QString checkedId, QString token) {
    const QUrl url = m_session.resourceUri(QStringLiteral("Patient/") + checkedId);
    QCoro::Task<FhirResponse> reading = requestWithRetry(url, headers(token));
    co_return co_await std::move(reading);
}

QCoro::Task<QList<FhirLookupPatient>> T2medFhirService::searchPatients(QString birthdate, QString family,
                                                                       QString given, QString identifier) {
    const FhirPatientQuery query{birthdate, family, given, identifier};
    const QUrl url = FhirSession::withQuery(m_session.resourceUri(QStringLiteral("Patient")),
                                            FhirSession::patientSearchQuery(query));
    QCoro::Task<FhirResponse> searching =
        requestWithRetry(url, headers(m_session.settings().fhirAccessToken()));
    const FhirResponse response = co_await std::move(searching);
    QList<FhirLookupPatient> patients;
    for (const Json& resource : FhirSession::patientResources(decodeResponse(response, url)))
        patients << FhirSession::parsePatientIdentity(resource);
    co_return patients;
}

// The id check sits inside the try as well, so an id it throws on ends as no patient instead of an
// exception.
QCoro::Task<std::optional<FhirLookupPatient>> T2medFhirService::getPatientById(QString id) {
    try {
        const QString checked = FhirSession::resourceId(id, QStringLiteral("Patient"));
        const QString token = m_session.settings().fhirAccessToken();
        const FhirResponse response = co_await readPatient(checked, token);
        const Json answer =
            decodeResponse(response, m_session.resourceUri(QStringLiteral("Patient/") + checked));
        // A successful answer can still be something else, such as an OperationOutcome or the
        // empty object of an empty body; neither becomes a patient.
        if (fhirjson::text(answer, "resourceType") == QLatin1String("Patient"))
            co_return FhirSession::parsePatientIdentity(answer);
    } catch (const std::exception&) {
        // Not found and unreadable look the same to the resolve dialog.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> T2medFhirService::getPatientRaw(QString patientId) {
    QString failure;
    try {
        const QString checked = FhirSession::resourceId(patientId, QStringLiteral("Patient"));
        const QString token = co_await getValidOAuthToken();
        const FhirResponse response = co_await readPatient(checked, token);
        // Stricter than decodeResponse: any status but 200 means no patient, and it is returned
        // without a log line. Exceptions do reach the warning below.
        if (response.status != 200)
            co_return std::nullopt;
        const std::optional<Json> parsed = fhirjson::parse(response.text());
        if (!parsed || !parsed->is_object())
            throw FhirConfigError(QStringLiteral("Die Antwort des Praxissystems ist kein JSON-Objekt."));
        co_return *parsed;
    } catch (const FhirError& error) {
        // This handler stands before the general one so that the error's own QString message is
        // logged.
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Reached only through the handlers, since the try block either returns or throws.
    m_session.debugLog().warn(QStringLiteral("Fehler beim Laden des Patienten: ") + failure);
    co_return std::nullopt;
}

} // namespace vexo::fhir
