#include "core/fhir/fhir_transfer.h"

#include <QCoro/QCoroSignal>
#include <QRegularExpression>

#include "core/app_logger.h"
#include "core/fhir/fhir_error.h"
#include "core/fhir/fhir_settings.h"
#include "core/fhir/fhir_traffic_log.h"
#include "core/fhir/t2med_fhir_service.h"
#include "platform/async.h"
#include "platform/one_shot.h"

namespace vexo::fhir {

namespace {

const char* const kTokenPaths[] = {"/oauth2/token", "/aps/oauth2/token", "/aps/rest/oauth2/token"};
const char* const kDeviceAuthorizationPaths[] = {"/oauth2/device_authorization",
                                                 "/aps/oauth2/device_authorization",
                                                 "/aps/rest/oauth2/device_authorization"};

// Each value of a form body encoded on its own, so "+", "/" and "=" in tokens arrive unchanged.
QString formValue(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString errorText(const std::exception& error) {
    if (const auto* fhirError = dynamic_cast<const FhirError*>(&error))
        return fhirError->message();
    return QString::fromUtf8(error.what());
}

QUrl withQuery(QUrl url, const QList<QPair<QString, QString>>& items) {
    if (items.isEmpty())
        return url;
    QStringList parts;
    for (const auto& [key, value] : items)
        parts << formValue(key) + QLatin1Char('=') + formValue(value);
    url.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// The issue texts of an OperationOutcome: diagnostics, else details.text, else code.
QString issueText(const Json& answer) {
    if (!answer.is_object() || !answer.contains("issue") || !answer["issue"].is_array())
        return {};
    QStringList texts;
    for (const Json& issue : answer["issue"]) {
        if (!issue.is_object())
            continue;
        QString text = fhirjson::text(issue, "diagnostics");
        if (text.isEmpty() && issue.contains("details") && issue["details"].is_object())
            text = fhirjson::text(issue["details"], "text");
        if (text.isEmpty())
            text = fhirjson::text(issue, "code");
        if (!text.isEmpty())
            texts << text;
    }
    return texts.join(QStringLiteral("; "));
}

// A body that is blank or JSON but no object counts as an empty object; other text is a failure.
Json parseObjectLenient(const QString& body) {
    if (body.trimmed().isEmpty())
        return Json::object();
    const std::optional<Json> parsed = fhirjson::parse(body);
    if (!parsed)
        throw FhirConfigError(QStringLiteral("Die Antwort des Praxissystems ist kein JSON."));
    return parsed->is_object() ? *parsed : Json::object();
}

bool readTelecomExtensions(const Json& extensions, QString& label, QString& code) {
    if (!extensions.is_array())
        return false;
    for (const Json& extension : extensions) {
        if (!extension.is_object())
            continue;
        const QString url = fhirjson::text(extension, "url").toLower();
        if (!url.contains(QLatin1String("telefonnummerkategorie")) &&
            !url.contains(QLatin1String("telefon")) && !url.contains(QLatin1String("telecom")) &&
            !url.contains(QLatin1String("kategorie")))
            continue;
        QString foundLabel = fhirjson::text(extension, "valueString").trimmed();
        QString foundCode = fhirjson::text(extension, "valueCode").trimmed();
        if (extension.contains("valueCoding") && extension["valueCoding"].is_object()) {
            const Json& coding = extension["valueCoding"];
            if (foundLabel.isEmpty())
                foundLabel = fhirjson::text(coding, "display").trimmed();
            if (foundCode.isEmpty())
                foundCode = fhirjson::text(coding, "code").trimmed();
        }
        if (extension.contains("valueCodeableConcept") && extension["valueCodeableConcept"].is_object()) {
            const Json& codeable = extension["valueCodeableConcept"];
            if (foundLabel.isEmpty())
                foundLabel = fhirjson::text(codeable, "text").trimmed();
            if (codeable.contains("coding") && codeable["coding"].is_array() && !codeable["coding"].empty() &&
                codeable["coding"].front().is_object()) {
                const Json& first = codeable["coding"].front();
                if (foundLabel.isEmpty())
                    foundLabel = fhirjson::text(first, "display").trimmed();
                if (foundCode.isEmpty())
                    foundCode = fhirjson::text(first, "code").trimmed();
            }
        }
        if (foundLabel.isEmpty() && !foundCode.isEmpty())
            foundLabel = foundCode;
        if (!foundLabel.isEmpty() || !foundCode.isEmpty()) {
            label = foundLabel;
            code = foundCode;
            return true;
        }
    }
    return false;
}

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
                const Json first = names->front().is_object() ? names->front() : Json::object();
                const QString family = fhirjson::text(first, "family");
                const QString given = fhirjson::givenNames(first);
                if (!family.trimmed().isEmpty() || !given.isEmpty())
                    named.name = (family + QStringLiteral(", ") + given).trimmed();
            }
        } else {
            named.name = fhirjson::text(resource, "name");
        }
        if (named.name.isEmpty())
            named.name = named.id;
        result << named;
    }
    return result;
}

} // namespace

