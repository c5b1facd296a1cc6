#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "platform/coro.h"

#include "core/logger.h"

#include "platform/clock.h"
#include "platform/http_server.h"
#include "platform/repeat_filter.h"

namespace vexo::platform {
class PeerOwnerLookup;
}

namespace vexo::fhir {

struct T2medBridgeDecision {
    int statusCode = 404;
    QString message;
    std::optional<QString> deepLink; // only with 200
};

// Whether a call's FHIR base URL belongs to the configured practice system: https, same host (as
// text, ignoring case) and same port (443 when none is written). Paths are not compared.
bool fhirBaseUrlMatches(const QString& callBaseUrl, const QString& configuredBaseUrl);
// The call's URL is cut to the length a log line carries.
QString fhirBaseUrlMismatchMessage(const QString& callBaseUrl, const QString& configuredBaseUrl);

// The check every launch link passes before it reaches the forms module, whatever its road: none
// when it passes (also when it names no base URL: the forms module refuses that itself), else the
// reason it was dropped.
std::optional<QString> checkLaunchLinkBaseUrl(const QString& link, const QString& configuredBaseUrl);

// The answer page of a refused call does not show the configured base URL: the caller learns only that
// its URL did not fit.
T2medBridgeDecision evaluateT2medBridgeRequest(const std::optional<QString>& configuredBaseUrl,
                                               const std::optional<QString>& host, const QString& method,
                                               const std::optional<QString>& origin, const QByteArray& uri,
                                               const std::optional<QString>& secFetchSite);

// The answer page the practice system's browser window shows.
QByteArray bridgePage(const T2medBridgeDecision& decision);

// The loopback listener through which the practice system starts us for an open treatment context.
// It accepts only calls of its launch mechanism on this computer (no web pages), from processes of our
// own operating-system user (the call carries a bearer token), for the configured practice system and
// turns them into launch links.
class T2medLaunchBridge : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 45124;
    using BaseUrlProvider = std::function<std::optional<QString>()>;
    using LinkHandler = std::function<void(const QString& link)>;
    // The operating-system user owning the calling end of a request's connection; none when unknown.
    using PeerOwner = std::function<std::optional<unsigned>(const platform::HttpRequest&)>;

    struct Options {
        PeerOwner peerOwner; // empty: the kernel is asked
        // The call is a GET whose URL carries a token of a few hundred bytes: no body is needed.
        platform::HttpServer::Limits limits{16 * 1024, 4 * 1024, 5 * 1000, 16};
        std::shared_ptr<const platform::Clock> clock; // when identical refusals count as repeats
        std::chrono::milliseconds repeatInterval = platform::RepeatFilter::kDefaultInterval;
    };

    T2medLaunchBridge(BaseUrlProvider baseUrlProvider, LinkHandler onLink, core::Logger log,
                      std::shared_ptr<const platform::Clock> clock, QObject* parent = nullptr);
    T2medLaunchBridge(BaseUrlProvider baseUrlProvider, LinkHandler onLink, core::Logger log, Options options,
                      QObject* parent = nullptr);
    ~T2medLaunchBridge() override;

    // Binds 127.0.0.1:port; a failure is logged and leaves the bridge without a listener.
    bool start(quint16 port = kPort);
    quint16 port() const;

private:
    QCoro::Task<platform::HttpResponse> handle(platform::HttpRequest request);
    // Warnings pass the repeat filter: a flood of identical refusals is one line per interval.
    void warn(const QString& message);

    BaseUrlProvider m_baseUrlProvider;
    LinkHandler m_onLink;
    core::Logger m_log;
    Options m_options;
    std::unique_ptr<platform::PeerOwnerLookup> m_peerOwners; // only without an injected lookup
    platform::RepeatFilter m_repeats;
    platform::HttpServer* m_server = nullptr;
};

} // namespace vexo::fhir
