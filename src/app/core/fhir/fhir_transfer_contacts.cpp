// The contact-data write-back of T2medFhirTransfer.

#include "core/fhir/fhir_contact_data.h"
#include "core/fhir/fhir_error.h"
#include "core/fhir/fhir_traffic_log.h"
#include "core/fhir/fhir_transfer.h"

namespace vexo::fhir {

namespace {

// Adds one contact point at the end of the list, leaving existing entries and their order alone.
// The list must be a JSON array or null, since push_back fails on other types.
void appendContact(Json& telecom, const char* system, const QString& value, const QString& use) {
    Json entry = Json::object();
    entry["system"] = system;
    entry["value"] = value.toStdString();
    entry["use"] = use.toStdString();
    telecom.push_back(entry);
}

} // namespace

// Reads the patient, merges the contact points and writes the resource back only if the merge
// changed something. A failed read gives false, while a refused write raises.
QCoro::Task<bool> T2medFhirTransfer::updatePatientPhonesFromMap(QString patientId,
                                                                PhoneNumbersByLabel numbers, QString email,
                                                                QString baseUrl, QString token) {
    const QString prefix = QStringLiteral("Fehler beim Kontakt-Update: ");
    try {
        const QString base = baseUrl.trimmed().isEmpty() ? m_session.baseUrl() : baseUrl.trimmed();
        const QString id = FhirSession::resourceId(patientId, QStringLiteral("Patient"));
        const QUrl url = FhirSession::resourceUri(base, QStringLiteral("Patient/") + id);
        // A context's own base URL may differ in its path, never in its server.
        if (!m_session.isOwnServer(url))
            throw FhirConfigError(QStringLiteral("Die FHIR-Basis-URL ") + base +
                                  QStringLiteral(" gehört nicht zum eingestellten T2med-Server."));
        // A token handed in, such as that of a treatment context, takes precedence; only a blank
        // one is replaced by the session's.
        QString used = token.trimmed();
        if (used.isEmpty())
            used = co_await m_session.getEffectiveToken();
        if (used.isEmpty()) {
            m_session.trafficLog().error(QStringLiteral("Kein Token für Kontakt-Update verfügbar."));
            co_return false;
        }
        // The same header list serves both requests. If-Match is appended only after the read, so
        // the GET is sent without it.
        FhirHeaders sent = headers(used, QLatin1String(FhirSession::kPatientProfile));
        const FhirResponse read = co_await loggedGet(url, sent);
        if (read.status != 200)
            co_return false;
        const std::optional<Json> parsed = fhirjson::parse(read.text());
        if (!parsed || !parsed->is_object())
            throw FhirConfigError(QStringLiteral("Die Antwort des Praxissystems ist kein JSON-Objekt."));
        // The full resource is copied and only telecom is replaced, because a PUT replaces the
        // whole Patient and fields left out could be lost.
        Json resource = *parsed;
        // Taken from the resource just read, so the write applies to exactly that version.
        const QString version = contactdata::versionTag(resource);
        const Json telecom = resource.contains("telecom") ? resource["telecom"] : Json::array();
        const contactdata::TelecomMerge merge = contactdata::mergeTelecom(telecom, numbers, email);
        // Nothing new means no PUT, which avoids creating a new version without a change.
        if (!merge.changed)
            co_return true;
        resource["telecom"] = merge.telecom;
        if (!version.isEmpty())
            sent << qMakePair(QByteArray("If-Match"), contactdata::ifMatch(version));
        const QString body = QString::fromStdString(resource.dump());
        const FhirResponse written = co_await loggedPut(url, body, sent);
        // Called only for its check: it raises for a refused write, so the line below is reached
        // only after success.
        decodeWrite(written, url, used);
        co_return true;
    } catch (const FhirHttpError& error) {
        // The most specific handler comes first to keep URL and status. The handlers below retain
        // only the error kind or set it to Http.
        throw FhirHttpError(prefix + error.message(), error.url(), error.status());
    } catch (const platform::AppError& error) {
        throw FhirError(error.kind(), prefix + error.message());
    } catch (const std::exception& error) {
        throw FhirError(platform::AppError::Kind::Http, prefix + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<FhirPatientReadResult>
T2medFhirTransfer::addMissingPatientContactData(std::optional<QString> email, std::optional<Json> resource,
                                                QString patientId, std::optional<QString> phone) {
    FhirPatientReadResult result;
    try {
        const QString id = FhirSession::resourceId(patientId, QStringLiteral("Patient"));
        Json patient;
        // A resource handed in saves the read. Its version then goes into If-Match, so it should
        // be one read from the server shortly before.
        if (resource) {
            patient = *resource;
        } else {
            const FhirPatientReadResult read = co_await getPatientByIdDetailed(id);
            // The raw field is checked too, since a successful answer that is not a Patient
            // carries neither error nor resource.
            if (read.error || !isSuccess(read.statusCode) || !read.raw) {
                result.statusCode = read.statusCode;
                result.error = read.error.value_or(QStringLiteral("Patient konnte nicht geladen werden."));
                co_return result;
            }
            patient = *read.raw;
        }
        // A missing telecom, or one that is no array, starts as an empty list.
        Json telecom =
            patient.contains("telecom") && patient["telecom"].is_array() ? patient["telecom"] : Json::array();
        bool added = false;
        const QString newPhone = contactdata::cleanContactValue(phone.value_or(QString()));
        // Both checks look at the patient as read, not at the list being built. A patient with a
        // phone but no e-mail thus gets only the e-mail.
        if (!contactdata::hasPhone(patient) && !newPhone.isEmpty()) {
            appendContact(telecom, "phone", newPhone,
                          contactdata::isMobileNumber(newPhone) ? QStringLiteral("mobile")
                                                                : QStringLiteral("home"));
            added = true;
        }
        const QString newEmail = contactdata::cleanContactValue(email.value_or(QString()));
        if (!contactdata::hasEmail(patient) && !newEmail.isEmpty()) {
            appendContact(telecom, "email", newEmail, QStringLiteral("home"));
            added = true;
        }
        if (!added) {
            result.patient = FhirSession::parsePatient(patient);
            result.raw = patient;
            // No write took place; 200 reports success to callers that judge by the status.
            result.statusCode = 200;
            co_return result;
        }
        patient["telecom"] = telecom;
        const QString token = co_await m_session.getEffectiveToken();
        FhirHeaders sent = headers(token, QLatin1String(FhirSession::kPatientProfile));
        const QString version = contactdata::versionTag(patient);
        if (!version.isEmpty())
            sent << qMakePair(QByteArray("If-Match"), contactdata::ifMatch(version));
        const QUrl url = m_session.resourceUri(QStringLiteral("Patient/") + id);
        const QString body = QString::fromStdString(patient.dump());
        const FhirResponse response = co_await loggedPut(url, body, sent, true);
        result.statusCode = response.status;
        if (!isSuccess(response.status)) {
            // The server's message could repeat the token, and this text leaves the class, so the
            // token is masked here.
            result.error = trafficlog::mask(FhirSession::extractErrorMessage(response), {token});
            co_return result;
        }
        const std::optional<Json> answer = fhirjson::parse(response.text());
        const bool answeredPatient = answer && answer->is_object() &&
                                     fhirjson::text(*answer, "resourceType") == QLatin1String("Patient");
        // A server may answer a PUT without the resource. The one sent then stands in, still
        // carrying the version from before the write, so read again before another edit.
        result.raw = answeredPatient ? *answer : patient;
        result.patient = FhirSession::parsePatient(*result.raw);
    } catch (const std::exception& error) {
        result = FhirPatientReadResult{};
        result.error = platform::errorText(error);
    }
    co_return result;
}

// Replaces the whole Patient with the given resource, so it must be complete and not just the
// edited fields. Never returns false: a refused write raises.
QCoro::Task<bool> T2medFhirTransfer::updatePatientRaw(QString patientId, Json resource) {
    const QString id = FhirSession::resourceId(patientId, QStringLiteral("Patient"));
    const QUrl url = m_session.resourceUri(QStringLiteral("Patient/") + id);
    const QString token = co_await m_session.getEffectiveToken();
    FhirHeaders sent = headers(token, QLatin1String(FhirSession::kPatientProfile));
    // The version comes from the caller's resource, so its metadata must survive the editing.
    // Without a version the PUT goes out with no If-Match condition.
    const QString version = contactdata::versionTag(resource);
    if (!version.isEmpty())
        sent << qMakePair(QByteArray("If-Match"), contactdata::ifMatch(version));
    const QString body = QString::fromStdString(resource.dump());
    const FhirResponse response = co_await loggedPut(url, body, sent);
    decodeWrite(response, url, token);
    co_return true;
}

} // namespace vexo::fhir
