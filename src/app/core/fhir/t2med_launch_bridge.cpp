/*
 * Takes the practice system's launch calls over loopback HTTP and hands accepted ones on as deep
 * links. The listener opened by start passes each request to handle, which first compares the
 * calling process's user with our own, then lets evaluateT2medBridgeRequest judge the request and
 * bridgePage render the verdict. The link handler runs only once the page has been sent. The
 * judging functions keep no state; what the bridge remembers between calls is the filter for
 * repeated warnings.
 */
#include "core/fhir/t2med_launch_bridge.h"

#include <QUrl>
#include <QUrlQuery>

#include "core/app_logger.h"
#include "core/logger.h"
#include "platform/http_server.h"
#include "platform/peer_credentials.h"

namespace vexo::fhir {

namespace {

// Ends in the question mark so that a call's raw query can be appended as it came.
const QString kLinkPrefix = QStringLiteral("vexooffice://fhir-context?");

// A missing key and a blank value both give an empty text, so callers test only for that. Of a
// repeated key the first value counts.
QString queryValue(const QUrlQuery& query, const QString& key) {
    return query.queryItemValue(key, QUrl::FullyDecoded).trimmed();
}

int portOf(const QUrl& url) {
    return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
}

} // namespace

// A text such as "praxis/fhir" is a valid relative URL without a host. The host tests keep two
// such texts from matching each other through their empty hosts.
bool fhirBaseUrlMatches(const QString& callBaseUrl, const QString& configuredBaseUrl) {
    const QUrl call(callBaseUrl.trimmed(), QUrl::StrictMode);
    const QUrl configured(configuredBaseUrl.trimmed(), QUrl::StrictMode);
    if (!call.isValid() || !configured.isValid() || call.host().isEmpty() || configured.host().isEmpty())
        return false;
    if (call.scheme().toLower() != QLatin1String("https"))
        return false;
    return call.host().compare(configured.host(), Qt::CaseInsensitive) == 0 &&
           portOf(call) == portOf(configured);
}

QString fhirBaseUrlMismatchMessage(const QString& callBaseUrl, const QString& configuredBaseUrl) {
    return QStringLiteral("Die FHIR-Basis-URL des Aufrufs (") + core::Logger::outside(callBaseUrl.trimmed()) +
           QStringLiteral(") passt nicht zur T2med-FHIR-Basis-URL in den Vexooffice-Einstellungen (") +
           configuredBaseUrl + QStringLiteral(").");
}

// None means the link may go on. A link without a question mark yields an empty query and
// therefore passes as one that names no base URL.
std::optional<QString> checkLaunchLinkBaseUrl(const QString& link, const QString& configuredBaseUrl) {
    const qsizetype q = link.indexOf(QLatin1Char('?'));
    const QUrlQuery query(q < 0 ? QString() : link.mid(q + 1));
    const QString callBaseUrl = queryValue(query, QStringLiteral("fhirBasisUrl"));
    if (callBaseUrl.isEmpty() || fhirBaseUrlMatches(callBaseUrl, configuredBaseUrl))
        return std::nullopt;
    return fhirBaseUrlMismatchMessage(callBaseUrl, configuredBaseUrl);
}

// The first failing check decides the answer. Path and method come first because handle does not
// log a 404, and the configured base URL is consulted last, so an incomplete call gets its 400
// even while the application is starting.
T2medBridgeDecision evaluateT2medBridgeRequest(const std::optional<QString>& configuredBaseUrl,
                                               const std::optional<QString>& host, const QString& method,
                                               const std::optional<QString>& origin, const QByteArray& uri,
                                               const std::optional<QString>& secFetchSite) {
    const qsizetype q = uri.indexOf('?');
    const QByteArray rawPath = q < 0 ? uri : uri.left(q);
    const QByteArray rawQuery = q < 0 ? QByteArray() : uri.mid(q + 1);
    // The query is cut off before decoding, so an encoded question mark stays part of the path.
    // "/fhir%2Dcontext" is accepted, "/fhir-context/" is not.
    if (method != QLatin1String("GET") ||
        QUrl::fromPercentEncoding(rawPath) != QLatin1String("/fhir-context"))
        return {404, QStringLiteral("Unbekannter Aufruf."), std::nullopt};
    const QString hostValue = host.value_or(QString()).trimmed().toLower();
    if (hostValue != QLatin1String("127.0.0.1:45124") && hostValue != QLatin1String("localhost:45124"))
        return {403, QStringLiteral("Ungültiger Host."), std::nullopt};
    const QString webPage = QStringLiteral("Aufrufe aus Webseiten sind nicht erlaubt.");
    // Any non-blank Origin is refused, including the literal "null" that browsers send for opaque
    // origins.
    if (origin && !origin->trimmed().isEmpty())
        return {403, webPage, std::nullopt};
    // Browsers send "none" when the user or another program opened the address, and values such as
    // "cross-site" when a page caused the request. Clients that omit the header pass.
    if (secFetchSite) {
        const QString site = secFetchSite->trimmed().toLower();
        if (!site.isEmpty() && site != QLatin1String("none"))
            return {403, webPage, std::nullopt};
    }
    const QUrlQuery query(QString::fromUtf8(rawQuery));
    const QString callBaseUrl = queryValue(query, QStringLiteral("fhirBasisUrl"));
    // Values are trimmed after decoding, so "kontextId=%20" counts as missing.
    if (queryValue(query, QStringLiteral("kontextId")).isEmpty() || callBaseUrl.isEmpty() ||
        queryValue(query, QStringLiteral("oAuthToken")).isEmpty())
        return {400, QStringLiteral("Der T2med-Aufruf benötigt kontextId, fhirBasisUrl und oAuthToken."),
                std::nullopt};
    // None means that the setting is not available yet, and repeating the call can help. An empty
    // setting is a different case: it never matches and ends in the 403 below.
    if (!configuredBaseUrl)
        return {503, QStringLiteral("Vexooffice startet noch. Bitte den Aufruf in T2med gleich wiederholen."),
                std::nullopt};
    // The link carries the query undecoded, so "https%3A%2F%2F" keeps its escapes and the receiver
    // can split the parameters again.
    if (fhirBaseUrlMatches(callBaseUrl, *configuredBaseUrl))
        return {200,
                QStringLiteral("Der Behandlungskontext wurde an Vexooffice übergeben. Dieses Fenster kann "
                               "geschlossen werden."),
                kLinkPrefix + QString::fromUtf8(rawQuery)};
    return {403, fhirBaseUrlMismatchMessage(callBaseUrl, *configuredBaseUrl), std::nullopt};
}

// The message can quote the call's own URL, so it is escaped: "<b>" is shown as text and does not
// become markup. Only the success page closes itself; a refusal stays open to be read.
QByteArray bridgePage(const T2medBridgeDecision& decision) {
    QString page =
        QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>Vexooffice</title>"
            "</head><body style=\"font-family: 'Segoe UI', sans-serif; padding: 2em;\">"
            "<h2>Vexooffice</h2><p>") +
        decision.message.toHtmlEscaped() + QStringLiteral("</p>");
    if (decision.statusCode == 200)
        page += QStringLiteral("<script>setTimeout(function(){window.close();},300);</script>");
    page += QStringLiteral("</body></html>\n");
    return page.toUtf8();
}

