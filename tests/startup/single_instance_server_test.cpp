/*
 * Drives the instance server over real loopback sockets and checks what one request line leads to:
 * a call that brings the window to the front, a held GDT request or a parked link in StartupState,
 * or a refusal. The fixtures share one StartupState between server and test, so a request can
 * arrive before a forms controller is set and be handed over afterwards. Server, client and test
 * run on one event loop, which is why the tests wait by polling a condition instead of blocking.
 * Expectations on the log read back the lines of the "Main" logger. The last fixture uses no
 * server and feeds links straight into StartupState.
 */
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

#include "core/core_settings_controller.h"
#include "startup/single_instance_client.h"
#include "startup/single_instance_server.h"
#include "startup/startup_state.h"
#include "support/fakes.h"
#include "support/fixed_clock.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using namespace vexo::startup;

namespace {

// Stands in for the forms module. It stores the finished callbacks instead of running them, so a
// test decides when a GDT request ends.
class RecordingForms final : public core::RequestHandler {
public:
    QList<std::function<void()>> gdt;
    QStringList links;
    void handleGdtRequest(std::function<void()> finished) override { gdt.append(std::move(finished)); }
    void handleFhirDeepLink(const QString& link) override { links.append(link); }
};

class SingleInstanceServerTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // The callback captures the fixture, so the server must not outlive it; TearDown destroys
        // the server before the base class cleans up.
        m_server = std::make_unique<SingleInstanceServer>(
            m_state, [this]() { ++m_bringToFront; }, std::make_shared<platform::SystemClock>(),
            logger(core::kMainModule));
        // Port 0 lets the system pick a free port, so runs side by side don't collide. Clients
        // must therefore ask the server for port() after listen().
        ASSERT_TRUE(m_server->listen(0));
    }
    void TearDown() override {
        m_server.reset();
        LoggedTest::TearDown();
    }

    // Sends raw bytes on a fresh connection, ends its sending side as a client that is done does, and
    // waits until the server closed the connection.
    void send(const QByteArray& bytes) {
        // A failed ASSERT in this helper returns from the helper, not from the calling test, so
        // the expectations after a failed send still run.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, m_server->port());
        ASSERT_TRUE(client.waitForConnected(2000));
        client.write(bytes);
        // The bytes must have left Qt's own write buffer before the raw shutdown, which acts on
        // the descriptor and knows nothing of that buffer. Without this wait the request could be
        // cut off.
        ASSERT_TRUE(client.waitForBytesWritten(2000));
        ::shutdown(int(client.socketDescriptor()), SHUT_WR);
        ASSERT_TRUE(test::waitUntil([&]() { return client.state() == QAbstractSocket::UnconnectedState; }));
    }

    StartupState m_state{logger(core::kMainModule)};
    RecordingForms m_forms;
    std::unique_ptr<SingleInstanceServer> m_server;
    int m_bringToFront = 0;
};

TEST_F(SingleInstanceServerTest, OnlyTheFirstTrimmedLineCounts) {
    struct Case {
        const char* name;
        QByteArray bytes;
        int bringToFront;
    } cases[] = {
        {"focus", "FOCUS\n", 1},
        {"focus then wakeup", "FOCUS\nWAKEUP_GDT\n", 1},
        {"blanks around", "  FOCUS \n", 1},
        {"lower case", "focus\n", 0},
        {"empty line", "\nFOCUS\n", 0},
        {"CR ends a line", "FOCUS\rWAKEUP_GDT\n", 1},
        {"CR LF ends a line", "FOCUS\r\n", 1},
        {"unknown", "HELLO\n", 0},
        {"no line end before close", "FOCUS", 1},
    };
    for (const Case& c : cases) {
        // One server serves all rows, so the count starts anew. A WAKEUP_GDT brings the window to
        // the front as well: "FOCUS\rWAKEUP_GDT\n" would give 2 instead of 1 if its second line
        // were also carried out.
        m_bringToFront = 0;
        send(c.bytes);
        EXPECT_EQ(m_bringToFront, c.bringToFront) << c.name;
    }
    EXPECT_EQ(m_state.heldGdtRequestCount(), 0);
}