struct T2medFhirTransfer::RefreshFlight {
    std::shared_ptr<platform::OneShot> finished{new platform::OneShot, [](platform::OneShot* o) {
                                                    o->deleteLater();
                                                }};
    bool done = false;
    bool result = false;
    std::exception_ptr error;
};

T2medFhirTransfer::T2medFhirTransfer(FhirSettings* settings, QString apiKey, FhirClientOptions options)
    : m_settings(settings)
    , m_apiKey(apiKey.trimmed())
    , m_baseUrl(settings ? settings->fhirBaseUrl().trimmed() : QString::fromLatin1(kDefaultBaseUrl))
    , m_options(std::move(options)) {
    if (!m_options.clock)
        m_options.clock = std::make_shared<platform::SystemClock>();
}

T2medFhirTransfer::~T2medFhirTransfer() = default;

FhirTransport& T2medFhirTransfer::client() {
    if (!m_client)
        m_client = buildClient(baseUri());
    return *m_client;
}

std::unique_ptr<FhirTransport> T2medFhirTransfer::buildClient(const QUrl& url) const {
    return std::make_unique<FhirTransport>(url.isValid() ? url.host() : QString(), m_options.certificatePins);
}

QUrl T2medFhirTransfer::baseUri() const {
    if (m_baseUrl.startsWith(QLatin1String("http://")) || m_baseUrl.startsWith(QLatin1String("https://")))
        return QUrl(m_baseUrl);
    return QUrl(QStringLiteral("https://") + m_baseUrl);
}

QUrl T2medFhirTransfer::resourceUri(const QString& base, const QString& relativePath) {
    QString text = base;
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return QUrl(text + relativePath);
}

QUrl T2medFhirTransfer::serverRootUri() const {
    const QUrl base = baseUri();
    QUrl root;
    root.setScheme(base.scheme());
    root.setHost(base.host());
    root.setPort(base.port());
    return root;
}

QUrl T2medFhirTransfer::oauthRootUri() const {
    const QUrl base = baseUri();
    QUrl root;
    root.setScheme(base.scheme());
    root.setHost(base.host());
    root.setPort(m_options.oauthPort);
    return root;
}

FhirHeaders T2medFhirTransfer::headers(const QString& token, const QString& profile) const {
    FhirHeaders result;
    result << qMakePair(QByteArray("Accept"), QByteArray("application/fhir+json"));
    result << qMakePair(QByteArray("Content-Type"), QByteArray("application/fhir+json"));
    if (!token.isEmpty())
        result << qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8());
    result << qMakePair(QByteArray("Prefer"), QByteArray("return=OperationOutcome"));
    result << qMakePair(QByteArray("X-API-Key"), m_apiKey.toUtf8());
    result << qMakePair(QByteArray("X-TreatWarningAsError"), QByteArray("false"));
    if (!profile.isEmpty())
        result << qMakePair(QByteArray("X-FHIR-Profile"), profile.toUtf8());
    return result;
}

