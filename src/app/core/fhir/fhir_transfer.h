#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "core/fhir/device_auth_result.h"
#include "core/fhir/fhir_json.h"
#include "core/fhir/fhir_patient.h"
#include "core/fhir/fhir_read_results.h"
#include "core/fhir/fhir_session.h"
#include "platform/coro.h"

namespace vexo::fhir {

// The program's client of the practice system's FHIR interface and OAuth endpoints: pairing, the
// connection test and the patient reads, over the one session. Cheap to make: one per operation or
// per treatment context.
class T2medFhirTransfer {
public:
    static constexpr const char* kScope = "t2med/aps/fhir";

    explicit T2medFhirTransfer(FhirSession& session)
        : m_session(session) {}

    FhirSession& session() const { return m_session; }

    QCoro::Task<bool> refreshAccessToken() { return m_session.refreshAccessToken(); }
    QCoro::Task<QString> getValidOAuthToken() { return m_session.getValidOAuthToken(); }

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

    // Building blocks of the writers: this client's header set and requests through the traffic log.
    FhirHeaders headers(const QString& token, const QString& profile = {}) const {
        return m_session.headers(token, profile);
    }
    QCoro::Task<FhirResponse> loggedGet(QUrl url, FhirHeaders headers, bool silent = false);
    QCoro::Task<FhirResponse> loggedPost(QUrl url, QString body, FhirHeaders headers);
    QCoro::Task<FhirResponse> loggedPut(QUrl url, QString body, FhirHeaders headers, bool silent = false);

    static QList<FhirPatient> extractPatientsFromJson(const Json& answer);

private:
    // The Practitioner or Organization list, named for a choice list.
    QCoro::Task<QList<FhirNamedResource>> getNamedResources(QString type, std::optional<QString> token);
    QCoro::Task<> wait(int ms);

    FhirSession& m_session;
};

} // namespace vexo::fhir
