#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "core/fhir/fhir_client_options.h"
#include "core/fhir/fhir_json.h"
#include "core/fhir/fhir_lookup_patient.h"
#include "core/fhir/fhir_transport.h"
#include "platform/coro.h"

namespace vexo::fhir {

class FhirSettings;

// The small read-only client of the resolve dialog. Shares the transport and the credentials of the
// transfer client but has its own headers and token refresh, and writes no traffic log.
class T2medFhirService {
public:
    T2medFhirService(FhirSettings& settings, QString apiKey, FhirClientOptions options = {});
    ~T2medFhirService();

    QCoro::Task<QList<FhirLookupPatient>> searchPatients(QString birthdate, QString family, QString given,
                                                         QString identifier);
    QCoro::Task<std::optional<FhirLookupPatient>> getPatientById(QString id);
    QCoro::Task<std::optional<Json>> getPatientRaw(QString patientId);
    QCoro::Task<QString> getValidOAuthToken();
    QCoro::Task<bool> refreshAccessToken();

    // D.M.YYYY and YYYYMMDD become YYYY-MM-DD; other text comes back trimmed; nothing for "" and "-".
    static std::optional<QString> toFhirDateFormat(const QString& text);

    FhirHeaders headers(const QString& token) const;
    static Json decodeResponse(const FhirResponse& response, const QUrl& url);
    static FhirLookupPatient parsePatient(const Json& resource);
    static QList<QPair<QString, QString>> searchQuery(const QString& birthdate, const QString& family,
                                                      const QString& given, const QString& identifier);
    QUrl resourceUri(const QString& relativePath) const;
    QUrl baseUri() const;
    QUrl serverRootUri() const;

private:
    FhirTransport& client();
    QCoro::Task<FhirResponse> requestWithRetry(QUrl url, FhirHeaders headers);

    FhirSettings& m_settings;
    QString m_apiKey;
    QString m_baseUrl;
    FhirClientOptions m_options;
    std::unique_ptr<FhirTransport> m_client;
};

} // namespace vexo::fhir