namespace {

T2medLaunchBridge::Options onClock(std::shared_ptr<const platform::Clock> clock) {
    T2medLaunchBridge::Options options;
    options.clock = std::move(clock);
    return options;
}

} // namespace

T2medLaunchBridge::T2medLaunchBridge(BaseUrlProvider baseUrlProvider, LinkHandler onLink, core::Logger log,
                                     std::shared_ptr<const platform::Clock> clock, QObject* parent)
    : T2medLaunchBridge(std::move(baseUrlProvider), std::move(onLink), std::move(log),
                        onClock(std::move(clock)), parent) {}

// m_repeats is built from m_options, not from the moved-out parameter, so m_options has to stay
// declared before it in the class.
T2medLaunchBridge::T2medLaunchBridge(BaseUrlProvider baseUrlProvider, LinkHandler onLink, core::Logger log,
                                     Options options, QObject* parent)
    : QObject(parent)
    , m_baseUrlProvider(std::move(baseUrlProvider))
    , m_onLink(std::move(onLink))
    , m_log(std::move(log))
    , m_options(std::move(options))
    , m_repeats(m_options.clock, m_options.repeatInterval) {
    // The lambda borrows the lookup that m_peerOwners owns, so that member must not be reset while
    // requests can still arrive.
    if (!m_options.peerOwner) {
        m_peerOwners = std::make_unique<platform::PeerOwnerLookup>();
        m_options.peerOwner = [lookup = m_peerOwners.get()](const platform::HttpRequest& r) {
            return lookup->ownerOf(r.peerAddress, r.peerPort, r.localAddress, r.localPort);
        };
    }
}

