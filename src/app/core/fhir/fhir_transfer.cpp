/*
 * Pairs the program with the practice system by the OAuth device flow and reads practitioners,
 * organisations and patients from its FHIR interface. Pairing first obtains a device code and
 * token path, then polls that path until tokens can be stored in the session. The reads obtain a
 * token from the session unless one is handed in, build a URL and headers, send through the
 * session and turn the JSON answer into result types. Some reads let exceptions through, while
 * others turn them into an empty value or a result with an error text, so callers must know which
 * kind they use.
 */
#include "core/fhir/fhir_transfer.h"

#include "core/fhir/fhir_error.h"
#include "core/fhir/fhir_settings.h"
#include "core/fhir/fhir_traffic_log.h"
#include "platform/async.h"

namespace vexo::fhir {

namespace {

// Tried in this order; the path that answers also determines where the token is requested later.
const char* const kDeviceAuthorizationPaths[] = {"/oauth2/device_authorization",
                                                 "/aps/oauth2/device_authorization",
                                                 "/aps/rest/oauth2/device_authorization"};

// Each value of a form body encoded on its own, so "+", "/" and "=" in tokens arrive unchanged.
QString formValue(const QString& value) {
    // An unencoded "+" would be read as a blank by a form decoder; "a+b=" is sent as "a%2Bb%3D".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

using platform::errorText;

// A body that is blank or JSON but no object counts as an empty object; other text is a failure.
Json parseObjectLenient(const QString& body) {
    if (body.trimmed().isEmpty())
        return Json::object();
    const std::optional<Json> parsed = fhirjson::parse(body);
    if (!parsed)
        throw FhirConfigError(QStringLiteral("Die Antwort des Praxissystems ist kein JSON."));
    // An answer such as [] thus yields no entries, links or total instead of an error.
    return parsed->is_object() ? *parsed : Json::object();
}

// Turns the entries of a search answer into id and display name. Entries without a resource are
// skipped, and an answer without an entry array gives an empty list.
QList<FhirNamedResource> namedResources(const Json& answer, bool practitioner) {
    QList<FhirNamedResource> result;
    if (!answer.contains("entry") || !answer["entry"].is_array())
        return result;
    for (const Json& entry : answer["entry"]) {
        if (!entry.is_object() || !entry.contains("resource") || entry["resource"].is_null())
            continue;
        const Json& resource = entry["resource"];
        FhirNamedResource named;
        named.id = fhirjson::text(resource, "id");
        if (practitioner) {
            const Json* names = resource.is_object() ? fhirjson::list(resource, "name") : nullptr;
            if (names && !names->empty()) {
                // Only the first name entry is used. Family "Muster" with given name "Eva" becomes
                // "Muster, Eva".
                const Json first = names->front().is_object() ? names->front() : Json::object();
                const QString family = fhirjson::text(first, "family");
                const QString given = fhirjson::givenNames(first);
                if (!family.trimmed().isEmpty() || !given.isEmpty())
                    named.name = (family + QStringLiteral(", ") + given).trimmed();
            }
        } else {
            named.name = fhirjson::text(resource, "name");
        }
        // A resource without a usable name is still listed, under its id.
        if (named.name.isEmpty())
            named.name = named.id;
        result << named;
    }
    return result;
}

} // namespace

// The arguments are taken by value so that they live in the coroutine frame. References could
// dangle if the caller's objects were gone when the request resumes.
QCoro::Task<FhirResponse> T2medFhirTransfer::loggedGet(QUrl url, FhirHeaders headers, bool silent) {
    const QByteArray method("GET");
    const QString body;
    FhirResponse response = co_await m_session.send(method, url, headers, body, !silent);
    co_return response;
}

QCoro::Task<FhirResponse> T2medFhirTransfer::loggedPost(QUrl url, QString body, FhirHeaders headers) {
    const QByteArray method("POST");
    FhirResponse response = co_await m_session.send(method, url, headers, body, true);
    co_return response;
}

QCoro::Task<FhirResponse> T2medFhirTransfer::loggedPut(QUrl url, QString body, FhirHeaders headers,
                                                       bool silent) {
    const QByteArray method("PUT");
    FhirResponse response = co_await m_session.send(method, url, headers, body, !silent);
    co_return response;
}

// ---- device pairing and connection test ----

QCoro::Task<DeviceAuthResult> T2medFhirTransfer::startDeviceFlow() {
    // Checked before any request, so a missing secret is reported as a settings problem and not as
    // a refused login.
    const QString secret = m_session.settings().fhirClientSecret();
    if (secret.isEmpty())
        throw FhirConfigError(QStringLiteral(
            "Das OAuth Client-Secret fehlt! Bitte legen Sie in T2med unter \"Verwaltung -> Drittanbieter\" "
            "einen "
            "Drittanbieter an und tragen Sie das dort generierte Secret in den Einstellungen ein."));
    const FhirHeaders oauth = m_session.oauthHeaders();
    const QString body = QStringLiteral("client_id=") + formValue(QLatin1String(FhirSession::kClientId)) +
                         QStringLiteral("&scope=") + formValue(QLatin1String(kScope));
    std::optional<FhirResponse> remembered;
    QString answeredPath;
    // Stops at the first status 200. Any other answer is remembered and the next path is tried, so
    // after 404, 404 and 500 the failure reported below is the 500. A path that throws leaves the
    // previous answer in place.
    for (const char* path : kDeviceAuthorizationPaths) {
        QUrl url = m_session.oauthRootUri();
        url.setPath(QLatin1String(path));
        std::optional<FhirResponse> response;
        try {
            response = co_await loggedPost(url, body, oauth);
        } catch (const FhirCertificateChangedError&) {
            // A changed certificate ends the pairing at once; trying further paths would hide it
            // behind a general failure.
            throw;
        } catch (const std::exception&) {
            // No answer from this path, so the next one gets its chance.
            continue;
        }
        remembered = response;
        answeredPath = QLatin1String(path);
        if (response->status == 200)
            break;
    }
    const QUrl deviceUrl = m_session.oauthRootUri();
    if (remembered && isSuccess(remembered->status)) {
        const std::optional<Json> answer = fhirjson::parse(remembered->text());
        if (!answer || !answer->is_object())
            throw FhirConfigError(
                QStringLiteral("Die Antwort der Geräteautorisierung ist kein JSON-Objekt."));
        DeviceAuthResult result;
        result.deviceCode = fhirjson::text(*answer, "device_code");
        result.userCode = fhirjson::text(*answer, "user_code");
        const QString complete = fhirjson::text(*answer, "verification_uri_complete");
        // The token endpoint is the sibling of the path that answered:
        // "/aps/oauth2/device_authorization" gives "/aps/oauth2/token".
        QString tokenPath = answeredPath;
        tokenPath.replace(QStringLiteral("/device_authorization"), QString());
        tokenPath += QStringLiteral("/token");
        // The derived path counts only when the complete verification link is missing. With that
        // link, the token is always requested at "/oauth2/token".
        if (!complete.isEmpty()) {
            result.verificationUriComplete = complete;
            result.tokenPath = QStringLiteral("/oauth2/token");
        } else {
            result.verificationUriComplete = fhirjson::text(*answer, "verification_uri");
            result.tokenPath = tokenPath;
        }
        // A missing or non-numeric value falls back to 300 seconds of validity and 5 seconds
        // between polls.
        bool ok = false;
        const int expiresIn = fhirjson::text(*answer, "expires_in").toInt(&ok);
        result.expiresIn = ok ? expiresIn : 300;
        const int interval = fhirjson::text(*answer, "interval").toInt(&ok);
        result.interval = ok ? interval : 5;
        co_return result;
    }
    if (remembered && remembered->status == 401)
        throw FhirHttpError(
            QStringLiteral("OAuth-Fehler (401): Die eingegebene Client-ID oder das Client-Secret "
                           "sind falsch. Bitte überprüfen Sie die Drittanbieter-Einstellungen in "
                           "T2med."),
            deviceUrl, 401);
    // When no path answered at all, the message shows "null" twice and the error carries status 0.
    const QString status = remembered ? QString::number(remembered->status) : QStringLiteral("null");
    const QString answerBody = remembered ? remembered->text() : QStringLiteral("null");
    throw FhirHttpError(QStringLiteral("Device Authorization fehlgeschlagen (") + status +
                            QStringLiteral("): ") + answerBody,
                        deviceUrl, remembered ? remembered->status : 0);
}

// A sleep function in the session options replaces the real timer, so polling can run without real
// waiting. Both variants take milliseconds.
QCoro::Task<> T2medFhirTransfer::wait(int ms) {
    if (m_session.options().sleep) {
        QCoro::Task<> waiting = m_session.options().sleep(ms);
        co_await std::move(waiting);
    } else {
        co_await platform::sleepFor(ms);
    }
}

// Asks for the token until the user has confirmed, the code has expired or an answer ends the
// attempt. Returns true only after the tokens were stored. A refusal gives false, whereas an
// exception from a request is not caught here and ends the polling.
QCoro::Task<bool> T2medFhirTransfer::pollDeviceToken(DeviceAuthResult auth,
                                                     std::function<void(const QString&)> onStatus) {
    // The callback may be empty, so each status text goes through this check.
    const auto status = [&onStatus](const QString& text) {
        if (onStatus)
            onStatus(text);
    };
    QUrl tokenUrl = m_session.oauthRootUri();
    // A token path that does not end in "/token", such as an empty one, is replaced by the
    // default.
    tokenUrl.setPath(auth.tokenPath.endsWith(QLatin1String("/token")) ? auth.tokenPath
                                                                      : QStringLiteral("/oauth2/token"));
    const FhirHeaders oauth = m_session.oauthHeaders();
    const QString body =
        QStringLiteral("grant_type=urn:ietf:params:oauth:grant-type:device_code&device_code=") +
        formValue(auth.deviceCode) + QStringLiteral("&client_id=") +
        formValue(QLatin1String(FhirSession::kClientId));
    int interval = auth.interval;
    const QDateTime start = m_session.clock().now();
    FhirResponse response;
    while (true) {
        // Expiry is checked before the wait, not after it. With 300 seconds of validity and an
        // interval of 5, a round begun at second 299 still sends its request at about second 304.
        if (start.secsTo(m_session.clock().now()) >= auth.expiresIn)
            co_return false;
        // The wait comes before the first request too, since the user needs time to confirm.
        co_await wait(interval * 1000);
        response = co_await loggedPost(tokenUrl, body, oauth);
        if (response.status == 200)
            break;
        // While confirmation is pending the server answers with an error status and a JSON error
        // code, so the body decides what happens next. A body that is no JSON object ends the
        // polling without a status text.
        const std::optional<Json> answer = fhirjson::parse(response.text());
        if (!answer || !answer->is_object())
            co_return false;
        const QString error = fhirjson::text(*answer, "error");
        if (error == QLatin1String("authorization_pending")) {
            status(QStringLiteral("Warte auf Nutzerbestätigung..."));
        } else if (error == QLatin1String("slow_down")) {
            // The longer interval holds for all later rounds: 5 becomes 10, then 15 if the server
            // asks again.
            interval += 5;
        } else if (error == QLatin1String("expired_token")) {
            status(QStringLiteral("Code abgelaufen."));
            co_return false;
        } else {
            status(QStringLiteral("Fehler: ") + error);
            co_return false;
        }
    }
    const std::optional<Json> answer = fhirjson::parse(response.text());
    if (!answer || !answer->is_object())
        throw FhirConfigError(QStringLiteral("Die Token-Antwort des Praxissystems ist kein JSON-Objekt."));
    const QString accessToken = fhirjson::text(*answer, "access_token");
    const QString refreshToken = fhirjson::text(*answer, "refresh_token");
    // Stored before success is announced, so a listener reacting to SUCCESS finds the tokens in
    // the session. If storing throws, SUCCESS is not sent.
    co_await m_session.storeTokens(accessToken, refreshToken);
    status(QStringLiteral("SUCCESS"));
    co_return true;
}

// Succeeds only when a token and both lists were obtained. An exception on the way reaches the
// caller, so "connected" is never returned as false.
QCoro::Task<Json> T2medFhirTransfer::testConnection() {
    const QString validToken = co_await m_session.getValidOAuthToken();
    // The same token is handed to both reads, which keeps them from asking the session for one
    // each.
    const std::optional<QString> token = validToken;
    const QList<FhirNamedResource> practitioners = co_await getPractitioners(token);
    const QList<FhirNamedResource> organizations = co_await getOrganizations(token);
    const auto toJson = [](const QList<FhirNamedResource>& list) {
        Json array = Json::array();
        for (const FhirNamedResource& item : list)
            array.push_back(Json{{"id", item.id.toStdString()}, {"name", item.name.toStdString()}});
        return array;
    };
    Json result = Json::object();
    result["connected"] = true;
    result["practitioners"] = toJson(practitioners);
    result["organizations"] = toJson(organizations);
    result["hasToken"] = !token->isEmpty();
    co_return result;
}

QCoro::Task<QList<FhirNamedResource>> T2medFhirTransfer::getPractitioners(std::optional<QString> token) {
    const QString type = QStringLiteral("Practitioner");
    co_return co_await getNamedResources(type, token);
}

QCoro::Task<QList<FhirNamedResource>> T2medFhirTransfer::getOrganizations(std::optional<QString> token) {
    const QString type = QStringLiteral("Organization");
    co_return co_await getNamedResources(type, token);
}

QCoro::Task<QList<FhirNamedResource>> T2medFhirTransfer::getNamedResources(QString type,
                                                                           std::optional<QString> token) {
    // Only an absent token is replaced by the session's. An empty string counts as given and is
    // passed on as it is.
    QString used = token.value_or(QString());
    if (!token)
        used = co_await m_session.getEffectiveToken();
    const QUrl url = m_session.resourceUri(type);
    const FhirHeaders sent = headers(used);
    const FhirResponse response = co_await loggedGet(url, sent);
    // Practitioners have structured names while organisations have a plain text, so the type
    // selects how the name is read.
    co_return namedResources(FhirSession::decodeResponse(response, url),
                             type == QLatin1String("Practitioner"));
}

// ---- patient reads ----

QList<FhirPatient> T2medFhirTransfer::extractPatientsFromJson(const Json& answer) {
    QList<FhirPatient> patients;
    for (const Json& resource : FhirSession::patientResources(answer))
        patients << FhirSession::parsePatient(resource);
    return patients;
}

// Exceptions from the token, the request or the decoding reach the caller, unlike in
// fetchPatientsPage, which returns them as error text.
QCoro::Task<QList<FhirPatient>> T2medFhirTransfer::searchPatients(FhirPatientQuery query) {
    const QString token = co_await m_session.getEffectiveToken();
    const QUrl url = FhirSession::withQuery(m_session.resourceUri(QStringLiteral("Patient")),
                                            FhirSession::patientSearchQuery(query));
    const FhirHeaders sent = headers(token, QLatin1String(FhirSession::kPatientProfile));
    const FhirResponse response = co_await loggedGet(url, sent);
    co_return extractPatientsFromJson(FhirSession::decodeResponse(response, url));
}

// Every failure ends in an empty result, so a caller cannot tell an unknown patient from a broken
// connection. getPatientByIdDetailed keeps status and error text for callers who need the
// difference.
QCoro::Task<std::optional<FhirPatient>> T2medFhirTransfer::getPatientById(QString id) {
    try {
        const QString checked = FhirSession::resourceId(id, QStringLiteral("Patient"));
        const QString token = co_await m_session.getEffectiveToken();
        const FhirResponse response = co_await m_session.readPatient(checked, token, false, true);
        const Json answer = FhirSession::decodeResponse(
            response, m_session.resourceUri(QStringLiteral("Patient/") + checked));
        // The server may answer with another resource, such as an OperationOutcome, which must not
        // be parsed as a patient.
        if (fhirjson::text(answer, "resourceType") == QLatin1String("Patient"))
            co_return FhirSession::parsePatient(answer);
    } catch (const std::exception&) {
        // A patient that cannot be read counts as not found.
    }
    co_return std::nullopt;
}

// Returns the resource unparsed, with the fields FhirPatient may not carry. A status other than
// 200 or a JSON null gives nothing without a log entry here; exceptions, including the two raised
// below for unusable JSON, are logged first.
QCoro::Task<std::optional<Json>> T2medFhirTransfer::getPatientRaw(QString patientId) {
    QString failure;
    try {
        const QString checked = FhirSession::resourceId(patientId, QStringLiteral("Patient"));
        const QString token = co_await m_session.getEffectiveToken();
        const FhirResponse response = co_await m_session.readPatient(checked, token, false, true);
        if (response.status != 200)
            co_return std::nullopt;
        const std::optional<Json> answer = fhirjson::parse(response.text());
        if (!answer)
            throw FhirConfigError(QStringLiteral("Die Antwort des Praxissystems ist kein JSON."));
        if (answer->is_null())
            co_return std::nullopt;
        if (!answer->is_object())
            throw FhirConfigError(QStringLiteral("Die Antwort des Praxissystems ist kein JSON-Objekt."));
        co_return *answer;
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    m_session.trafficLog().error(QStringLiteral("Fehler beim Laden des Patienten: ") + failure);
    co_return std::nullopt;
}

// Reads one page of the patient list. Without a link, or with a blank one, it starts at the first
// page; callers continue by passing the returned nextUrl until it is unset. Failures come back in
// the result and are not raised.
QCoro::Task<FhirPatientPageResult> T2medFhirTransfer::fetchPatientsPage(std::optional<QString> nextUrl) {
    FhirPatientPageResult result;
    try {
        QUrl url;
        if (nextUrl && !nextUrl->trimmed().isEmpty()) {
            const QUrl base = m_session.baseUri();
            // A relative link takes scheme, host and port from the base URL. An absolute link
            // keeps its own, which is why the server is checked afterwards and before a token is
            // fetched.
            url = base.resolved(QUrl(nextUrl->trimmed()));
            // Paging stays on the practice system: a link elsewhere would receive our token.
            if (!m_session.isOwnServer(url))
                throw FhirConfigError(
                    QStringLiteral("Der Link zur nächsten Seite führt zu einem fremden Server: ") +
                    url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
        } else {
            url = m_session.resourceUri(QStringLiteral("Patient"));
        }
        const QString token = co_await m_session.getEffectiveToken();
        const FhirHeaders sent = headers(token, QLatin1String(FhirSession::kPatientProfile));
        const FhirResponse response = co_await loggedGet(url, sent, true);
        // Set before the status check, so a refused request reports its status along with the
        // message.
        result.statusCode = response.status;
        if (!isSuccess(response.status)) {
            result.error = FhirSession::extractErrorMessage(response);
            co_return result;
        }
        const Json answer = parseObjectLenient(response.text());
        result.patients = extractPatientsFromJson(answer);
        if (const Json* links = fhirjson::list(answer, "link")) {
            // The first "next" link with a non-blank URL wins. Without one, nextUrl stays unset,
            // which marks the last page.
            for (const Json& link : *links) {
                if (link.is_object() && fhirjson::text(link, "relation") == QLatin1String("next") &&
                    !fhirjson::text(link, "url").trimmed().isEmpty()) {
                    result.nextUrl = fhirjson::text(link, "url").trimmed();
                    break;
                }
            }
        }
        // The total is optional in the answer and stays unset unless it is an integer.
        if (answer.contains("total") && answer["total"].is_number_integer())
            result.total = answer["total"].get<qint64>();
    } catch (const std::exception& error) {
        // Drops whatever was already filled in, so an error never comes with half a page. The
        // status is reset as well: a 200 with a body that is no JSON returns only the error text.
        result = FhirPatientPageResult{};
        result.error = errorText(error);
    }
    co_return result;
}

// Has three outcomes: an error text, a patient with its raw resource, or a successful status with
// neither when the answer is not a Patient. Callers must therefore check the patient or raw field
// even when no error is set.
QCoro::Task<FhirPatientReadResult> T2medFhirTransfer::getPatientByIdDetailed(QString id) {
    FhirPatientReadResult result;
    try {
        const QString checked = FhirSession::resourceId(id, QStringLiteral("Patient"));
        const QString token = co_await m_session.getEffectiveToken();
        const FhirResponse response = co_await m_session.readPatient(checked, token, false, false);
        result.statusCode = response.status;
        if (!isSuccess(response.status)) {
            result.error = FhirSession::extractErrorMessage(response);
            co_return result;
        }
        const Json answer = parseObjectLenient(response.text());
        if (fhirjson::text(answer, "resourceType") == QLatin1String("Patient")) {
            result.patient = FhirSession::parsePatient(answer);
            // Kept beside the parsed patient because a write-back has to send the whole resource.
            result.raw = answer;
        }
    } catch (const std::exception& error) {
        result = FhirPatientReadResult{};
        result.error = errorText(error);
    }
    co_return result;
}

// Checks what the patient's $eakte operation returns for a period: the number of entries, the
// reported total and the latest date. The entries themselves are not kept.
QCoro::Task<FhirEakteCheckResult> T2medFhirTransfer::checkEakte(QString patientId, QString start,
                                                                QString end) {
    FhirEakteCheckResult result;
    try {
        const QString checked = FhirSession::resourceId(patientId, QStringLiteral("Patient"));
        QList<QPair<QString, QString>> items;
        // A blank bound is left out of the query, which leaves that side of the period open. Start
        // "2024-01-01" with a blank end sends only start and embedEncounter.
        if (!start.trimmed().isEmpty())
            items << qMakePair(QStringLiteral("start"), start.trimmed());
        if (!end.trimmed().isEmpty())
            items << qMakePair(QStringLiteral("end"), end.trimmed());
        items << qMakePair(QStringLiteral("embedEncounter"), QStringLiteral("false"));
        const QString token = co_await m_session.getEffectiveToken();
        const QUrl url = FhirSession::withQuery(
            m_session.resourceUri(QStringLiteral("Patient/") + checked + QStringLiteral("/$eakte")), items);
        const FhirHeaders sent = headers(token);
        const FhirResponse response = co_await loggedGet(url, sent, true);
        result.statusCode = response.status;
        if (!isSuccess(response.status)) {
            result.error = FhirSession::extractErrorMessage(response);
            co_return result;
        }
        const Json answer = parseObjectLenient(response.text());
        if (answer.contains("entry") && answer["entry"].is_array()) {
            // Counts all entries of this answer, including those skipped below for lack of a
            // resource. The total further down is the server's own figure and may differ.
            result.entryCount = int(answer["entry"].size());
            for (const Json& entry : answer["entry"]) {
                if (!entry.is_object() || !entry.contains("resource") || !entry["resource"].is_object())
                    continue;
                const QString date = fhirjson::text(entry["resource"], "date");
                // Dates are compared as text, which works because they begin with the year:
                // "2024-11-02" sorts after "2024-03-09". Entries without a date are ignored.
                if (!date.isEmpty() && (!result.latestDate || date > *result.latestDate))
                    result.latestDate = date;
            }
        }
        if (answer.contains("total") && answer["total"].is_number_integer())
            result.total = answer["total"].get<qint64>();
    } catch (const std::exception& error) {
        // As in the other detailed reads, a failure discards partial counts and the status.
        result = FhirEakteCheckResult{};
        result.error = errorText(error);
    }
    co_return result;
}

} // namespace vexo::fhir
