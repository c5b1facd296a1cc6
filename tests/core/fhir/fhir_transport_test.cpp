/*
 * Drives FhirTransport over real loopback sockets, so the bytes on the wire decide each result. A
 * test gives a RawServer its canned answer, sends a request to the port that server got, and waits
 * for the outcome through runSync. Some tests look at how the answer is framed or cut short, the
 * others at what the server recorded. Because a RawServer answers only once in its life, each
 * exchange builds its own.
 */
#include <QTcpServer>
#include <QTcpSocket>

#include "core/fhir/fhir_error.h"
#include "core/fhir/fhir_transport.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

// A server on 127.0.0.1 that answers the first request of each connection with the given raw bytes
// and then closes (or, with keepOpen, leaves the connection open); it keeps what it received.
class RawServer {
public:
    explicit RawServer(QByteArray answer, bool keepOpen = false)
        : m_answer(std::move(answer))
        , m_keepOpen(keepOpen) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this]() {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() {
                // A request may arrive in several pieces, so the bytes pile up until the blank
                // line that ends the headers. Appending comes before the check, so that body bytes
                // arriving after the answer are still recorded.
                received += socket->readAll();
                if (!received.contains("\r\n\r\n") || answered)
                    return;
                answered = true;
                socket->write(m_answer);
                // Closing is what ends a body that has neither a length nor chunks.
                if (!m_keepOpen)
                    socket->disconnectFromHost();
            });
        });
        // Port 0 lets the system pick a free port; url() reads it back, so it is only usable after
        // this call.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url(const QString& pathAndQuery) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
    }

    QByteArray received;
    bool answered = false;

private:
    QTcpServer m_server;
    QByteArray m_answer;
    bool m_keepOpen;
};

class FhirTransportTest : public ::testing::Test {
protected:
    FhirResponse get(RawServer& server, const QString& pathAndQuery = QStringLiteral("/fhir/Patient")) {
        FhirTransport transport(QStringLiteral("127.0.0.1"), preferences);
        return runSync(transport.send(FhirRequest{"GET", server.url(pathAndQuery), {{"Accept", "x"}}, {}}));
    }
    MemoryPreferences preferences;
};

TEST_F(FhirTransportTest, AnswerFramings) {
    // With keepOpen the close never comes, so the client has to find the end of the body from the
    // framing alone: 4 bytes by Content-Length, chunks of 3 and 2 bytes that join to "abcde", or
    // nothing at all after a 204.
    struct Case {
        const char* name;
        QByteArray answer;
        bool keepOpen;
        int status;
        QByteArray body;
    } cases[] = {
        {"length, connection left open",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\n{}{}", true, 200,
         "{}{}"},
        {"chunked",
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", true,
         201, "abcde"},
        {"until the connection closes", "HTTP/1.1 404 Not Found\r\n\r\nnicht da", false, 404, "nicht da"},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", true, 204, ""},
    };
    for (const Case& c : cases) {
        RawServer server(c.answer, c.keepOpen);
        const FhirResponse response = get(server);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
    }
}

TEST_F(FhirTransportTest, AnAnswerCutShortIsNoAnswer) {
    // The server closes after each of these: 3 of 10 promised bytes, a header line broken off in
    // the middle, and a first line that is no HTTP status line.
    for (const QByteArray& answer :
         {QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
          QByteArray("HTTP/1.1 200 OK\r\nContent-Le"), QByteArray("kein HTTP\r\n\r\n")}) {
        RawServer server(answer);
        EXPECT_THROW(get(server), FhirNetworkError) << answer.constData();
    }
}

TEST_F(FhirTransportTest, RequestLineHostAndBodyAsSent) {
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    FhirTransport transport(QStringLiteral("127.0.0.1"), preferences);
    QUrl url = server.url(QStringLiteral("/fhir/Patient/1/$eakte"));
    url.setQuery(QStringLiteral("start=2024-01-01&embedEncounter=false"));
    const FhirRequest request{"PUT", url, {{"Content-Type", "application/fhir+json"}}, "{\"ä\":1}"};
    EXPECT_EQ(runSync(transport.send(request)).status, 200);
    // The length counts UTF-8 bytes, not characters: {"ä":1} has 7 characters, but ä takes two
    // bytes, hence 8. The transport adds the charset to the content type, and the $ in the path
    // goes out unescaped.
    EXPECT_EQ(server.received, "PUT /fhir/Patient/1/$eakte?start=2024-01-01&embedEncounter=false HTTP/1.1\r\n"
                               "Host: 127.0.0.1:" +
                                   QByteArray::number(url.port()) +
                                   "\r\n"
                                   "Content-Type: application/fhir+json; charset=utf-8\r\n"
                                   "Content-Length: 8\r\n\r\n{\"ä\":1}");
}

TEST_F(FhirTransportTest, ALineBreakInAHeaderValueIsRefusedBeforeAnythingIsSent) {
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    FhirTransport transport(QStringLiteral("127.0.0.1"), preferences);
    const FhirRequest request{
        "GET", server.url(QStringLiteral("/fhir")), {{"X-API-Key", "key\r\nX-Evil: 1"}}, {}};
    // The value would otherwise end its own header line and start a second header, X-Evil.
    EXPECT_THROW(runSync(transport.send(request)), FhirConfigError);
    EXPECT_TRUE(server.received.isEmpty());
}

} // namespace
