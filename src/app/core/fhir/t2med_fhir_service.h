#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/fhir/fhir_json.h"
#include "core/fhir/fhir_lookup_patient.h"
#include "core/fhir/fhir_session.h"
#include "platform/coro.h"

namespace vexo::fhir {

// The small read-only client of the resolve dialog, over the one session. It has its own header set,
// error texts and token refresh (at the base URL's own server, one path) and writes no traffic log.
class T2medFhirService {
public:
    explicit T2medFhirService(FhirSession& session)
        : m_session(session) {}

    QCoro::Task<QList<FhirLookupPatient>> searchPatients(QString birthdate, QString family, QString given,
                                                         QString identifier);
    QCoro::Task<std::optional<FhirLookupPatient>> getPatientById(QString id);
    QCoro::Task<std::optional<Json>> getPatientRaw(QString patientId);
    // The stored access token, after a refresh whenever a refresh token is stored.
    QCoro::Task<QString> getValidOAuthToken();
    // New tokens from the base URL's server ("/oauth2/token"), stored for every client; false on any
    // failure.
    QCoro::Task<bool> refreshAccessToken();

    // D.M.YYYY and YYYYMMDD become YYYY-MM-DD; other text comes back trimmed; nothing for "" and "-".
    static std::optional<QString> toFhirDateFormat(const QString& text);

    FhirHeaders headers(const QString& token) const {
        return m_session.headers(token, QLatin1String(FhirSession::kPatientProfile), true);
    }
    // "T2med FHIR <status> für <url>" with the issue texts; an answer that is not JSON is a failure.
    static Json decodeResponse(const FhirResponse& response, const QUrl& url);

private:
    // GET; a 401 with a stored refresh token refreshes and repeats the request once.
    QCoro::Task<FhirResponse> requestWithRetry(QUrl url, FhirHeaders headers);
    QCoro::Task<FhirResponse> readPatient(QString checkedId, QString token);

    FhirSession& m_session;
};

} // namespace vexo::fhir
