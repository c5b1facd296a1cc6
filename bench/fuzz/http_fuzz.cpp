// The HTTP server's request parsing as a peer meets it: the bytes arrive on a loopback connection,
// which then closes; the server answers, refuses or drops the connection, and must be left with none
// open (a connection it never lets go of is a hang the fuzzer reports).
#include <QCoreApplication>
#include <QTcpSocket>

#include "fuzz_input.h"
#include "platform/http_server.h"

using namespace vexo::platform;

namespace {

template <typename Pred> void spinUntil(Pred done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

HttpServer& server() {
    static int argc = 1;
    static char name[] = "http_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static HttpServer* server = [] {
        HttpServer::Limits limits;
        limits.maxHeaderBytes = 4 * 1024;
        limits.maxBodyBytes = 16 * 1024;
        auto* s = new HttpServer(
            [](HttpRequest request) -> QCoro::Task<HttpResponse> {
                co_return HttpResponse::text(200, request.path + QString::number(request.body.size()));
            },
            limits);
        s->setHeadCheck([](const HttpRequest& head) {
            HeadVerdict verdict;
            if (head.header("expect").toLower() == "100-continue")
                verdict.answer = HttpResponse::text(417, QStringLiteral("nein"));
            verdict.maxBodyBytes = head.query.hasQueryItem(QStringLiteral("small")) ? 16 : -1;
            return verdict;
        });
        if (!s->listen(QHostAddress::LocalHost, 0))
            vexo::fuzz::fail("cannot listen on 127.0.0.1");
        return s;
    }();
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HttpServer& http = server();
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, http.port());
    spinUntil([&] {
        return peer.state() == QAbstractSocket::ConnectedState ||
               peer.state() == QAbstractSocket::UnconnectedState;
    });
    if (peer.state() != QAbstractSocket::ConnectedState)
        vexo::fuzz::fail("cannot connect to the server");
    peer.write(reinterpret_cast<const char*>(data), qint64(size));
    spinUntil([&] { return peer.bytesToWrite() == 0 || peer.state() != QAbstractSocket::ConnectedState; });
    peer.disconnectFromHost();
    spinUntil(
        [&] { return peer.state() == QAbstractSocket::UnconnectedState && http.openConnections() == 0; });
    return 0;
}