FhirHeaders T2medFhirTransfer::oauthHeaders() const {
    const QString secret = m_settings ? m_settings->fhirClientSecret() : QString();
    const QByteArray credentials = (QLatin1String(kClientId) + QLatin1Char(':') + secret).toUtf8().toBase64();
    FhirHeaders result;
    result << qMakePair(QByteArray("Authorization"), "Basic " + credentials);
    result << qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    return result;
}

QStringList T2medFhirTransfer::secrets() const {
    QStringList values{m_apiKey};
    if (m_settings)
        values << m_settings->fhirClientSecret() << m_settings->fhirAccessToken()
               << m_settings->fhirRefreshToken();
    return values;
}

QCoro::Task<FhirResponse> T2medFhirTransfer::loggedGet(QUrl url, FhirHeaders headers, bool silent) {
    const QByteArray method("GET");
    const QString body;
    FhirResponse response = co_await loggedSend(method, url, body, headers, silent);
    co_return response;
}

QCoro::Task<FhirResponse> T2medFhirTransfer::loggedPost(QUrl url, QString body, FhirHeaders headers) {
    const QByteArray method("POST");
    FhirResponse response = co_await loggedSend(method, url, body, headers, false);
    co_return response;
}

QCoro::Task<FhirResponse> T2medFhirTransfer::loggedPut(QUrl url, QString body, FhirHeaders headers,
                                                       bool silent) {
    const QByteArray method("PUT");
    FhirResponse response = co_await loggedSend(method, url, body, headers, silent);
    co_return response;
}

QCoro::Task<FhirResponse> T2medFhirTransfer::loggedSend(QByteArray method, QUrl url, QString body,
                                                        FhirHeaders headers, bool silent) {
    const QString methodText = QString::fromLatin1(method);
    if (!silent) {
        const QStringList hidden = secrets();
        QString entry = QStringLiteral("▶ ") + methodText + QLatin1Char(' ') +
                        trafficlog::mask(url.toString(), hidden) + QStringLiteral("\nHeaders: ") +
                        trafficlog::mask(trafficlog::headers(headers), hidden);
        if (method == "POST")
            entry += QStringLiteral("\nBody:\n") + trafficlog::postBody(trafficlog::mask(body, hidden));
        else if (method == "PUT")
            entry += QStringLiteral("\nBody:\n") + trafficlog::putBody(trafficlog::mask(body, hidden));
        trafficlog::write(entry);
    }

    FhirRequest request{method, url, headers, body.toUtf8()};
    FhirRetryHooks hooks;
    hooks.mayRefresh = [this]() {
        return m_settings && !m_settings->fhirRefreshToken().isEmpty();
    };
    hooks.refresh = [this]() {
        return refreshAccessTokenLocked();
    };
    hooks.accessToken = [this]() {
        return m_settings ? m_settings->fhirAccessToken() : QString();
    };
    hooks.onExpired = [silent](const QByteArray&) {
        if (!silent)
            trafficlog::write(QStringLiteral("Token abgelaufen (401). Versuche automatischen Refresh..."));
    };
    hooks.onRefreshed = [silent](const QByteArray& sentMethod) {
        if (!silent)
            trafficlog::write(QStringLiteral("Refresh erfolgreich. Wiederhole ") +
                              QString::fromLatin1(sentMethod) + QStringLiteral("-Request..."));
    };
    FhirResponse response = co_await client().sendWithRetry(request, hooks);

    if (!silent) {
        const QStringList hidden = secrets();
        trafficlog::write(QStringLiteral("◀ RESPONSE %1 from %2 ").arg(response.status).arg(methodText) +
                          trafficlog::mask(url.toString(), hidden) + QStringLiteral("\nBody:\n") +
                          trafficlog::responseBody(trafficlog::mask(response.text(), hidden)));
    }
    co_return response;
}