TEST_F(SingleInstanceServerTest, LinkIsDecodedAndParkedWithoutLoggingIt) {
    // The upper-case scheme, the "+" and "/" in the token and the two-byte "ü" must all come back
    // unchanged, so normalising the link or decoding it as a URL on the way would break the
    // comparison.
    const QString link = "VEXOOFFICE://fhir-context?kontextId=1&oAuthToken=geheim+/ü";
    // Base64url uses "-" and "_" in place of "+" and "/" and contains no line ends, so an encoded
    // link fits on one request line.
    send("OPEN_T2MED_FHIR:" + link.toUtf8().toBase64(QByteArray::Base64UrlEncoding) + "\n");
    ASSERT_TRUE(m_state.pendingFhirDeepLink().has_value());
    EXPECT_EQ(*m_state.pendingFhirDeepLink(), link);
    EXPECT_EQ(m_bringToFront, 1);
    const QStringList lines = logLines("Main");
    EXPECT_TRUE(lines.contains("System|T2med-FHIR-Aufruf per IPC empfangen."));
    // "geheim" is the token's value, so its absence from the joined log shows that the link was
    // not written out there.
    EXPECT_FALSE(lines.join('\n').contains("geheim"));
}

TEST_F(SingleInstanceServerTest, LinkGoesToTheFormsControllerOnceItExists) {
    // With a controller set before the request arrives, the link is passed on at once and nothing
    // stays parked.
    m_state.setFormsController(&m_forms);
    send("OPEN_T2MED_FHIR:" + QByteArray("vexooffice://x").toBase64(QByteArray::Base64UrlEncoding) + "\n");
    EXPECT_EQ(m_forms.links, QStringList({"vexooffice://x"}));
    EXPECT_FALSE(m_state.pendingFhirDeepLink().has_value());
}

TEST_F(SingleInstanceServerTest, BadPayloadsAreLoggedAndIgnored) {
    send("OPEN_T2MED_FHIR:!!!kein base64!!!\n");
    // These two bytes are valid Base64url once encoded but are not valid UTF-8, so this payload
    // fails one step later than the one before it, whose "!" is outside the alphabet.
    send("OPEN_T2MED_FHIR:" + QByteArray("\xff\xfe").toBase64(QByteArray::Base64UrlEncoding) + "\n");
    EXPECT_EQ(m_bringToFront, 0);
    EXPECT_FALSE(m_state.pendingFhirDeepLink().has_value());
    const QStringList lines = logLines("Main");
    EXPECT_EQ(lines.filter("WARN|Ungültiger T2med-FHIR-Deep-Link: ").size(), 2);
}

TEST_F(SingleInstanceServerTest, MalformedUtf8IsAConnectionError) {
    // The byte C3 opens a two-byte sequence and needs a byte from 80 to BF next; 28 is "(", so the
    // line can't be decoded. It is rejected as a whole, not repaired with a replacement character.
    send("FO\xc3\x28US\n");
    EXPECT_EQ(m_bringToFront, 0);
    EXPECT_EQ(logLines("Main").filter("WARN|IPC-Verbindungsfehler: ").size(), 1);
}

