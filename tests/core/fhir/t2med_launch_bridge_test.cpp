#include <QTcpSocket>

#include <sys/socket.h>

#include "platform/peer_credentials.h"

#include "core/fhir/t2med_launch_bridge.h"
#include "support/fixed_clock.h"
#include "support/recording_log_sink.h"
#include "support/test_helpers.h"

using namespace vexo::fhir;

namespace {

// Of this URL the rules compare scheme, host and port. The path may differ, as the accepted call
// with "/Patient" at the end shows.
const QString kConfigured = "https://127.0.0.1:16596/aps/fhir/api/r4";

// Base URL and token are percent-encoded, so their slashes, plus signs and ampersands cannot be
// taken for parts of the query.
QByteArray call(const QString& base, const QString& token = "tok") {
    return "/fhir-context?kontextId=42&fhirBasisUrl=" + QUrl::toPercentEncoding(base) +
           "&oAuthToken=" + QUrl::toPercentEncoding(token);
}

// The status tells which rule decided: 404 for another method or path, 403 for a wrong host,
// origin, fetch site or base URL, 400 for a blank token, and 503 while no settings are loaded. The
// Host header must include the port but may differ in case and outer blanks. A blank origin counts
// as none, whereas the text "null" is a real origin and is refused.
TEST(LaunchBridgeDecisionTest, FirstMatchingRuleDecides) {
    const std::optional<QString> none;
    const QString host = "127.0.0.1:45124";
    struct Case {
        const char* name;
        std::optional<QString> configured;
        std::optional<QString> host;
        QString method;
        std::optional<QString> origin;
        QByteArray uri;
        std::optional<QString> secFetchSite;
        int status;
    } cases[] = {
        {"accepted", kConfigured, host, "GET", none, call(kConfigured + "/Patient"), none, 200},
        {"HEAD", kConfigured, host, "HEAD", none, call(kConfigured), none, 404},
        {"trailing slash", kConfigured, host, "GET", none, "/fhir-context/?kontextId=1", none, 404},
        {"LOCALHOST in capitals", kConfigured, QString(" LOCALHOST:45124 "), "GET", none, call(kConfigured),
         none, 200},
        {"host without port", kConfigured, QString("127.0.0.1"), "GET", none, call(kConfigured), none, 403},
        {"no host", kConfigured, none, "GET", none, call(kConfigured), none, 403},
        {"origin null", kConfigured, host, "GET", QString("null"), call(kConfigured), none, 403},
        {"blank origin", kConfigured, host, "GET", QString("  "), call(kConfigured), none, 200},
        {"sec-fetch-site none", kConfigured, host, "GET", none, call(kConfigured), QString("None"), 200},
        {"sec-fetch-site same-origin", kConfigured, host, "GET", none, call(kConfigured),
         QString("same-origin"), 403},
        {"blank token", kConfigured, host, "GET", none, call(kConfigured, "   "), none, 400},
        {"settings not loaded", none, host, "GET", none, call(kConfigured), none, 503},
        {"host named differently", kConfigured, host, "GET", none,
         call("https://localhost:16596/aps/fhir/api/r4"), none, 403},
        {"port left out", kConfigured, host, "GET", none, call("https://127.0.0.1/aps/fhir/api/r4"), none,
         403},
        {"plain http", kConfigured, host, "GET", none, call("http://127.0.0.1:16596/aps/fhir/api/r4"), none,
         403},
    };
    for (const Case& c : cases) {
        const T2medBridgeDecision d =
            evaluateT2medBridgeRequest(c.configured, c.host, c.method, c.origin, c.uri, c.secFetchSite);
        EXPECT_EQ(d.statusCode, c.status) << c.name << ": " << d.message.toStdString();
        // The link is there exactly when the status is 200, so a refused call leaves nothing to
        // hand on.
        EXPECT_EQ(d.deepLink.has_value(), c.status == 200) << c.name;
    }
    const T2medBridgeDecision mismatch =
        evaluateT2medBridgeRequest(kConfigured, host, "GET", none, call("https://localhost:16596/x"), none);
    // The page names both base URLs, so the practice sees which setting to correct.
    EXPECT_EQ(mismatch.message, "Die FHIR-Basis-URL des Aufrufs (https://localhost:16596/x) passt nicht zur "
                                "T2med-FHIR-Basis-URL in den Vexooffice-Einstellungen (" +
                                    QString(kConfigured) + ").");
    // The URL is looked for in its escaped form, because the page is HTML and the text in it comes
    // partly from the call.
    EXPECT_TRUE(QString::fromUtf8(bridgePage(mismatch)).contains(QString(kConfigured).toHtmlEscaped()));
}

TEST(LaunchBridgeDecisionTest, LinkRuleForOtherRoads) {
    // No value means the link may pass; otherwise the returned text is the message to show. A link
    // without a base URL passes, since there is nothing to compare.
    EXPECT_EQ(checkLaunchLinkBaseUrl("vexooffice://fhir-context?kontextId=1", kConfigured), std::nullopt);
    // The base URL is decoded before the comparison, so this link and the unescaped one after it
    // are judged alike. Both have the path "/a", which plays no part.
    EXPECT_EQ(
        checkLaunchLinkBaseUrl("vexooffice://fhir-context?fhirBasisUrl=https%3A%2F%2F127.0.0.1%3A16596%2Fa",
                               "https://127.0.0.1:16596/aps/fhir/api/r4"),
        std::nullopt);
    EXPECT_EQ(checkLaunchLinkBaseUrl("vexooffice://fhir-context?fhirBasisUrl=https://127.0.0.1:16596/a",
                                     kConfigured),
              std::nullopt);
    EXPECT_EQ(
        checkLaunchLinkBaseUrl("vexooffice://x?fhirBasisUrl=https://127.0.0.1:16596/", kConfigured.toUpper()),
        std::nullopt)
        << "hosts compare ignoring case";
    // Only the scheme differs here, and that is enough to drop the link.
    const auto dropped =
        checkLaunchLinkBaseUrl("vexooffice://x?fhirBasisUrl=http://127.0.0.1:16596/", kConfigured);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_TRUE(dropped->startsWith("Die FHIR-Basis-URL des Aufrufs (http://127.0.0.1:16596/)"));
}

class LaunchBridgeTest : public vexo::test::LoggedTest {};

TEST_F(LaunchBridgeTest, AnswersThePageFirstThenHandsOnTheLinkAsItArrived) {
    QStringList links;
    auto [log, logs] = vexo::test::recordingLogger(QStringLiteral("Main"));
    bool pageReceivedBeforeLink = false;
    QByteArray answer;
    QTcpSocket socket;
    T2medLaunchBridge bridge([]() { return std::optional<QString>(kConfigured); },
                             [&](const QString& link) {
                                 links << link;
                                 // The page is already on the wire when the link is handed on.
                                 char byte = 0;
                                 // Bridge and client share this thread, so while the callback runs
                                 // the client's QTcpSocket may not have fetched the bytes yet. The
                                 // system's socket is therefore asked as well. MSG_PEEK leaves the
                                 // byte in place for the readAll() below, and MSG_DONTWAIT keeps
                                 // the callback from blocking when nothing has arrived.
                                 pageReceivedBeforeLink = socket.bytesAvailable() > 0 ||
                                                          ::recv(int(socket.socketDescriptor()), &byte, 1,
                                                                 MSG_PEEK | MSG_DONTWAIT) == 1;
                             },
                             log, std::make_shared<vexo::platform::SystemClock>());
    ASSERT_TRUE(bridge.start(0));
    // The token holds a plus and a slash. Decoding and rebuilding the query could turn an escaped
    // plus into a blank, so the link is later compared with the query text exactly as it was sent.
    const QByteArray target = call(kConfigured, "a+b/c");
    socket.connectToHost(QHostAddress::LocalHost, bridge.port());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:45124\r\nSec-Fetch-Site: none\r\n\r\n");
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return links.size() == 1; }));
    // The result is not checked: if the whole page has been read already, nothing more arrives and
    // the wait just runs out.
    socket.waitForReadyRead(200);
    answer += socket.readAll();
    EXPECT_TRUE(pageReceivedBeforeLink);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(answer.contains("Cache-Control: no-store"));
    EXPECT_TRUE(answer.contains("Referrer-Policy: no-referrer"));
    EXPECT_TRUE(answer.contains("<script>setTimeout(function(){window.close();},300);</script>"));
    EXPECT_EQ(links[0],
              "vexooffice://fhir-context?" + QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
    // The complete log of an accepted call is this one line, so neither the token nor the context
    // id is written to it.
    EXPECT_EQ(logs->lines(), QStringList({"INFO|T2med-FHIR-Aufruf per HTTP empfangen."}));
}