// Defined here because the header only forward-declares PeerOwnerLookup, and the unique_ptr needs
// the complete type to delete it.
T2medLaunchBridge::~T2medLaunchBridge() = default;

bool T2medLaunchBridge::start(quint16 port) {
    m_server = new platform::HttpServer([this](platform::HttpRequest r) { return handle(std::move(r)); },
                                        m_options.limits, this);
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        m_log.warn(QStringLiteral("T2med-HTTP-Empfang auf Port 45124 nicht möglich: ") +
                   m_server->errorString());
        // Deleted at once instead of being left to the parent, so that port() reports 0 after a
        // failed start.
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &platform::HttpServer::streamError, this,
            [this](const QString& error) { warn(QStringLiteral("T2med-HTTP-Empfang: ") + error); });
    return true;
}

// The filter returns nothing for a suppressed repeat; otherwise its returned text is logged, not
// the message passed in.
void T2medLaunchBridge::warn(const QString& message) {
    if (const std::optional<QString> line = m_repeats.pass(message))
        m_log.warn(*line);
}

quint16 T2medLaunchBridge::port() const {
    return m_server ? m_server->port() : 0;
}

QCoro::Task<platform::HttpResponse> T2medLaunchBridge::handle(platform::HttpRequest request) {
    platform::HttpResponse response;
    // Set before the first check so that refusals carry them too. The request URL contains a
    // token, so the answer is kept out of caches and the URL out of Referer headers.
    response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                        {"Cache-Control", "no-store"},
                        {"Referrer-Policy", "no-referrer"}};
    // The call hands over a bearer token: only our own user's processes may make it.
    if (m_options.peerOwner(request) != platform::currentUid()) {
        // An owner that could not be determined is none, which differs from every uid, so such a
        // call is refused as well.
        warn(QStringLiteral("T2med-HTTP-Aufruf eines fremden Benutzers abgewiesen."));
        response.status = 403;
        response.body =
            bridgePage({403, QStringLiteral("Aufrufe anderer Benutzer dieses Computers sind nicht erlaubt."),
                        std::nullopt});
        co_return response;
    }
    // The comparison is exact, so header names have to arrive in lower case to be found.
    auto header = [&request](const QByteArray& name) -> std::optional<QString> {
        for (const auto& h : request.headers) {
            if (h.first == name)
                return QString::fromUtf8(h.second);
        }
        return std::nullopt;
    };
    // The base URL is asked for anew on each call, so a value that becomes available after start
    // is used without restarting the listener.
    const T2medBridgeDecision decision =
        evaluateT2medBridgeRequest(m_baseUrlProvider(), header("host"), QString::fromLatin1(request.method),
                                   header("origin"), request.target, header("sec-fetch-site"));
    // A 404 is left out of the log, such as a browser's own request for /favicon.ico.
    if (decision.statusCode == 200)
        m_log.info(QStringLiteral("T2med-FHIR-Aufruf per HTTP empfangen."));
    else if (decision.statusCode != 404)
        warn(QStringLiteral("T2med-HTTP-Aufruf abgelehnt: ") + decision.message);

    response.status = decision.statusCode;
    response.body = bridgePage(decision);
    // Handler and link are captured as copies because the callback runs after this coroutine has
    // returned.
    if (decision.deepLink) {
        // The browser gets its page before the forms module starts opening the treatment context.
        response.afterSent = [onLink = m_onLink, link = *decision.deepLink]() {
            onLink(link);
        };
    }
    co_return response;
}

} // namespace vexo::fhir
