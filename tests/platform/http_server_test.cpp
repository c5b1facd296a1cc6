/*
 * Drives the HTTP server over loopback connections, with raw sockets for plain HTTP and Qt's
 * network client for HTTPS. The fixture's handler records each request and answers 201, at once or
 * after a delay, while a head check can count the requests whose head has been read. The tests
 * wait on these counters and on socket states before the next step, since which connection is
 * dropped depends on what the server has already seen. Limits are set small, so that a few bytes
 * or sockets reach them, and the outcome is read from the status line, the sockets left open and
 * the reported stream errors.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslKey>
#include <QTcpSocket>

#include "platform/http_server.h"
#include "support/ci_skip.h"
#include "support/test_helpers.h"

using namespace vexo::platform;

namespace {

// GoogleTest builds a new fixture for each test, so the counters and lists start empty every time.
class HttpServerTest : public ::testing::Test {
protected:
    // The request is recorded before the wait and m_handled rises after it, so m_requests tells
    // that a handler has started and m_handled that it has finished. None of the refusals tested
    // here uses 201, which marks an answer as the handler's own.
    QCoro::Task<HttpResponse> handle(HttpRequest request) {
        m_requests.append(request);
        // A handler still waiting when its test has ended never comes back to it.
        if (m_delayMs > 0)
            co_await sleepFor(m_delayMs, &m_context);
        ++m_handled;
        co_return HttpResponse::json(201, "{\"ok\":true}");
    }
    // The lambda holds a plain pointer to the fixture, so the fixture must outlive the server.
    // Servers that are locals of a test body do end before it.
    HttpServer::Handler handler() {
        return [this](HttpRequest r) {
            return handle(std::move(r));
        };
    }
    // A listening server whose head check counts the heads and lets every request in, with its stream
    // errors recorded.
    std::unique_ptr<HttpServer> watchedServer(const HttpServer::Limits& limits) {
        // Starts the counts anew for a test that builds several servers in turn. m_requests is not
        // reset here.
        m_heads = 0;
        m_errors.clear();
        auto server = std::make_unique<HttpServer>(handler(), limits);
        server->setHeadCheck([this](const HttpRequest&) {
            ++m_heads;
            return HeadVerdict{};
        });
        QObject::connect(server.get(), &HttpServer::streamError, [this](const QString& e) { m_errors << e; });
        // Port 0 lets the system choose a free port, which the tests then read from port(). EXPECT
        // is used because ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        return server;
    }

    QObject m_context;
    QList<HttpRequest> m_requests;
    // Read when a handler starts, so a change applies to later requests and not to one already
    // waiting.
    int m_delayMs = 0;
    int m_handled = 0; // handlers that ran to their end
    // Counts heads and not finished requests: one whose body is still on its way, or is refused
    // for the budget, counts too.
    int m_heads = 0;
    QStringList m_errors;
};

TEST_F(HttpServerTest, ParsesTheRequestAndAnswersLater) {
    HttpServer server(handler());
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    m_delayMs = 50;
    // The encoded characters show where decoding happens: %20 must reach the handler as a space in
    // the path, and %2B as a plus sign in the query value, not as a space.
    const QByteArray answer =
        vexo::test::rawExchange(server.port(), "POST /result/job%201?kontextId=a%2Bb&x=1 HTTP/1.1\r\n"
                                               "Host: x\r\nX-Api-Key: k\r\nContent-Length: 5\r\n\r\nhallo");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 201 Created\r\n"));
    EXPECT_TRUE(answer.endsWith("\r\n\r\n{\"ok\":true}"));
    // The JSON body {"ok":true} is 11 bytes long.
    EXPECT_TRUE(answer.contains("Content-Length: 11\r\n"));
    ASSERT_EQ(m_requests.size(), 1);
    const HttpRequest& r = m_requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/result/job 1");
    EXPECT_EQ(r.query.queryItemValue("kontextId", QUrl::FullyDecoded), "a+b");
    // Sent as X-Api-Key and asked for in lower case, so the lookup must ignore case.
    EXPECT_EQ(r.header("x-api-key"), "k");
    EXPECT_EQ(r.body, "hallo");
    EXPECT_EQ(r.peerAddress, QHostAddress(QHostAddress::LocalHost));
}

TEST_F(HttpServerTest, RefusesOversizedAndMalformedRequests) {
    HttpServer::Limits limits;
    limits.maxHeaderBytes = 256;
    limits.maxBodyBytes = 16;
    HttpServer server(handler(), limits);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Each request breaks one limit. 17 declared bytes are one more than the 16 allowed, and are
    // refused without a body being sent. The chunk size 20 is hexadecimal, so that body has 32
    // bytes. The 300-byte header value alone passes the 256 allowed for the headers.
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray status;
    } cases[] = {
        {"declared body too large", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", "413"},
        {"chunked body too large",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + QByteArray(32, 'a') +
             "\r\n0\r\n\r\n",
         "413"},
        {"headers too large", "GET / HTTP/1.1\r\nX: " + QByteArray(300, 'a') + "\r\n\r\n", "431"},
        {"not HTTP", "HELLO\r\n\r\n", "400"},
    };
    for (const Case& c : cases) {
        const QByteArray answer = vexo::test::rawExchange(server.port(), c.request);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + c.status))
            << c.name << ": " << answer.left(40).toStdString();
    }
    // None of the refused requests may have reached the handler.
    EXPECT_TRUE(m_requests.isEmpty());
}

TEST_F(HttpServerTest, RefusalsAreReportedAsStreamErrors) {
    HttpServer::Limits limits;
    limits.maxBodyBytes = 16;
    HttpServer server(handler(), limits);
    QStringList errors;
    QObject::connect(&server, &HttpServer::streamError, [&](const QString& e) { errors << e; });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    vexo::test::rawExchange(server.port(), "HELLO\r\n\r\n");
    vexo::test::rawExchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n");
    vexo::test::rawExchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
    // Three requests but two errors: the last one is valid and must report nothing.
    ASSERT_EQ(errors.size(), 2);
    // The text goes on with the parser's own error name, so only its beginning is compared.
    EXPECT_TRUE(errors[0].startsWith("ungültige Anfrage (400): HPE_")) << errors[0].toStdString();
    EXPECT_EQ(errors[1], "Anfrage zu groß (413)");
}

TEST_F(HttpServerTest, SlowAndIdleConnectionsAreDroppedAndTheCapKeepsRoomForNewOnes) {
    HttpServer::Limits limits;
    limits.requestTimeoutMs = 2000;
    limits.maxConnections = 3;
    HttpServer server(handler(), limits);
    QStringList errors;
    QObject::connect(&server, &HttpServer::streamError, [&](const QString& e) { errors << e; });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // With a cap of 3, rounds 0 to 2 bring the open connections to 1, 2 and 3. Rounds 3 to 5 each
    // push out the oldest, so the errors reach 1, 2 and 3. Waiting in each round fixes the order
    // of arrival, and with it which connection is the oldest.
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, server.port());
        ASSERT_TRUE(idle.back()->waitForConnected(2000));
        // The head is never finished with an empty line, so the server keeps waiting for the rest.
        idle.back()->write("GET / HTTP/1.1\r\nX-Slow: ");
        // Up to the cap each new one is added; after it, each new one makes the oldest go.
        ASSERT_TRUE(vexo::test::waitUntil(
            [&]() { return i < 3 ? server.openConnections() == i + 1 : errors.size() == i - 2; }));
    }
    EXPECT_EQ(errors.count("zu viele offene Verbindungen, die älteste wartende wurde getrennt"), 3);
    // The three oldest are gone at once, the others when their time is up.
    EXPECT_TRUE(
        vexo::test::waitUntil([&]() { return idle[2]->state() == QAbstractSocket::UnconnectedState; }));
    // A complete request gets its answer although idle connections may still fill the cap, in
    // which case one more of them has to go.
    EXPECT_TRUE(
        vexo::test::rawExchange(server.port(), "GET /status HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 201"));
    EXPECT_TRUE(vexo::test::waitUntil([&]() {
        return std::all_of(idle.begin(), idle.end(),
                           [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }));
    EXPECT_EQ(server.openConnections(), 0);
    // Each idle connection ended one way or the other, and was reported.
    const qsizetype timedOut = errors.count("Anfrage nicht rechtzeitig vollständig, Verbindung getrennt");
    EXPECT_GE(timedOut, 1);
    // How the last three end depends on timing: the request above may push one out, or find room
    // because one has timed out. Either 3 pushed out and 3 timed out, or 4 and 2, makes 6, so the
    // sum is checked.
    EXPECT_EQ(errors.count("zu viele offene Verbindungen, die älteste wartende wurde getrennt") + timedOut,
              6);
}

TEST_F(HttpServerTest, TheHeadCheckAnswersOrCapsTheBodyBeforeItIsRead) {
    HttpServer::Limits limits;
    limits.maxBodyBytes = 64;
    HttpServer server(handler(), limits);
    QList<HttpRequest> heads;
    // A verdict carries an optional answer, which ends the request before its body is read, and a
    // cap for the body. The default verdict has no answer and leaves the server's own limit in
    // force.
    server.setHeadCheck([&](const HttpRequest& head) {
        heads.append(head);
        if (head.path == "/nein")
            return HeadVerdict{HttpResponse::text(404, "nein"), -1};
        if (head.path == "/klein")
            return HeadVerdict{std::nullopt, 8};
        if (head.path == "/gross")
            return HeadVerdict{std::nullopt, 1024}; // never above the server's own limit
        return HeadVerdict{};
    });
    QStringList errors;
    QObject::connect(&server, &HttpServer::streamError, [&](const QString& e) { errors << e; });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // The caps are inclusive: 8 bytes pass a cap of 8 and 9 don't, whether declared or chunked.
    // For /gross the verdict allows 1024, yet 65 is refused because the server's limit of 64 still
    // holds, while exactly 64 pass on /frei.
    struct Case {
        const char* name;
        QByteArray request; // without a body where the answer must come before it
        QByteArray status;
        bool handled;
    } cases[] = {
        {"answered at once, body never sent", "POST /nein?x=1 HTTP/1.1\r\nContent-Length: 50000000\r\n\r\n",
         "404", false},
        {"declared beyond the request's cap", "POST /klein HTTP/1.1\r\nContent-Length: 9\r\n\r\n", "413",
         false},
        {"chunked beyond the request's cap",
         "POST /klein HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n0\r\n\r\n", "413",
         false},
        {"within the request's cap", "POST /klein HTTP/1.1\r\nContent-Length: 8\r\n\r\n12345678", "201",
         true},
        {"a larger cap stays within the server's", "POST /gross HTTP/1.1\r\nContent-Length: 65\r\n\r\n",
         "413", false},
        {"the server's cap without a verdict",
         "POST /frei HTTP/1.1\r\nContent-Length: 64\r\n\r\n" + QByteArray(64, 'a'), "201", true},
    };
    for (const Case& c : cases) {
        // The list grows over all cases, so the difference tells whether this one reached the
        // handler.
        const qsizetype handledBefore = m_requests.size();
        const QByteArray answer = vexo::test::rawExchange(server.port(), c.request);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + c.status))
            << c.name << ": " << answer.left(40).toStdString();
        EXPECT_EQ(m_requests.size() - handledBefore, c.handled ? 1 : 0) << c.name;
    }
    // One head for each case: the check also runs for requests that are then refused.
    ASSERT_EQ(heads.size(), 6);
    EXPECT_EQ(heads[0].method, "POST");
    EXPECT_EQ(heads[0].query.queryItemValue("x"), "1");
    EXPECT_EQ(heads[0].header("content-length"), "50000000");
    EXPECT_EQ(heads[0].peerAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(heads[0].body.isEmpty());
    // The head check's own answer is no stream error; the caps' refusals are.
    EXPECT_EQ(errors.count("Anfrage zu groß (413)"), 3);
    EXPECT_EQ(errors.size(), 3);
}

// Opens a connection and sends the bytes without waiting for an answer.
std::unique_ptr<QTcpSocket> openWith(quint16 port, const QByteArray& bytes) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    // A failed connection isn't reported here: the socket is returned unconnected, and the caller
    // notices by its state or by a wait that fails.
    if (socket->waitForConnected(2000) && !bytes.isEmpty()) {
        socket->write(bytes);
        // Pushes the bytes out now, without needing the event loop. The caller owns the socket,
        // and destroying it closes the connection.
        socket->waitForBytesWritten(2000);
    }
    return socket;
}

TEST_F(HttpServerTest, BodiesHeldAtOnceStayWithinTheBudget) {
    HttpServer::Limits limits;
    limits.maxBodyBytes = 100;
    // A request is charged its declared length and not what has arrived. With 100 held for the
    // first, 60 more would make 160 and is refused, while 50 makes exactly 150 and passes. A
    // chunked body names no length and is charged the full cap of 100, which would make 200.
    limits.maxHeldBodyBytes = 150;
    const auto server = watchedServer(limits);
    const auto head = [](int length) {
        return "POST /x HTTP/1.1\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    };
    // 100 held while its body is on the way.
    const auto first = openWith(server->port(), head(100) + QByteArray(10, 'a'));
    // The first request must be charged before the next one arrives, or the 60 would still fit.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 1; }));
    // 60 more would pass the budget: refused at once; 50 more fit, and a head without a body always.
    EXPECT_TRUE(vexo::test::rawExchange(server->port(), head(60)).startsWith("HTTP/1.1 503 "));
    EXPECT_EQ(m_errors, QStringList{"zu viele Anfragedaten gleichzeitig, Anfrage abgewiesen (503)"});
    EXPECT_TRUE(
        vexo::test::rawExchange(server->port(), head(50) + QByteArray(50, 'b')).startsWith("HTTP/1.1 201"));
    EXPECT_TRUE(vexo::test::rawExchange(server->port(), "GET / HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 201"));
    // Chunked counts its cap.
    EXPECT_TRUE(
        vexo::test::rawExchange(server->port(), "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
            .startsWith("HTTP/1.1 503 "));
    // Its end gives the bytes back, whether answered or dropped.
    first->write(QByteArray(90, 'a'));
    // The server closes the connection after its answer, so the unconnected state means that the
    // request is done.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return first->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(m_requests.last().body, QByteArray(10, 'a') + QByteArray(90, 'a'));
    const auto dropped = openWith(server->port(), head(100));
    // The sixth head: the first upload, the 60, the 50, the GET and the chunked request came
    // before it, the refused ones included.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 6; }));
    dropped->abort();
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return server->openConnections() == 0; }));
    // 100 bytes fit only if the aborted request has given its 100 back; otherwise the sum would be
    // 200.
    EXPECT_TRUE(
        vexo::test::rawExchange(server->port(), head(100) + QByteArray(100, 'c')).startsWith("HTTP/1.1 201"));
}

TEST_F(HttpServerTest, AnUploadOnItsWayOutlivesAFloodOfIdleConnections) {
    // The upload itself takes one place. Of 4 connections in all, 3 are left for the flood. In the
    // second case the sockets all come from the same loopback address, so the limit of 3 per peer
    // leaves 2.
    struct Case {
        const char* name;
        int maxConnections;
        int maxPerPeer;
        int floodHeld; // idle connections the flood can keep open at once
    } cases[] = {
        {"all connections taken", 4, 16, 3},
        {"the peer's connections taken", 16, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer::Limits limits;
        limits.maxConnections = c.maxConnections;
        limits.maxConnectionsPerPeer = c.maxPerPeer;
        const auto server = watchedServer(limits);
        // watchedServer resets the head count and the errors only, and the check at the end
        // expects this case's one request.
        m_requests.clear();

        const QByteArray body = QByteArray(12 * 1000, 'x');
        const auto upload =
            openWith(server->port(), "POST /upload HTTP/1.1\r\nContent-Length: 12000\r\n\r\n");
        ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 1; }));
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        // Twelve rounds of 1000 bytes make up the declared 12000, so the upload moves on in every
        // round and is complete with the last. With 3 places for the flood, nothing goes in rounds
        // 0 to 2, one connection is gone after round 3, and nine after round 11.
        for (int round = 0; round < 12; ++round) {
            upload->write(body.mid(round * 1000, 1000));
            // Nothing at all, or part of a head.
            flood.push_back(
                openWith(server->port(), round % 2 ? QByteArray("GET / HTTP/1.1\r\nX-") : QByteArray()));
            // Once the flood fills what it can hold, each new one makes its oldest go.
            const size_t gone = flood.size() > size_t(c.floodHeld) ? flood.size() - c.floodHeld : 0;
            ASSERT_TRUE(vexo::test::waitUntil([&]() {
                return std::count_if(flood.begin(), flood.end(), [](const auto& s) {
                           return s->state() == QAbstractSocket::UnconnectedState;
                       }) == qsizetype(gone);
            })) << "round "
                << round;
            // The count alone would also fit if younger connections had gone, so the first ones
            // are checked one by one.
            for (size_t i = 0; i < gone; ++i)
                EXPECT_EQ(flood[i]->state(), QAbstractSocket::UnconnectedState)
                    << "oldest first, round " << round;
            EXPECT_EQ(upload->state(), QAbstractSocket::ConnectedState) << "round " << round;
        }
        ASSERT_TRUE(
            vexo::test::waitUntil([&]() { return upload->state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_TRUE(upload->readAll().startsWith("HTTP/1.1 201"));
        ASSERT_EQ(m_requests.size(), 1);
        EXPECT_EQ(m_requests[0].body, body);
        // Each flood connection beyond those that fit pushes out one: 12 - 3 = 9 in the first case
        // and 12 - 2 = 10 in the second.
        EXPECT_EQ(m_errors.count("zu viele offene Verbindungen, die älteste wartende wurde getrennt"),
                  12 - c.floodHeld);
    }
}

TEST_F(HttpServerTest, ANewConnectionIsRefusedWhenEveryOpenOneIsSendingABodyOrAnswered) {
    HttpServer::Limits limits;
    limits.maxConnections = 2;
    const auto server = watchedServer(limits);
    // Keeps the handled request open without an answer while the newcomer arrives.
    m_delayMs = 5000;
    // Half of its body at once: far ahead of the pace for the whole test.
    const auto sending = openWith(server->port(), "POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" +
                                                      QByteArray(500 * 1000, 'a'));
    const auto handled = openWith(server->port(), "GET / HTTP/1.1\r\n\r\n");
    // Both places must be in the states under test before the newcomer connects: two heads read,
    // but just one request with the handler, since the other body is only half sent.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 2 && m_requests.size() == 1; }));
    const auto refused = openWith(server->port(), {});
    ASSERT_TRUE(
        vexo::test::waitUntil([&]() { return refused->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(m_errors, QStringList{"zu viele offene Verbindungen, neue Verbindung abgewiesen"});
    EXPECT_EQ(sending->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(handled->state(), QAbstractSocket::ConnectedState);
}

TEST_F(HttpServerTest, ABodySlowerThanThePaceIsDroppedAndOneThatKeepsItStays) {
    HttpServer::Limits limits;
    // At 1000 bytes a second, the 60,000 bytes sent at once by the keeping upload are worth a
    // minute, while the four bytes of the trickling one are worth 4 ms. After the short grace, a
    // check every 20 ms can tell them apart.
    limits.bodyPace = {.minBytesPerSecond = 1000, .graceMs = 50, .checkMs = 20};
    const auto server = watchedServer(limits);
    // A byte now and then of a heartbeat's size, and a body a minute ahead of the pace.
    const auto trickling = openWith(server->port(), "POST /x HTTP/1.1\r\nContent-Length: 16000\r\n\r\na");
    const auto keeping = openWith(server->port(), "POST /x HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" +
                                                      QByteArray(60 * 1000, 'b'));
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 2; })) << "both heads read";
    // Bytes that keep coming don't save the connection: what counts is the pace, not whether
    // something arrived lately.
    for (int i = 0; i < 3; ++i) {
        trickling->write("a");
        trickling->waitForBytesWritten(1000);
    }
    ASSERT_TRUE(vexo::test::waitUntil([&]() {
        return trickling->state() == QAbstractSocket::UnconnectedState;
    })) << "the trickling body dropped";
    EXPECT_EQ(m_errors, QStringList{"Anfrage kommt zu langsam, Verbindung getrennt"});
    EXPECT_EQ(keeping->state(), QAbstractSocket::ConnectedState);
    // The missing 40,000 bytes complete the 100,000 declared, so the handler runs and answers.
    keeping->write(QByteArray(40 * 1000, 'b'));
    ASSERT_TRUE(vexo::test::waitUntil([&]() {
        return keeping->state() == QAbstractSocket::UnconnectedState;
    })) << "the answer to the body that kept its pace";
    EXPECT_TRUE(keeping->readAll().startsWith("HTTP/1.1 201"));
    ASSERT_EQ(m_requests.size(), 1);
    EXPECT_EQ(m_requests[0].body.size(), 100 * 1000);
}

TEST_F(HttpServerTest, WhenEveryPlaceIsTakenTheSlowestBodyMakesRoom) {
    HttpServer::Limits limits;
    limits.maxConnections = 3;
    // Only a new connection makes a slow body go here; no check runs while the test does.
    limits.bodyPace = {.minBytesPerSecond = 1000, .graceMs = 50, .checkMs = 3600 * 1000};
    const auto server = watchedServer(limits);
    const QByteArray trickle = "POST /x HTTP/1.1\r\nContent-Length: 16000\r\n\r\na";
    const auto keeping = openWith(server->port(), "POST /x HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" +
                                                      QByteArray(60 * 1000, 'b'));
    const auto older = openWith(server->port(), trickle);
    // Waiting for this head before opening the next connection settles which of the two equal
    // tricklers is the older.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 2; })) << "the older trickler's head read";
    const auto younger = openWith(server->port(), trickle);
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 3; })) << "the younger trickler's head read";
    const auto closed = [](const std::unique_ptr<QTcpSocket>& s) {
        return s->state() == QAbstractSocket::UnconnectedState;
    };

    // The slowest first: the older of two that sent as little.
    EXPECT_TRUE(vexo::test::rawExchange(server->port(), "GET / HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 201"));
    // The keeping upload and both tricklers held all 3 places, so the GET could only be let in by
    // dropping one of them.
    EXPECT_TRUE(closed(older));
    EXPECT_FALSE(closed(younger));
    // Once the answered GET is gone, the keeping upload and the younger trickler remain. The next
    // request then finds a free place, and the one after it doesn't.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return server->openConnections() == 2; }))
        << "the answered connection gone";
    // From here on, requests stay with the handler and keep their places until the end of the
    // test.
    m_delayMs = 5000;
    const auto answering = openWith(server->port(), "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_requests.size() == 2; }))
        << "the first answer waiting";
    // The third place was free, so nobody had to go for this request.
    EXPECT_FALSE(closed(younger));
    const auto alsoAnswering = openWith(server->port(), "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return closed(younger); })) << "the younger trickler dropped";
    // Left: a body that keeps its pace and a request with the handler; a newcomer is refused.
    const auto refused = openWith(server->port(), {});
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return closed(refused); })) << "the newcomer refused";
    EXPECT_FALSE(closed(keeping));
    EXPECT_FALSE(closed(answering));
    EXPECT_FALSE(closed(alsoAnswering));
    EXPECT_EQ(m_errors, (QStringList{"zu viele offene Verbindungen, die langsamste Anfrage wurde getrennt",
                                     "zu viele offene Verbindungen, die langsamste Anfrage wurde getrennt",
                                     "zu viele offene Verbindungen, neue Verbindung abgewiesen"}));
}

TEST_F(HttpServerTest, APeerThatKeepsConnectingMakesRoomFromItsOwnNotFromAPeerWithFewer) {
    HttpServer::Limits limits;
    limits.maxConnections = 3;
    // Nobody's grace runs out while the test does, and a pace no trickle keeps: each lacks all but the
    // byte it sent, and of those that may go the oldest goes.
    limits.bodyPace = {.minBytesPerSecond = 16 * 1000 * 1000, .graceMs = 3600 * 1000, .checkMs = 3600 * 1000};
    const auto server = watchedServer(limits);
    const QByteArray trickle = "POST /x HTTP/1.1\r\nContent-Length: 16000\r\n\r\na";
    const auto from = [&](const char* address) {
        auto socket = std::make_unique<QTcpSocket>();
        EXPECT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(address))));
        socket->connectToHost(QHostAddress::LocalHost, server->port());
        EXPECT_TRUE(socket->waitForConnected(2000));
        socket->write(trickle);
        EXPECT_TRUE(socket->waitForBytesWritten(2000));
        return socket;
    };
    const auto closed = [](const std::unique_ptr<QTcpSocket>& s) {
        return s->state() == QAbstractSocket::UnconnectedState;
    };
    // The other peer's one body is the oldest, and so the furthest below the pace.
    const auto other = from("127.0.0.3");
    // Makes this body the oldest for certain. If age alone decided, it would be the first to go.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 1; }));
    const auto first = from("127.0.0.2");
    const auto second = from("127.0.0.2");
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 3; }));

    const auto third = from("127.0.0.2");
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return closed(first); })) << "the peer's own oldest dropped";
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 4; }));
    EXPECT_FALSE(closed(other));
    // A peer that holds none takes a place of the peer that holds two, not of the one that holds one.
    const auto newcomer = from("127.0.0.4");
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return closed(second); }));
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_heads == 5; }));
    // Now each peer holds one: nobody's one connection goes for another peer's.
    const auto refused = from("127.0.0.5");
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return closed(refused); })) << "the newcomer refused";
    EXPECT_FALSE(closed(other));
    EXPECT_FALSE(closed(third));
    EXPECT_FALSE(closed(newcomer));
    // Two bodies were dropped, for the third connection and for the newcomer, and then one
    // connection was refused.
    EXPECT_EQ(m_errors, (QStringList{"zu viele offene Verbindungen, die langsamste Anfrage wurde getrennt",
                                     "zu viele offene Verbindungen, die langsamste Anfrage wurde getrennt",
                                     "zu viele offene Verbindungen, neue Verbindung abgewiesen"}));
}

TEST_F(HttpServerTest, CloseDropsWaitingConnections) {
    HttpServer server(handler());
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    m_delayMs = 300;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("GET /status HTTP/1.1\r\n\r\n");
    // Closing before the handler has the request would test an idle connection instead of one that
    // waits for its answer.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_requests.size() == 1; }));
    server.close();
    EXPECT_FALSE(server.isListening());
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return socket.state() == QAbstractSocket::UnconnectedState; }));
    // The connection ends without a single byte of an answer.
    EXPECT_TRUE(socket.readAll().isEmpty());
    // The handler finishes after the close without harm.
    EXPECT_TRUE(vexo::test::waitUntil([&]() { return m_handled == 1; }));
}

TEST_F(HttpServerTest, ServesHttpsWithTheGivenCertificate) {
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                              "-days", "1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                              dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    // waitForFinished also fails when the program can't be started, so a machine without openssl
    // ends up here as well.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        VEXO_SKIP_OUTSIDE_CI("openssl not available");
    QFile certFile(dir.filePath("cert.pem"));
    QFile keyFile(dir.filePath("key.pem"));
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate cert(certFile.readAll(), QSsl::Pem);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(cert);
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));

    HttpServer server(handler());
    ASSERT_TRUE(server.listenTls(QHostAddress::LocalHost, 0, tls));
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(QString("https://127.0.0.1:%1/status").arg(server.port())));
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    // The certificate signed itself, so it serves as its own authority. With it as the client's
    // only CA, the usual verification stays on, and NoError below means that it passed.
    client.setCaCertificates({cert});
    request.setSslConfiguration(client);
    QNetworkReply* reply = nam.get(request);
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(reply->readAll(), "{\"ok\":true}");
    reply->deleteLater();
}

} // namespace
