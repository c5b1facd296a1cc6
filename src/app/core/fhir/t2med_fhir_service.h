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

// The small read-only client of the resolve dialog, over the one session. It has its own header set
// and error texts and writes no traffic log of its own reads.
class T2medFhirService {
public:
    explicit T2medFhirService(FhirSession& session)
        : m_session(session) {}

    QCoro::Task<QList<FhirLookupPatient>> searchPatients(QString birthdate, QString family, QString given,
                                                         QString identifier);
    QCoro::Task<std::optional<FhirLookupPatient>> getPatientById(QString id);
    QCoro::Task<std::optional<Json>> getPatientRaw(QString patientId);
    QCoro::Task<QString> getValidOAuthToken() { return m_session.getValidOAuthToken(); }
    QCoro::Task<bool> refreshAccessToken() { return m_session.refreshAccessToken(); }

    // D.M.YYYY and YYYYMMDD become YYYY-MM-DD; other text comes back trimmed; nothing for "" and "-".
    static std::optional<QString> toFhirDateFormat(const QString& text);

    FhirHeaders headers(const QString& token) const {
        return m_session.headers(token, QLatin1String(FhirSession::kPatientProfile), true);
    }
    // "T2med FHIR <status> für <url>" with the issue texts; an answer that is not JSON is a failure.
    static Json decodeResponse(const FhirResponse& response, const QUrl& url);

private:
    FhirSession& m_session;
};

} // namespace vexo::fhir