QCoro::Task<bool> T2medFhirTransfer::refreshAccessToken() {
    if (!m_settings)
        co_return false;
    const QString refreshToken = m_settings->fhirRefreshToken();
    if (refreshToken.isEmpty())
        co_return false;
    const FhirHeaders oauth = oauthHeaders();
    const QString body = QStringLiteral("grant_type=refresh_token&refresh_token=") + formValue(refreshToken);
    for (const char* path : kTokenPaths) {
        QUrl url = oauthRootUri();
        url.setPath(QLatin1String(path));
        try {
            const FhirResponse response = co_await loggedPost(url, body, oauth);
            if (response.status != 200)
                continue;
            const std::optional<Json> answer = fhirjson::parse(response.text());
            if (!answer || !answer->is_object())
                continue;
            const QString accessToken = fhirjson::text(*answer, "access_token");
            const bool hasRefresh =
                answer->contains("refresh_token") && !(*answer)["refresh_token"].is_null();
            const QString newRefreshToken =
                hasRefresh ? fhirjson::text(*answer, "refresh_token") : refreshToken;
            co_await m_settings->setFhirTokens(accessToken, newRefreshToken);
            co_return true;
        } catch (const std::exception&) {
            continue;
        }
    }
    co_return false;
}

QCoro::Task<bool> T2medFhirTransfer::refreshAccessTokenLocked() {
    if (m_refreshInFlight) {
        const std::shared_ptr<RefreshFlight> flight = m_refreshInFlight;
        if (!flight->done)
            co_await qCoro(flight->finished.get(), &platform::OneShot::fired);
        if (flight->error)
            std::rethrow_exception(flight->error);
        co_return flight->result;
    }
    const auto flight = std::make_shared<RefreshFlight>();
    m_refreshInFlight = flight;
    try {
        flight->result = co_await refreshAccessToken();
    } catch (...) {
        flight->error = std::current_exception();
    }
    flight->done = true;
    if (m_refreshInFlight == flight)
        m_refreshInFlight.reset();
    flight->finished->fire();
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return flight->result;
}

QCoro::Task<std::optional<QString>> T2medFhirTransfer::getValidOAuthToken() {
    if (!m_settings)
        co_return std::nullopt;
    if (!m_settings->fhirRefreshToken().isEmpty())
        co_await refreshAccessTokenLocked();
    co_return m_settings->fhirAccessToken();
}

QCoro::Task<QString> T2medFhirTransfer::getEffectiveToken() {
    const QString stored = m_settings ? m_settings->fhirAccessToken().trimmed() : QString();
    if (!stored.isEmpty())
        co_return stored;
    const std::optional<QString> token = co_await getValidOAuthToken();
    co_return token.value_or(QString()).trimmed();
}

Json T2medFhirTransfer::decodeResponse(const FhirResponse& response, const QUrl& url) {
    Json answer = Json::object();
    const QString text = response.text();
    if (!text.trimmed().isEmpty()) {
        const std::optional<Json> parsed = fhirjson::parse(text);
        if (parsed && parsed->is_object())
            answer = *parsed;
    }
    if (isSuccess(response.status))
        return answer;
    if (response.status == 401)
        throw FhirHttpError(
            QStringLiteral(
                "Zugriff verweigert (401). Das Token ist abgelaufen oder die Einrichtung fehlerhaft."),
            url, 401);
    const QString issues = issueText(answer);
    QString message = QStringLiteral("HTTP %1").arg(response.status);
    if (!issues.isEmpty())
        message += QStringLiteral(": ") + issues;
    throw FhirHttpError(message, url, response.status);
}

QString T2medFhirTransfer::extractErrorMessage(const FhirResponse& response) {
    const QString body = response.text();
    QString detail;
    if (!body.trimmed().isEmpty()) {
        try {
            const std::optional<Json> parsed = fhirjson::parse(body);
            if (parsed && parsed->is_object())
                detail = issueText(*parsed);
        } catch (const std::exception&) {
            detail.clear();
        }
        if (detail.isEmpty()) {
            detail = body.trimmed();
            if (detail.size() > 200)
                detail = detail.left(200) + QStringLiteral("...");
        }
    }
    QString message = QStringLiteral("HTTP %1").arg(response.status);
    if (!detail.isEmpty())
        message += QStringLiteral(": ") + detail;
    return message;
}

