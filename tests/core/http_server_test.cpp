/*
 * Drives the HTTP server over real loopback connections, mostly with hand-written requests, and
 * once over TLS with Qt's own client. Port 0 lets the system choose a free port, which each test
 * then asks the server for. The shared handler records a request and answers 201 with a fixed JSON
 * body, after a delay if one is set, so the recorded list tells whether a request got past the
 * server's own checks. Limits are passed when a server is built, and refusals are seen both as
 * status codes and through the streamError signal.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslKey>
#include <QTcpSocket>

#include "platform/http_server.h"
#include "support/test_helpers.h"

using namespace vexo::platform;

namespace {

class HttpServerTest : public ::testing::Test {
protected:
    // Takes the request by value, so that it lives in the coroutine and outlasts the wait; a
    // reference could point to something already gone by then.
    QCoro::Task<HttpResponse> handle(HttpRequest request) {
        // Recorded before the wait, so a test can see that a request has arrived while its answer
        // is still pending.
        m_requests.append(request);
        if (m_delayMs > 0)
            co_await sleepFor(m_delayMs);
        co_return HttpResponse::json(201, "{\"ok\":true}");
    }
    HttpServer::Handler handler() {
        // Captures the fixture, which outlives the servers because they are local to the test
        // bodies.
        return [this](HttpRequest r) {
            return handle(std::move(r));
        };
    }

    QList<HttpRequest> m_requests;
    int m_delayMs = 0;
};

TEST_F(HttpServerTest, ParsesTheRequestAndAnswersLater) {
    HttpServer server(handler());
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    m_delayMs = 50;
    const QByteArray answer =
        vexo::test::rawExchange(server.port(), "POST /result/job%201?kontextId=a%2Bb&x=1 HTTP/1.1\r\n"
                                               "Host: x\r\nX-Api-Key: k\r\nContent-Length: 5\r\n\r\nhallo");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 201 Created\r\n"));
    EXPECT_TRUE(answer.endsWith("\r\n\r\n{\"ok\":true}"));
    // Eleven is the size of {"ok":true}, the body the handler returns.
    EXPECT_TRUE(answer.contains("Content-Length: 11\r\n"));
    ASSERT_EQ(m_requests.size(), 1);
    const HttpRequest& r = m_requests[0];
    EXPECT_EQ(r.method, "POST");
    // %20 is decoded in the path, so "job%201" becomes "job 1". In the query a%2Bb must come out
    // as "a+b", with the plus sign kept and not read as a blank.
    EXPECT_EQ(r.path, "/result/job 1");
    EXPECT_EQ(r.query.queryItemValue("kontextId", QUrl::FullyDecoded), "a+b");
    // Sent as X-Api-Key and asked for in lower case: header names are found regardless of case.
    EXPECT_EQ(r.header("x-api-key"), "k");
    EXPECT_EQ(r.body, "hallo");
    EXPECT_EQ(r.peerAddress, QHostAddress(QHostAddress::LocalHost));
}

TEST_F(HttpServerTest, RefusesOversizedAndMalformedRequests) {
    HttpServer::Limits limits;
    limits.maxHeaderBytes = 256;
    // A declared length of 17 is refused on the header alone, since no body is sent in that case.
    // The chunked request declares no total, so its size shows only in the chunks: 20 is
    // hexadecimal for 32 bytes, twice the limit.
    limits.maxBodyBytes = 16;
    HttpServer server(handler(), limits);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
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
    // None of the four got as far as the handler; the server refused them itself.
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
    // Three exchanges but two reports: the last request is valid and adds none.
    ASSERT_EQ(errors.size(), 2);
    // Only the beginning is compared, because the rest is the parser's own name for the error.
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
    // Waiting after every connection fixes their order of age. The first three raise the count to
    // 1, 2 and 3; the fourth to sixth each push one out, so the reports number 3 - 2 = 1, then 2,
    // then 3.
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, server.port());
        ASSERT_TRUE(idle.back()->waitForConnected(2000));
        // The blank line that ends the headers is never sent, so the request stays incomplete and
        // the connection keeps waiting until the cap or the timeout ends it.
        idle.back()->write("GET / HTTP/1.1\r\nX-Slow: ");
        // Up to the cap each new one is added; after it, each new one makes the oldest go.
        ASSERT_TRUE(vexo::test::waitUntil(
            [&]() { return i < 3 ? server.openConnections() == i + 1 : errors.size() == i - 2; }));
    }
    EXPECT_EQ(errors.count("zu viele offene Verbindungen, die älteste wartende wurde getrennt"), 3);
    // The three oldest are gone at once, the others when their time is up.
    EXPECT_TRUE(
        vexo::test::waitUntil([&]() { return idle[2]->state() == QAbstractSocket::UnconnectedState; }));
    // A complete request is still served although idle connections may fill the cap at this
    // moment.
    EXPECT_TRUE(
        vexo::test::rawExchange(server.port(), "GET /status HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 201"));
    EXPECT_TRUE(vexo::test::waitUntil([&]() {
        return std::all_of(idle.begin(), idle.end(),
                           [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }));
    // Counts the answered connection as well: it too must be gone from the server's books.
    EXPECT_EQ(server.openConnections(), 0);
    // Each idle connection ended one way or the other, and was reported.
    const qsizetype timedOut = errors.count("Anfrage nicht rechtzeitig vollständig, Verbindung getrennt");
    EXPECT_GE(timedOut, 1);
    // Only the sum is certain. If the last three were still waiting when /status connected, the
    // cap took a fourth and the timeout two, 4 + 2 = 6; if their time was already up, it is 3 + 3
    // = 6.
    EXPECT_EQ(errors.count("zu viele offene Verbindungen, die älteste wartende wurde getrennt") + timedOut,
              6);
}

TEST_F(HttpServerTest, CloseDropsWaitingConnections) {
    HttpServer server(handler());
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Long enough for close() to come while the handler is still waiting to answer.
    m_delayMs = 300;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("GET /status HTTP/1.1\r\n\r\n");
    // Closing before the request has arrived would test an idle connection and not one whose
    // handler is running.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return m_requests.size() == 1; }));
    server.close();
    EXPECT_FALSE(server.isListening());
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return socket.state() == QAbstractSocket::UnconnectedState; }));
    // The client gets nothing at all, not even the start of an answer.
    EXPECT_TRUE(socket.readAll().isEmpty());
    // 400 ms outlast the handler's 300 ms, so the coroutine resumes while the closed server and
    // the fixture still exist.
    QTest::qWait(400); // the handler finishes after the close without harm
}

TEST_F(HttpServerTest, ServesHttpsWithTheGivenCertificate) {
    QTemporaryDir dir;
    QProcess openssl;
    // The client connects to an address and not to a name, so the certificate must list that
    // address as an alternative name; the common name alone would not match. -nodes leaves the key
    // without a pass phrase, and none is given when it is loaded below.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                              "-days", "1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                              dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    // A tool that is absent or fails skips the test and does not count as an error of the server.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "openssl not available";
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
    // Replaces the client's list of authorities with this one certificate. Being self-signed it is
    // its own issuer, so the usual verification can succeed and no TLS error has to be ignored.
    client.setCaCertificates({cert});
    request.setSslConfiguration(client);
    QNetworkReply* reply = nam.get(request);
    // The wait keeps the event loop running, which client and server both need, as they share this
    // thread.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(reply->readAll(), "{\"ok\":true}");
    reply->deleteLater();
}

} // namespace