TEST_F(LaunchBridgeTest, ATakenPortIsLoggedAndLeavesNoListener) {
    // This bridge has a recorder of its own, so the line counted below can only come from the
    // second one.
    T2medLaunchBridge first([]() { return std::nullopt; }, [](const QString&) {},
                            vexo::test::recordingLogger(QStringLiteral("Main")).first,
                            std::make_shared<vexo::platform::SystemClock>());
    ASSERT_TRUE(first.start(0));
    auto [log, logs] = vexo::test::recordingLogger(QStringLiteral("Main"));
    T2medLaunchBridge second([]() { return std::nullopt; }, [](const QString&) {}, log,
                             std::make_shared<vexo::platform::SystemClock>());
    // A failed start returns false and leaves port() at 0. It does not throw, and it writes a
    // single warning.
    EXPECT_FALSE(second.start(first.port()));
    EXPECT_EQ(second.port(), 0);
    ASSERT_EQ(logs->lines().size(), 1);
    EXPECT_TRUE(logs->lines()[0].startsWith("WARN|T2med-HTTP-Empfang auf Port 45124 nicht möglich: "));
}

// A complete request; the empty line at the end closes the headers. It has no Sec-Fetch-Site
// header, which the rules accept.
QByteArray launchCall(const QString& base) {
    return "GET " + call(base) + " HTTP/1.1\r\nHost: 127.0.0.1:45124\r\n\r\n";
}

