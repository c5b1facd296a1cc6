#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "core/fhir/device_auth_result.h"
#include "core/fhir/fhir_json.h"
#include "core/fhir/fhir_patient.h"
#include "core/fhir/fhir_read_results.h"
#include "core/fhir/fhir_session.h"
#include "core/fhir/fhir_treatment_session.h"
#include "core/fhir/vexoform_result.h"
#include "platform/coro.h"

namespace vexo::fhir {

// The program's client of the practice system's FHIR interface and OAuth endpoints: pairing, the
// connection test, the patient reads, treatment contexts with their writers and the contact-data
// write-back, over the one session. Cheap to make: one per operation or per treatment context.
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

    // Treatment contexts. Callers open one, write into it and close it; a context from a launch link
    // belongs to the practice system and is not closed by the program.
    // Opens a context (posts an Encounter) for the patient with the configured or else the first
    // practitioner and organisation. Should the context turn out to hold another patient, it is
    // closed again before the error is raised.
    QCoro::Task<FhirTreatmentSession> createTreatmentSession(QString patientId);
    // The context of a launch link (kontextId, fhirBasisUrl, oAuthToken). The link's base URL must
    // use https with the configured host and port, whoever hands the link in.
    QCoro::Task<FhirTreatmentSession> connect(QString link);
    // Asks the practice system to remove the context; never fails.
    QCoro::Task<> closeTreatmentSession(FhirTreatmentSession session);
    // Opens a context, runs the writes and closes the context, also when a write failed; the
    // failure then reaches the caller.
    QCoro::Task<> writeInTreatmentSession(QString patientId,
                                          std::function<QCoro::Task<>(FhirTreatmentSession)> write);

    // Writers. A write the practice system refuses raises FhirHttpError with its status and the
    // server's message.
    // The form's PDF as a document; nothing for a print-only result.
    QCoro::Task<> writeResult(FhirTreatmentSession session, VexoformResult result);
    QCoro::Task<> writeDocumentReference(FhirTreatmentSession session, QString description, QString file,
                                         QString fallbackTitle);
    QCoro::Task<> writeObservationFreitext(FhirTreatmentSession session, QDateTime time, QString text);
    // One ICD-10-GM diagnosis; needs a context.
    QCoro::Task<> writeCondition(FhirTreatmentSession session, QString certainty, QString icdCode,
                                 QString relevance, QString bodySide, QString text);

    // Contact-data write-back: a read-modify-write of the whole Patient resource, guarded by
    // If-Match with the version read; a change in the practice system meanwhile makes it fail.
    // Merges the numbers and the e-mail into the patient's contact points. False without a token or
    // when the patient cannot be read; true when written or nothing was new; failures raise an error
    // beginning "Fehler beim Kontakt-Update: ".
    QCoro::Task<bool> updatePatientPhonesFromMap(QString patientId, PhoneNumbersByLabel numbers,
                                                 QString email, QString baseUrl, QString token);
    // Adds the phone and the e-mail only where the patient has none; never raises.
    QCoro::Task<FhirPatientReadResult> addMissingPatientContactData(std::optional<QString> email,
                                                                    std::optional<Json> resource,
                                                                    QString patientId,
                                                                    std::optional<QString> phone);
    // Writes a Patient resource the caller read and edited; raises when it is refused.
    QCoro::Task<bool> updatePatientRaw(QString patientId, Json resource);

    // Building blocks of the writers: this client's header set and requests through the traffic log.
    FhirHeaders headers(const QString& token, const QString& profile = {}) const {
        return m_session.headers(token, profile);
    }
    QCoro::Task<FhirResponse> loggedGet(QUrl url, FhirHeaders headers, bool silent = false);
    QCoro::Task<FhirResponse> loggedPost(QUrl url, QString body, FhirHeaders headers);
    QCoro::Task<FhirResponse> loggedPut(QUrl url, QString body, FhirHeaders headers, bool silent = false);

    static QList<FhirPatient> extractPatientsFromJson(const Json& answer);

private:
    // The context's Patient resource, found by the context identifier.
    QCoro::Task<Json> getPatientByContext(QString baseUrl, QString contextId, QString token);
    // Posts a resource into the session's base URL; raises when it is refused.
    QCoro::Task<> post(FhirTreatmentSession session, QString type, Json resource);
    // The answer of a write; a status outside 200 to 299 raises with the server's message.
    static Json decodeWrite(const FhirResponse& response, const QUrl& url, const QString& token);
    // The Practitioner or Organization list, named for a choice list.
    QCoro::Task<QList<FhirNamedResource>> getNamedResources(QString type, std::optional<QString> token);
    QCoro::Task<> wait(int ms);

    FhirSession& m_session;
};

} // namespace vexo::fhir