// A second start whose request the running instance refuses (a link far too long, a link that does not
// decode) learns why and ends with a failure; one that was carried out ends with 0.
TEST_F(SingleInstanceServerTest, ARefusedRequestEndsTheSecondStartWithAFailure) {
    struct Case {
        const char* name;
        QString link;
        int exitCode;
        // Null means that the row expects no particular log line.
        const char* logged;
    } cases[] = {
        {"a link of 70,000 characters", "vexooffice://fhir-context?x=" + QString(70000, u'a'), 1,
         "WARN|IPC request failed after connecting: Die laufende Instanz hat die Anfrage abgelehnt: Zeile zu "
         "lang"},
        {"an ordinary link", "vexooffice://fhir-context?kontextId=7", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOptions o;
        o.port = m_server->port();
        // With one attempt, the exit code reflects the first answer and no retry can blur it.
        o.maxAttempts = 1;
        test::FakeProcessRunner runner;
        // The log keeps growing over the rows, so the old length marks where this row's lines
        // begin.
        const qsizetype before = logLines("Main").size();
        EXPECT_EQ(test::runSync(runSingleInstanceClient(LaunchArguments::parse({c.link}), o, runner,
                                                        logger(core::kMainModule))),
                  c.exitCode);
        const QStringList logged = logLines("Main").mid(before);
        if (c.logged) {
            EXPECT_EQ(logged.filter(c.logged).size(), 1) << logged.join('\n').toStdString();
        }
        // Neither a refusal nor a success may lead the client to start another process.
        EXPECT_TRUE(runner.started.isEmpty());
    }
    EXPECT_EQ(logLines("Main").filter("WARN|IPC-Verbindungsfehler: Zeile zu lang").size(), 1);
    EXPECT_EQ(m_bringToFront, 1) << "only the ordinary link";

    // A payload the instance can't decode is answered with the reason, too.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, m_server->port());
    ASSERT_TRUE(raw.waitForConnected(2000));
    raw.write("OPEN_T2MED_FHIR:!!!\n");
    // The sending side stays open here, and the test waits for a whole line, since the answer may
    // arrive in pieces.
    ASSERT_TRUE(test::waitUntil([&]() { return raw.canReadLine(); }));
    EXPECT_EQ(raw.readLine(), "REFUSED: ungültige Base64url-Kodierung\n");
}

TEST_F(SingleInstanceServerTest, EarlyWakeUpIsHeldAndHandedOverWhenFormsAreReady) {
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_server->port());
    ASSERT_TRUE(client.waitForConnected(2000));
    client.write("WAKEUP_GDT\n");
    ASSERT_TRUE(test::waitUntil([&]() { return m_state.heldGdtRequestCount() == 1; }));
    EXPECT_EQ(m_bringToFront, 1);

    // The controller has to be set before the release, which needs a receiver for the held
    // request.
    m_state.setFormsController(&m_forms);
    m_state.releaseHeldGdtRequests();
    // This must be an ASSERT, because the callback at index 0 is called below.
    ASSERT_EQ(m_forms.gdt.size(), 1);
    // A whole conversation on another connection passes first: an early answer would be here by then.
    send("FOCUS\n");
    EXPECT_EQ(client.bytesAvailable(), 0) << "nothing is answered before the request ends";
    // The request ended: the waiting client reads "DONE" on the very connection it waits on, once.
    m_forms.gdt[0]();
    // The second call must have no effect: "DONE\n" is 5 bytes, and a repeated answer would make
    // it 10.
    m_forms.gdt[0]();
    ASSERT_TRUE(test::waitUntil([&]() { return client.bytesAvailable() >= 5; }));
    EXPECT_EQ(client.readAll(), "DONE\n");
}

TEST_F(SingleInstanceServerTest, HeldWakeUpWhoseClientGaveUpIsDropped) {
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_server->port());
    ASSERT_TRUE(client.waitForConnected(2000));
    client.write("WAKEUP_GDT\n");
    ASSERT_TRUE(test::waitUntil([&]() { return m_state.heldGdtRequestCount() == 1; }));
    // Unlike the half-close in send(), abort() drops the connection in both directions, so nobody
    // is left to read an answer.
    client.abort();
    // The drop has to happen before the forms are ready; otherwise the release below could still
    // hand the request over.
    ASSERT_TRUE(test::waitUntil([&]() { return m_state.heldGdtRequestCount() == 0; }));
    m_state.setFormsController(&m_forms);
    m_state.releaseHeldGdtRequests();
    EXPECT_TRUE(m_forms.gdt.isEmpty());
}

