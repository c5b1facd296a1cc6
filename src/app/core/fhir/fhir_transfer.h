#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "core/fhir/device_auth_result.h"
#include "core/fhir/fhir_client_options.h"
#include "core/fhir/fhir_json.h"
#include "core/fhir/fhir_patient.h"
#include "core/fhir/fhir_read_results.h"
#include "core/fhir/fhir_transport.h"
#include "platform/coro.h"

namespace vexo::fhir {

class FhirSettings;

// Search terms of a patient search; empty ones are left out.
struct FhirPatientQuery {
    QString birthdate;
    QString family;
    QString given;
    QString identifier;
};

// The program's client of the practice system's FHIR interface and OAuth endpoints. Made for each
// operation; the tokens live in the settings and are shared by every object.
class T2medFhirTransfer {
public:
    static constexpr const char* kDefaultBaseUrl = "https://127.0.0.1:16596/aps/fhir/api/r4";
    static constexpr const char* kClientId = "vexosoft";
    static constexpr const char* kScope = "t2med/aps/fhir";
    static constexpr const char* kProfileBase = "https://fhir.t2med.de/fhir";
    static constexpr const char* kPatientProfile =
        "https://fhir.t2med.de/fhir/StructureDefinition/FhirApiPatient|1.0.0";

    T2medFhirTransfer(FhirSettings* settings, QString apiKey, FhirClientOptions options = {});
    ~T2medFhirTransfer();

    const QString& baseUrl() const { return m_baseUrl; }
    FhirTransport& client();

    QCoro::Task<bool> refreshAccessToken();
    QCoro::Task<std::optional<QString>> getValidOAuthToken();

    // Device pairing and the connection test.
    QCoro::Task<DeviceAuthResult> startDeviceFlow();
    QCoro::Task<bool> pollDeviceToken(DeviceAuthResult auth, std::function<void(const QString&)> onStatus);
    QCoro::Task<Json> testConnection();
    QCoro::Task<QList<FhirNamedResource>> getPractitioners(std::optional<QString> token = std::nullopt);
    QCoro::Task<QList<FhirNamedResource>> getOrganizations(std::optional<QString> token = std::nullopt);

    // Patient reads.
    QCoro::Task<QList<FhirPatient>> searchPatients(FhirPatientQuery query);
    QCoro::Task<std::optional<FhirPatient>> getPatientById(QString id);
    QCoro::Task<std::optional<Json>> getPatientRaw(QString patientId);
    QCoro::Task<FhirPatientPageResult> fetchPatientsPage(std::optional<QString> nextUrl = std::nullopt);
    QCoro::Task<FhirPatientReadResult> getPatientByIdDetailed(QString id);
    QCoro::Task<FhirEakteCheckResult> checkEakte(QString patientId, QString start, QString end);

    // Building blocks, shared with the treatment session and the writers.
    QUrl baseUri() const;
    static QUrl resourceUri(const QString& base, const QString& relativePath);
    QUrl serverRootUri() const;
    QUrl oauthRootUri() const;
    FhirHeaders headers(const QString& token, const QString& profile = {}) const;
    FhirHeaders oauthHeaders() const;
    QCoro::Task<FhirResponse> loggedGet(QUrl url, FhirHeaders headers, bool silent = false);
    QCoro::Task<FhirResponse> loggedPost(QUrl url, QString body, FhirHeaders headers);
    QCoro::Task<FhirResponse> loggedPut(QUrl url, QString body, FhirHeaders headers, bool silent = false);
    QCoro::Task<bool> refreshAccessTokenLocked();
    QCoro::Task<QString> getEffectiveToken();

    static Json decodeResponse(const FhirResponse& response, const QUrl& url);
    static QString extractErrorMessage(const FhirResponse& response);
    static QString resourceId(const QString& value, const QString& type);
    static FhirPatient parsePatient(const Json& resource);
    static QList<FhirPatient> extractPatientsFromJson(const Json& answer);
    static QList<QPair<QString, QString>> patientSearchQuery(const FhirPatientQuery& query);
    std::unique_ptr<FhirTransport> buildClient(const QUrl& url) const;

private:
    // The Practitioner or Organization list, named for a choice list.
    QCoro::Task<QList<FhirNamedResource>> getNamedResources(QString type, std::optional<QString> token);

    struct RefreshFlight;

    QCoro::Task<FhirResponse> loggedSend(QByteArray method, QUrl url, QString body, FhirHeaders headers,
                                         bool silent);
    QCoro::Task<> wait(int ms);
    QStringList secrets() const;
    QCoro::Task<std::optional<FhirResponse>> tryPost(QUrl url, QString body, FhirHeaders headers);

    FhirSettings* m_settings;
    QString m_apiKey;
    QString m_baseUrl;
    FhirClientOptions m_options;
    std::unique_ptr<FhirTransport> m_client;
    std::shared_ptr<RefreshFlight> m_refreshInFlight;
};

} // namespace vexo::fhir