QString T2medFhirTransfer::resourceId(const QString& value, const QString& type) {
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9.-]{1,64}$"));
    QString id = value.trimmed();
    const QString prefix = type + QLatin1Char('/');
    if (id.startsWith(prefix))
        id = id.mid(prefix.size());
    if (!rule.match(id).hasMatch())
        throw FhirConfigError(QStringLiteral("Ungültige T2med-ID für ") + type + QLatin1Char('.'));
    return id;
}

// ---- device pairing and connection test ----

QCoro::Task<DeviceAuthResult> T2medFhirTransfer::startDeviceFlow() {
    const QString secret = m_settings ? m_settings->fhirClientSecret() : QString();
    if (secret.isEmpty())
        throw FhirConfigError(QStringLiteral(
            "Das OAuth Client-Secret fehlt! Bitte legen Sie in T2med unter \"Verwaltung -> Drittanbieter\" "
            "einen "
            "Drittanbieter an und tragen Sie das dort generierte Secret in den Einstellungen ein."));
    const FhirHeaders oauth = oauthHeaders();
    const QString body = QStringLiteral("client_id=") + formValue(QLatin1String(kClientId)) +
                         QStringLiteral("&scope=") + formValue(QLatin1String(kScope));
    std::optional<FhirResponse> remembered;
    QString answeredPath;
    for (const char* path : kDeviceAuthorizationPaths) {
        QUrl url = oauthRootUri();
        url.setPath(QLatin1String(path));
        std::optional<FhirResponse> response;
        try {
            response = co_await loggedPost(url, body, oauth);
        } catch (const FhirCertificateChangedError&) {
            throw;
        } catch (const std::exception&) {
            continue;
        }
        remembered = response;
        answeredPath = QLatin1String(path);
        if (response->status == 200)
            break;
    }
    const QUrl deviceUrl = oauthRootUri();
    if (remembered && isSuccess(remembered->status)) {
        const std::optional<Json> answer = fhirjson::parse(remembered->text());
        if (!answer || !answer->is_object())
            throw FhirConfigError(
                QStringLiteral("Die Antwort der Geräteautorisierung ist kein JSON-Objekt."));
        DeviceAuthResult result;
        result.deviceCode = fhirjson::text(*answer, "device_code");
        result.userCode = fhirjson::text(*answer, "user_code");
        const QString complete = fhirjson::text(*answer, "verification_uri_complete");
        QString tokenPath = answeredPath;
        tokenPath.replace(QStringLiteral("/device_authorization"), QString());
        tokenPath += QStringLiteral("/token");
        if (!complete.isEmpty()) {
            result.verificationUriComplete = complete;
            result.tokenPath = QStringLiteral("/oauth2/token");
        } else {
            result.verificationUriComplete = fhirjson::text(*answer, "verification_uri");
            result.tokenPath = tokenPath;
        }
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
    const QString status = remembered ? QString::number(remembered->status) : QStringLiteral("null");
    const QString answerBody = remembered ? remembered->text() : QStringLiteral("null");
    throw FhirHttpError(QStringLiteral("Device Authorization fehlgeschlagen (") + status +
                            QStringLiteral("): ") + answerBody,
                        deviceUrl, remembered ? remembered->status : 0);
}

QCoro::Task<> T2medFhirTransfer::wait(int ms) {
    if (m_options.sleep) {
        QCoro::Task<> waiting = m_options.sleep(ms);
        co_await std::move(waiting);
    } else {
        co_await platform::sleepFor(ms);
    }
}

QCoro::Task<bool> T2medFhirTransfer::pollDeviceToken(DeviceAuthResult auth,
                                                     std::function<void(const QString&)> onStatus) {
    const auto status = [&onStatus](const QString& text) {
        if (onStatus)
            onStatus(text);
    };
    QUrl tokenUrl = oauthRootUri();
    tokenUrl.setPath(auth.tokenPath.endsWith(QLatin1String("/token")) ? auth.tokenPath
                                                                      : QStringLiteral("/oauth2/token"));
    const FhirHeaders oauth = oauthHeaders();
    const QString body =
        QStringLiteral("grant_type=urn:ietf:params:oauth:grant-type:device_code&device_code=") +
        formValue(auth.deviceCode) + QStringLiteral("&client_id=") + formValue(QLatin1String(kClientId));
    int interval = auth.interval;
    const QDateTime start = m_options.clock->now();
    FhirResponse response;
    while (true) {
        if (start.secsTo(m_options.clock->now()) >= auth.expiresIn)
            co_return false;
        co_await wait(interval * 1000);
        response = co_await loggedPost(tokenUrl, body, oauth);
        if (response.status == 200)
            break;
        const std::optional<Json> answer = fhirjson::parse(response.text());
        if (!answer || !answer->is_object())
            co_return false;
        const QString error = fhirjson::text(*answer, "error");
        if (error == QLatin1String("authorization_pending")) {
            status(QStringLiteral("Warte auf Nutzerbestätigung..."));
        } else if (error == QLatin1String("slow_down")) {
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
    if (m_settings) {
        const QString accessToken = fhirjson::text(*answer, "access_token");
        const QString refreshToken = fhirjson::text(*answer, "refresh_token");
        co_await m_settings->setFhirTokens(accessToken, refreshToken);
    }
    status(QStringLiteral("SUCCESS"));
    co_return true;
}

QCoro::Task<Json> T2medFhirTransfer::testConnection() {
    const std::optional<QString> validToken = co_await getValidOAuthToken();
    const std::optional<QString> token = validToken.value_or(QString());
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
    QString used = token.value_or(QString());
    if (!token)
        used = co_await getEffectiveToken();
    const QUrl url = resourceUri(m_baseUrl, type);
    const FhirHeaders sent = headers(used);
    const FhirResponse response = co_await loggedGet(url, sent);
    co_return namedResources(decodeResponse(response, url), type == QLatin1String("Practitioner"));
}

// ---- patient reads ----

FhirPatient T2medFhirTransfer::parsePatient(const Json& resource) {
    FhirPatient patient;
    const Json name = fhirjson::firstName(resource);
    patient.given = fhirjson::givenNames(name);
    if (const Json* telecom = fhirjson::list(resource, "telecom")) {
        for (const Json& element : *telecom) {
            if (!element.is_object())
                continue;
            FhirTelecomEntry entry;
            entry.system = fhirjson::text(element, "system").trimmed().toLower();
            entry.value = fhirjson::text(element, "value").trimmed();
            entry.use = fhirjson::text(element, "use").trimmed().toLower();
            if (element.contains("extension"))
                readTelecomExtensions(element["extension"], entry.ext, entry.extCode);
            if (entry.ext.isEmpty() && entry.extCode.isEmpty() && element.contains("_use") &&
                element["_use"].is_object() && element["_use"].contains("extension"))
                readTelecomExtensions(element["_use"]["extension"], entry.ext, entry.extCode);
            if ((entry.system == QLatin1String("phone") || entry.system == QLatin1String("sms")) &&
                patient.phone.isEmpty() && !entry.value.isEmpty())
                patient.phone = entry.value;
            if (entry.system == QLatin1String("email") && patient.email.isEmpty())
                patient.email = entry.value;
            patient.telecom << entry;
        }
    }
    patient.patientNumber = fhirjson::patientNumber(resource);
    patient.id = fhirjson::text(resource, "id");
    patient.family = fhirjson::text(name, "family");
    patient.birthDate = fhirjson::text(resource, "birthDate");
    return patient;
}

QList<FhirPatient> T2medFhirTransfer::extractPatientsFromJson(const Json& answer) {
    QList<FhirPatient> patients;
    const QString type = fhirjson::text(answer, "resourceType");
    if (type == QLatin1String("Patient")) {
        patients << parsePatient(answer);
    } else if (type == QLatin1String("Bundle")) {
        if (const Json* entries = fhirjson::list(answer, "entry")) {
            for (const Json& entry : *entries) {
                if (!entry.is_object() || !entry.contains("resource") || !entry["resource"].is_object())
                    continue;
                const Json& resource = entry["resource"];
                if (fhirjson::text(resource, "resourceType") == QLatin1String("Patient"))
                    patients << parsePatient(resource);
            }
        }
    }
    return patients;
}

QList<QPair<QString, QString>> T2medFhirTransfer::patientSearchQuery(const FhirPatientQuery& query) {
    QList<QPair<QString, QString>> result;
    const auto add = [&result](const char* key, const QString& value) {
        result << qMakePair(QString::fromLatin1(key), value);
    };
    if (!query.identifier.trimmed().isEmpty() && query.identifier != QLatin1String("-")) {
        add("identifier", query.identifier.trimmed());
        return result;
    }
    if (!query.family.trimmed().isEmpty() && query.family != QLatin1String("Unbekannt"))
        add("family", query.family.trimmed());
    if (!query.given.trimmed().isEmpty())
        add("given", query.given.trimmed());
    if (!query.birthdate.trimmed().isEmpty() && query.birthdate != QLatin1String("-"))
        add("birthdate",
            T2medFhirService::toFhirDateFormat(query.birthdate).value_or(query.birthdate.trimmed()));
    return result;
}

QCoro::Task<QList<FhirPatient>> T2medFhirTransfer::searchPatients(FhirPatientQuery query) {
    const QString token = co_await getEffectiveToken();
    const QUrl url = withQuery(resourceUri(m_baseUrl, QStringLiteral("Patient")), patientSearchQuery(query));
    const FhirHeaders sent = headers(token, QLatin1String(kPatientProfile));
    const FhirResponse response = co_await loggedGet(url, sent);
    co_return extractPatientsFromJson(decodeResponse(response, url));
}

QCoro::Task<std::optional<FhirPatient>> T2medFhirTransfer::getPatientById(QString id) {
    try {
        const QString checked = resourceId(id, QStringLiteral("Patient"));
        const QString token = co_await getEffectiveToken();
        const QUrl url = resourceUri(m_baseUrl, QStringLiteral("Patient/") + checked);
        const FhirHeaders sent = headers(token, QLatin1String(kPatientProfile));
        const FhirResponse response = co_await loggedGet(url, sent);
        const Json answer = decodeResponse(response, url);
        if (fhirjson::text(answer, "resourceType") == QLatin1String("Patient"))
            co_return parsePatient(answer);
    } catch (const std::exception&) {
        // A patient that cannot be read counts as not found.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> T2medFhirTransfer::getPatientRaw(QString patientId) {
    QString failure;
    try {
        const QString checked = resourceId(patientId, QStringLiteral("Patient"));
        const QString token = co_await getEffectiveToken();
        const QUrl url = resourceUri(m_baseUrl, QStringLiteral("Patient/") + checked);
        const FhirHeaders sent = headers(token, QLatin1String(kPatientProfile));
        const FhirResponse response = co_await loggedGet(url, sent);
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
    core::AppLogger::log(QLatin1String(trafficlog::kModule),
                         QStringLiteral("Fehler beim Laden des Patienten: ") + failure,
                         QStringLiteral("ERROR"));
    co_return std::nullopt;
}

QCoro::Task<FhirPatientPageResult> T2medFhirTransfer::fetchPatientsPage(std::optional<QString> nextUrl) {
    FhirPatientPageResult result;
    try {
        QUrl url;
        if (nextUrl && !nextUrl->trimmed().isEmpty()) {
            const QUrl base = baseUri();
            url = base.resolved(QUrl(nextUrl->trimmed()));
            // Paging stays on the practice system: a link elsewhere would receive our token.
            const bool sameServer = url.scheme() == base.scheme() &&
                                    url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
                                    url.port(base.scheme() == QLatin1String("https") ? 443 : 80) ==
                                        base.port(base.scheme() == QLatin1String("https") ? 443 : 80);
            if (!sameServer)
                throw FhirConfigError(
                    QStringLiteral("Der Link zur nächsten Seite führt zu einem fremden Server: ") +
                    url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
        } else {
            url = resourceUri(m_baseUrl, QStringLiteral("Patient"));
        }
        const QString token = co_await getEffectiveToken();
        const FhirHeaders sent = headers(token, QLatin1String(kPatientProfile));
        const FhirResponse response = co_await loggedGet(url, sent, true);
        result.statusCode = response.status;
        if (!isSuccess(response.status)) {
            result.error = extractErrorMessage(response);
            co_return result;
        }
        const Json answer = parseObjectLenient(response.text());
        result.patients = extractPatientsFromJson(answer);
        if (const Json* links = fhirjson::list(answer, "link")) {
            for (const Json& link : *links) {
                if (link.is_object() && fhirjson::text(link, "relation") == QLatin1String("next") &&
                    !fhirjson::text(link, "url").trimmed().isEmpty()) {
                    result.nextUrl = fhirjson::text(link, "url").trimmed();
                    break;
                }
            }
        }
        if (answer.contains("total") && answer["total"].is_number_integer())
            result.total = answer["total"].get<qint64>();
    } catch (const std::exception& error) {
        result = FhirPatientPageResult{};
        result.error = errorText(error);
    }
    co_return result;
}

QCoro::Task<FhirPatientReadResult> T2medFhirTransfer::getPatientByIdDetailed(QString id) {
    FhirPatientReadResult result;
    try {
        const QString checked = resourceId(id, QStringLiteral("Patient"));
        const QString token = co_await getEffectiveToken();
        const QUrl url = resourceUri(m_baseUrl, QStringLiteral("Patient/") + checked);
        const FhirHeaders sent = headers(token, QLatin1String(kPatientProfile));
        const FhirResponse response = co_await loggedGet(url, sent, true);
        result.statusCode = response.status;
        if (!isSuccess(response.status)) {
            result.error = extractErrorMessage(response);
            co_return result;
        }
        const Json answer = parseObjectLenient(response.text());
        if (fhirjson::text(answer, "resourceType") == QLatin1String("Patient")) {
            result.patient = parsePatient(answer);
            result.raw = answer;
        }
    } catch (const std::exception& error) {
        result = FhirPatientReadResult{};
        result.error = errorText(error);
    }
    co_return result;
}

QCoro::Task<FhirEakteCheckResult> T2medFhirTransfer::checkEakte(QString patientId, QString start,
                                                                QString end) {
    FhirEakteCheckResult result;
    try {
        const QString checked = resourceId(patientId, QStringLiteral("Patient"));
        QList<QPair<QString, QString>> items;
        if (!start.trimmed().isEmpty())
            items << qMakePair(QStringLiteral("start"), start.trimmed());
        if (!end.trimmed().isEmpty())
            items << qMakePair(QStringLiteral("end"), end.trimmed());
        items << qMakePair(QStringLiteral("embedEncounter"), QStringLiteral("false"));
        const QString token = co_await getEffectiveToken();
        const QUrl url = withQuery(
            resourceUri(m_baseUrl, QStringLiteral("Patient/") + checked + QStringLiteral("/$eakte")), items);
        const FhirHeaders sent = headers(token);
        const FhirResponse response = co_await loggedGet(url, sent, true);
        result.statusCode = response.status;
        if (!isSuccess(response.status)) {
            result.error = extractErrorMessage(response);
            co_return result;
        }
        const Json answer = parseObjectLenient(response.text());
        if (answer.contains("entry") && answer["entry"].is_array()) {
            result.entryCount = int(answer["entry"].size());
            for (const Json& entry : answer["entry"]) {
                if (!entry.is_object() || !entry.contains("resource") || !entry["resource"].is_object())
                    continue;
                const QString date = fhirjson::text(entry["resource"], "date");
                if (!date.isEmpty() && (!result.latestDate || date > *result.latestDate))
                    result.latestDate = date;
            }
        }
        if (answer.contains("total") && answer["total"].is_number_integer())
            result.total = answer["total"].get<qint64>();
    } catch (const std::exception& error) {
        result = FhirEakteCheckResult{};
        result.error = errorText(error);
    }
    co_return result;
}

} // namespace vexo::fhir