// Only processes known to be our own user's are served: a connection of another user, and one whose
// owner can't be told (its process is gone, the kernel can't be asked), is refused with a warning.
TEST_F(SingleInstanceServerTest, PeersOfOtherUsersAndOfNoKnownUserAreRefused) {
    // The own user id plus one is sure to differ from the own id, and nullopt stands for an owner
    // that can't be determined.
    const std::optional<unsigned> owners[] = {platform::currentUid() + 1, std::nullopt};
    for (const std::optional<unsigned>& owner : owners) {
        SCOPED_TRACE(owner ? "another user" : "no known user");
        // A server of its own each time, so that the repeat filter lets its warning through.
        m_server = std::make_unique<SingleInstanceServer>(
            m_state, [this]() { ++m_bringToFront; }, std::make_shared<platform::SystemClock>(),
            logger(core::kMainModule));
        ASSERT_TRUE(m_server->listen(0));
        // The lookup is replaced before the first client connects, so it already decides about the
        // connection made by send().
        m_server->setPeerOwner([owner](const QTcpSocket&) { return owner; });
        const auto refusals = [this]() {
            return logLines("Main")
                .filter(QRegularExpression("^WARN\\|IPC-Verbindung eines fremden Benutzers abgewiesen"))
                .size();
        };
        // Warnings from the previous round are still in the log, so the test compares the growth,
        // not the total.
        const qsizetype before = refusals();
        send("FOCUS\n");
        EXPECT_EQ(m_bringToFront, 0);
        EXPECT_EQ(refusals(), before + 1);
    }
}

TEST_F(SingleInstanceServerTest, OwnUserIsRecognisedThroughTheSocketTable) {
    platform::PeerOwnerLookup lookup;
    QList<std::optional<unsigned>> owners;
    m_server->setPeerOwner([&](const QTcpSocket& s) {
        // Seen from the server, the peer end is the client's socket, so the peer address and port
        // come first. The expected list has one entry: the owner is asked for once per connection.
        owners << lookup.ownerOf(s.peerAddress(), s.peerPort(), s.localAddress(), s.localPort());
        return owners.last();
    });
    send("FOCUS\n");
    EXPECT_EQ(owners, QList<std::optional<unsigned>>({platform::currentUid()}));
    EXPECT_EQ(m_bringToFront, 1);
}

class SingleInstanceFloodTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        SingleInstanceServer::Options options;
        // A connection without a complete line is given one second. The wait for delivery in
        // focus() is 3000 ms, longer than this limit, so the client can outlast connections that
        // are running out of time.
        options.lineTimeoutMs = 1000;
        options.maxConnections = 8;
        m_server = std::make_unique<SingleInstanceServer>(
            m_state, [this]() { ++m_bringToFront; }, m_clock, logger(core::kMainModule), options);
        ASSERT_TRUE(m_server->listen(0));
    }
    void TearDown() override {
        m_server.reset();
        LoggedTest::TearDown();
    }
    // Runs the real client from connecting to its exit code, where 0 means that the server carried
    // out the request.
    int focus() {
        ClientOptions o;
        o.port = m_server->port();
        o.connectTimeoutMs = 2000;
        o.maxAttempts = 1;
        o.deliveryWaitMs = 3000;
        LaunchArguments args;
        args.focus = true;
        return test::runSync(runSingleInstanceClient(args, o, m_runner, logger(core::kMainModule)));
    }

    std::shared_ptr<test::FixedClock> m_clock =
        std::make_shared<test::FixedClock>(QDateTime(QDate(2026, 5, 4), QTime(8, 0)));
    StartupState m_state{logger(core::kMainModule)};
    std::unique_ptr<SingleInstanceServer> m_server;
    test::FakeProcessRunner m_runner;
    int m_bringToFront = 0;
};

