#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>

#include "core/fhir/fhir_certificate_pins.h"
#include "core/fhir/fhir_client_options.h"
#include "core/fhir/fhir_json.h"
#include "core/fhir/fhir_lookup_patient.h"
#include "core/fhir/fhir_patient.h"
#include "core/fhir/fhir_transport.h"
#include "core/logger.h"
#include "platform/clock.h"
#include "platform/coro.h"

namespace vexo::platform {
class FileWorker;
class Preferences;
} // namespace vexo::platform

namespace vexo::fhir {

class FhirSettings;

// Search terms of a patient search; empty ones are left out.
struct FhirPatientQuery {
    QString birthdate;
    QString family;
    QString given;
    QString identifier;
};

// The program's one connection to the practice system, shared by every client object: the
// settings (base URL and tokens, read anew each time), the API key, the HTTP transport, the
// certificate pins and the token refresh. A refresh runs once at a time for the whole program, so a
// refresh token is never spent twice.
class FhirSession {
public:
    static constexpr const char* kClientId = "vexosoft";
    static constexpr const char* kProfileBase = "https://fhir.t2med.de/fhir";
    static constexpr const char* kPatientProfile =
        "https://fhir.t2med.de/fhir/StructureDefinition/FhirApiPatient|1.0.0";

    // The pins of practice-system certificates are kept in `preferences`. `files` reads the files the
    // writers send (PDFs on network shares); `clock` dates the resources and times the device-token
    // polls. The session and its clients write their lines through log, under the FHIR modules' names.
    FhirSession(FhirSettings& settings, platform::Preferences& preferences, QString apiKey,
                std::shared_ptr<platform::FileWorker> files, std::shared_ptr<const platform::Clock> clock,
                FhirClientOptions options, core::Logger log);
    ~FhirSession();
    FhirSession(const FhirSession&) = delete;
    FhirSession& operator=(const FhirSession&) = delete;

    FhirSettings& settings() const { return m_settings; }
    const FhirClientOptions& options() const { return m_options; }
    // The worker that reads files for the writers.
    platform::FileWorker& files() const { return *m_files; }
    const platform::Clock& clock() const { return *m_clock; }
    const QString& apiKey() const { return m_apiKey; }
    // The practice-system lines of the session's users (FHIR).
    const core::Logger& log() const { return m_log; }
    // Every request and answer, and the failures of the exchange.
    const core::Logger& trafficLog() const { return m_trafficLog; }
    // What helps find a fault in the practice system's answers.
    const core::Logger& debugLog() const { return m_debugLog; }
    FhirCertificatePins certificatePins() const { return FhirCertificatePins(m_preferences); }

    // URLs, from the base URL setting as it is now.
    QString baseUrl() const;
    QUrl baseUri() const;
    static QUrl resourceUri(const QString& base, const QString& relativePath);
    QUrl resourceUri(const QString& relativePath) const { return resourceUri(baseUrl(), relativePath); }
    QUrl serverRootUri() const;
    // Whether the URL names the configured server: same scheme, host and port. Our tokens go nowhere
    // else.
    bool isOwnServer(const QUrl& url) const;
    QUrl oauthRootUri() const;
    // The URL with the items as its query, each key and value percent-encoded on its own.
    static QUrl withQuery(QUrl url, const QList<QPair<QString, QString>>& items);

    FhirHeaders headers(const QString& token, const QString& profile = {},
                        bool treatWarningAsError = false) const;
    FhirHeaders oauthHeaders() const;

    // The transport for the configured host; a request keeps the one it started with.
    std::shared_ptr<FhirTransport> client();

    // Sends once; on a 401 (not of an OAuth endpoint) with a stored refresh token the tokens are
    // refreshed and the request is repeated once, with the new bearer token when it carried one.
    // `logged` writes the request, the refresh notices and the answer to the traffic log.
    QCoro::Task<FhirResponse> send(QByteArray method, QUrl url, FhirHeaders headers, QString body,
                                   bool logged);

    // The single refresh: joins the one that runs, else starts one at the token endpoints of the
    // OAuth port.
    QCoro::Task<bool> refreshAccessToken();
    // The same at the given token endpoints, tried in order, unlogged unless `logged`. One refresh
    // runs at a time for every client: the refresh token may be spent only once.
    QCoro::Task<bool> refreshAccessTokenAt(QList<QUrl> endpoints, bool logged);
    // The stored access token after a refresh, whenever a refresh token is stored.
    QCoro::Task<QString> getValidOAuthToken();
    // The stored access token, trimmed; only when none is stored that of getValidOAuthToken.
    QCoro::Task<QString> getEffectiveToken();
    // New tokens from a refresh or a pairing; an empty refresh token keeps the stored one.
    QCoro::Task<> storeTokens(QString accessToken, QString refreshToken);

    // GET of one Patient resource with the Patient profile; the id must have passed resourceId.
    QCoro::Task<FhirResponse> readPatient(QString checkedId, QString token, bool treatWarningAsError,
                                          bool logged);

    // The answer of a resource request as an object; raises for a status outside 200 to 299.
    static Json decodeResponse(const FhirResponse& response, const QUrl& url);
    // "HTTP <status>" with the issue texts or the start of the body.
    static QString extractErrorMessage(const FhirResponse& response);
    // The issue texts of an OperationOutcome joined with "; ": of each issue its diagnostics, else
    // the text of its details, else its code (Code) or its whole details value (WholeDetails).
    enum class IssueFallback { Code, WholeDetails };
    static QString issueText(const Json& answer, IssueFallback fallback = IssueFallback::Code);
    // The id without a "<type>/" prefix; raises FhirConfigError unless it is 1 to 64 of A-Z a-z 0-9 . -
    static QString resourceId(const QString& value, const QString& type);

    static FhirLookupPatient parsePatientIdentity(const Json& resource);
    static FhirPatient parsePatient(const Json& resource);
    // The identifier alone when one is given, else family, given name and birth date.
    static QList<QPair<QString, QString>> patientSearchQuery(const FhirPatientQuery& query);
    // The Patient resources of a Patient or a Bundle answer, in order.
    static QList<Json> patientResources(const Json& answer);

private:
    struct RefreshFlight;

    QCoro::Task<bool> runRefresh(QList<QUrl> endpoints, bool logged);
    QStringList secrets(const FhirHeaders& sent) const;

    const core::Logger m_log;
    const core::Logger m_trafficLog;
    const core::Logger m_debugLog;
    FhirSettings& m_settings;
    platform::Preferences& m_preferences;
    QString m_apiKey;
    const std::shared_ptr<platform::FileWorker> m_files;
    const std::shared_ptr<const platform::Clock> m_clock;
    FhirClientOptions m_options;
    std::shared_ptr<FhirTransport> m_transport;
    std::shared_ptr<RefreshFlight> m_refreshInFlight;
    // Counts stored token pairs: a 401 to a request sent before the last change needs no refresh.
    quint64 m_tokenGeneration = 0;
};

} // namespace vexo::fhir