// Builds bridges whose surroundings the test controls. The callbacks use the fixture's members, so
// a bridge must not outlive its test; the tests hold it in a local variable.
class LaunchBridgeGuardTest : public vexo::test::LoggedTest {
protected:
    std::unique_ptr<T2medLaunchBridge> makeBridge(T2medLaunchBridge::Options options = {}) {
        if (!options.peerOwner)
            options.peerOwner = [this](const vexo::platform::HttpRequest&) {
                return m_owner;
            };
        options.clock = m_clock;
        auto bridge = std::make_unique<T2medLaunchBridge>(
            []() { return std::optional<QString>(kConfigured); },
            [this](const QString& link) { m_links << link; },
            vexo::core::Logger(QStringLiteral("Main"), m_sink), std::move(options));
        EXPECT_TRUE(bridge->start(0));
        return bridge;
    }

    std::optional<unsigned> m_owner = vexo::platform::currentUid();
    // Stands at 08:00:00 until a test moves it on. That makes the intervals between log lines
    // exact.
    std::shared_ptr<vexo::test::FixedClock> m_clock =
        std::make_shared<vexo::test::FixedClock>(QDateTime(QDate(2026, 5, 4), QTime(8, 0)));
    QStringList m_links;
    std::shared_ptr<vexo::test::RecordingLogSink> m_sink = std::make_shared<vexo::test::RecordingLogSink>();
    QStringList logs() const { return m_sink->lines(); }
};