TEST_F(SingleInstanceFloodTest, AFloodOfIdleAndSlowConnectionsLeavesTheOwnersFocusWorking) {
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    // 200 connections press on a limit of 8; the even ones send an unfinished line and the odd
    // ones stay silent, so both kinds of waiting client are covered.
    for (int i = 0; i < 200; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QHostAddress::LocalHost, m_server->port());
        ASSERT_TRUE(flood.back()->waitForConnected(2000));
        if (i % 2 == 0)
            flood.back()->write("FOC"); // slow: a line that never ends
        // The handshake completes in the kernel without the server's help. Processing events here
        // lets the server accept and sort out connections while the flood is still growing.
        QCoreApplication::processEvents();
    }
    EXPECT_LE(m_server->openConnections(), 8);
    // The request has to get through although earlier connections compete for the 8 places.
    EXPECT_EQ(focus(), 0);
    EXPECT_EQ(m_bringToFront, 1);
    EXPECT_LE(m_server->openConnections(), 8);

    // Whatever is left of the flood runs out of time.
    EXPECT_TRUE(test::waitUntil([&]() {
        return std::all_of(flood.begin(), flood.end(),
                           [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }));
    EXPECT_EQ(m_server->openConnections(), 0);
    // Identical warnings are one line each while the interval lasts.
    const QStringList lines = logLines("Main");
    EXPECT_EQ(lines.filter("zu viele offene Verbindungen").size(), 1);
    EXPECT_EQ(lines.filter("keine Anfrage innerhalb der Frist").size(), 1);
}

TEST_F(SingleInstanceFloodTest, ARequestTheInstanceNeverTakesIsNotReportedAsDelivered) {
    // A listener that never takes its connections, as an instance out of descriptors.
    QTcpServer stuck;
    // Nothing takes connections from this listener, yet connecting succeeds, so a client that took
    // a connection for delivery would wrongly return 0.
    stuck.setMaxPendingConnections(1);
    ASSERT_TRUE(stuck.listen(QHostAddress::LocalHost, 0));
    ClientOptions o;
    o.port = stuck.serverPort();
    o.maxAttempts = 1;
    o.deliveryWaitMs = 200;
    LaunchArguments args;
    args.focus = true;
    EXPECT_EQ(test::runSync(runSingleInstanceClient(args, o, m_runner, logger(core::kMainModule))), 1);
    EXPECT_EQ(logLines("Main")
                  .filter("WARN|IPC request failed after connecting: Die laufende Instanz hat die "
                          "Anfrage nicht angenommen.")
                  .size(),
              1);
}

} // namespace

namespace {

class LinkRuleTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(
            m_paths.paths(), m_store, std::make_shared<platform::FileWorker>(), logger(core::kSystemModule));
        // The update is awaited, so the base URL is in place before a test dispatches a link.
        test::runSync(m_settings->update(
            [](core::CoreSettings& s) { s.fhir_base_url = "https://127.0.0.1:16596/aps/fhir/api/r4"; }));
    }
    test::MemorySecretStore m_store;
    // Declared before m_state, which gets a raw pointer to it, so the settings are destroyed after
    // the state.
    std::unique_ptr<core::CoreSettingsController> m_settings;
    StartupState m_state{logger(core::kMainModule)};
    RecordingForms m_forms;
};

TEST_F(LinkRuleTest, OnlyLinksForTheConfiguredPracticeSystemReachTheFormsModule) {
    // The path /x differs from the configured /aps/fhir/api/r4 and the link still passes, so the
    // path takes no part in the rule. The foreign link has the same host and port but http instead
    // of https, and that is enough to reject it.
    const QString good =
        "vexooffice://fhir-context?kontextId=1&fhirBasisUrl=https://127.0.0.1:16596/x&oAuthToken=t";
    const QString foreign =
        "vexooffice://fhir-context?kontextId=2&fhirBasisUrl=http://127.0.0.1:16596/x&oAuthToken=t";
    const QString withoutBase = "vexooffice://fhir-context?kontextId=3";

    // Parked before the forms module exists; the rule applies when it is handed over.
    m_state.dispatchFhirDeepLink(good);
    m_state.dispatchFhirDeepLink(foreign);
    // The settings must be set before the delivery, because the rule compares the link with the
    // configured base URL.
    m_state.setCoreSettings(m_settings.get());
    m_state.setFormsController(&m_forms);
    m_state.deliverParkedFhirDeepLink();
    EXPECT_TRUE(m_forms.links.isEmpty()) << "only the last parked link counts, and it is foreign";

    m_state.dispatchFhirDeepLink(good);
    m_state.dispatchFhirDeepLink(withoutBase);
    // A link that names no base URL has nothing to compare and passes.
    EXPECT_EQ(m_forms.links, QStringList({good, withoutBase}));
    const QStringList warnings =
        logLines("Main").filter("WARN|Ungültiger T2med-FHIR-Deep-Link: Die FHIR-Basis-URL");
    // The foreign link accounts for the one warning; the good link it replaced while parked is
    // dropped without one.
    EXPECT_EQ(warnings.size(), 1);
    EXPECT_FALSE(logLines("Main").join('\n').contains("oAuthToken"));
}

} // namespace