TEST_F(LaunchBridgeGuardTest, CallsFromAnotherUserAreRefusedWithoutShowingTheConfiguredUrl) {
    const auto bridge = makeBridge();
    // An owner with another user id and an owner that could not be found are treated the same: not
    // knowing who calls is a reason to refuse.
    for (const std::optional<unsigned> owner :
         {std::optional<unsigned>(vexo::platform::currentUid() + 1), std::optional<unsigned>()}) {
        m_owner = owner;
        m_sink->clear();
        const QByteArray answer = vexo::test::rawExchange(bridge->port(), launchCall(kConfigured));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 403 Forbidden")) << answer.left(40).toStdString();
        // 16596 is the port of the configured URL. The page for a wrong base URL names that URL,
        // so this check has to be decided before that page could be built.
        EXPECT_FALSE(answer.contains("16596"));
        EXPECT_TRUE(answer.contains("Aufrufe anderer Benutzer dieses Computers sind nicht erlaubt."));
        EXPECT_EQ(logs(), QStringList({"WARN|T2med-HTTP-Aufruf eines fremden Benutzers abgewiesen."}));
        // Moves past the one-minute interval in which equal warnings are held back. Without it the
        // second round would log nothing, because clearing the sink does not reset the bridge's
        // own count.
        m_clock->advanceMs(61 * 1000);
    }
    EXPECT_TRUE(m_links.isEmpty());

    // The same bridge accepts the next call from our own user, so earlier refusals do not block
    // the port.
    m_owner = vexo::platform::currentUid();
    EXPECT_TRUE(
        vexo::test::rawExchange(bridge->port(), launchCall(kConfigured)).startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(vexo::test::waitUntil([&]() { return m_links.size() == 1; }));
}

TEST_F(LaunchBridgeGuardTest, TheRealLookupKnowsOurOwnConnections) {
    T2medLaunchBridge::Options options;
    // Lookup and owner list are captured by reference and declared before the bridge, so they are
    // still there when it is destroyed.
    vexo::platform::PeerOwnerLookup lookup;
    QList<std::optional<unsigned>> owners;
    options.peerOwner = [&](const vexo::platform::HttpRequest& r) {
        // The connection is identified by both ends, address and port on each side. One of them
        // alone would not single it out.
        owners << lookup.ownerOf(r.peerAddress, r.peerPort, r.localAddress, r.localPort);
        return owners.last();
    };
    const auto bridge = makeBridge(std::move(options));
    EXPECT_TRUE(
        vexo::test::rawExchange(bridge->port(), launchCall(kConfigured)).startsWith("HTTP/1.1 200 OK"));
    // One entry means the owner was looked up once for the request.
    EXPECT_EQ(owners, QList<std::optional<unsigned>>({vexo::platform::currentUid()}));
}

TEST_F(LaunchBridgeGuardTest, RequestStreamErrorsAreLoggedAndBodiesAreCappedSmall) {
    const auto bridge = makeBridge();
    EXPECT_TRUE(vexo::test::rawExchange(bridge->port(), "HELLO\r\n\r\n").startsWith("HTTP/1.1 400"));
    // The call is a GET: a body of a few KiB is already too much.
    EXPECT_TRUE(vexo::test::rawExchange(bridge->port(),
                                        "POST /fhir-context HTTP/1.1\r\nHost: 127.0.0.1:45124\r\n"
                                        "Content-Length: 5000\r\n\r\n")
                    .startsWith("HTTP/1.1 413"));
    // Both requests came at the same clock time and both are logged, so holding back repeats works
    // per kind of message and not for the log as a whole. The second request announced 5000 bytes
    // without sending them: the stated length alone leads to 413.
    ASSERT_EQ(logs().size(), 2);
    EXPECT_TRUE(logs()[0].startsWith("WARN|T2med-HTTP-Empfang: ungültige Anfrage (400)"))
        << logs()[0].toStdString();
    EXPECT_EQ(logs()[1], "WARN|T2med-HTTP-Empfang: Anfrage zu groß (413)");
}

TEST_F(LaunchBridgeGuardTest, AFloodOfRefusedCallsIsLoggedOncePerIntervalWithACountAndCut) {
    const auto bridge = makeBridge();
    // The URL is part of the refusal message, so without a cut each warning would carry more than
    // 15000 characters.
    const QString longUrl = "https://evil.example/" + QString(15000, QLatin1Char('a'));
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(vexo::test::rawExchange(bridge->port(), launchCall(longUrl)).startsWith("HTTP/1.1 403"));
    // The clock stands still during the 30 calls. The first is logged and the other 29 are only
    // counted, although each caller still gets its 403.
    ASSERT_EQ(logs().size(), 1);
    EXPECT_LT(logs()[0].size(), 500);
    EXPECT_TRUE(logs()[0].contains("weitere Zeichen"));
    // Exactly 60 seconds are enough to open the next interval. The 31st call is then logged with
    // the 29 held back and the time they began.
    m_clock->advanceMs(60 * 1000);
    vexo::test::rawExchange(bridge->port(), launchCall(longUrl));
    ASSERT_EQ(logs().size(), 2);
    EXPECT_TRUE(logs()[1].endsWith("(dazu 29 gleiche Meldungen seit 08:00:00 nicht einzeln protokolliert)"))
        << logs()[1].toStdString();
}

TEST_F(LaunchBridgeGuardTest, IdleConnectionsTimeOutAndTheOldestGoWhenTheCapIsReached) {
    T2medLaunchBridge::Options options;
    // The clock of the fixture is not moved in this test, so this timeout runs on real time. 200
    // ms keeps the wait short.
    options.limits.requestTimeoutMs = 200;
    options.limits.maxConnections = 4;
    const auto bridge = makeBridge(std::move(options));
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, bridge->port());
        ASSERT_TRUE(idle.back()->waitForConnected(2000));
        // An unfinished request line, so the bridge has to keep waiting for the rest. With a cap
        // of four, ten such connections cannot all be held, and the oldest waiting one has to make
        // room for a new one.
        idle.back()->write("GET /fhir-con");
    }
    // The owner's call still gets through while idle connections are held.
    EXPECT_TRUE(
        vexo::test::rawExchange(bridge->port(), launchCall(kConfigured)).startsWith("HTTP/1.1 200 OK"));
    // The connections end in two ways: some are pushed out by newer ones and the rest run into the
    // timeout. The two log lines below prove that both happened.
    EXPECT_TRUE(vexo::test::waitUntil([&]() {
        return std::all_of(idle.begin(), idle.end(),
                           [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }));
    EXPECT_TRUE(logs().contains("WARN|T2med-HTTP-Empfang: zu viele offene Verbindungen, die älteste wartende "
                                "wurde getrennt"));
    EXPECT_TRUE(logs().contains(
        "WARN|T2med-HTTP-Empfang: Anfrage nicht rechtzeitig vollständig, Verbindung getrennt"));
}

} // namespace
