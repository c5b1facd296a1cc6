// Hand-over of one "FOCUS" line from the client routine to a running listener, end to end (connect,
// peer check, line, close, dispatch), beside a bare loopback connect-write-close to a server that
// only reads the line: the floor that any hand-over costs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/app_logger.h"
#include "core/core_logs.h"
#include "platform/async.h"
#include "platform/process_runner.h"
#include "startup/single_instance_client.h"
#include "startup/single_instance_server.h"
#include "startup/startup_state.h"

namespace {

class NoProcesses final : public vexo::platform::ProcessRunner {
public:
    bool startDetached(const QString&, const QStringList&) override { return false; }
    QCoro::Task<vexo::platform::ProcessResult> run(QString, QStringList, int) override { co_return {}; }
};

void spinUntil(const int& counter, int target) {
    while (counter < target)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_FocusHandOver(benchmark::State& state) {
    // A log that is never opened: its lines go nowhere, as in a second start that worked.
    const vexo::core::AppLogger quiet(std::make_shared<vexo::platform::SystemClock>());
    const vexo::core::Logger log(QString::fromLatin1(vexo::core::kMainModule), quiet.sink());
    vexo::startup::StartupState startup(log);
    int handled = 0;
    vexo::startup::SingleInstanceServer server(
        startup, [&]() { ++handled; }, std::make_shared<vexo::platform::SystemClock>(), log);
    if (!server.listen(0)) {
        state.SkipWithError("listen failed");
        return;
    }
    if (state.range(0) == 0)
        server.setPeerOwner([](const QTcpSocket&) { return vexo::platform::currentUid(); });
    NoProcesses runner;
    vexo::startup::ClientOptions options;
    options.port = server.port();
    const vexo::startup::LaunchArguments args =
        vexo::startup::LaunchArguments::parse({QStringLiteral("--focus")});
    for (auto _ : state) {
        const int before = handled;
        const int exitCode =
            vexo::platform::runSync(vexo::startup::runSingleInstanceClient(args, options, runner, log));
        if (exitCode != 0) {
            state.SkipWithError("client failed");
            return;
        }
        spinUntil(handled, before + 1);
    }
}
// Argument 1: with the same-user check on the peer socket (as in the product); 0: without.
BENCHMARK(BM_FocusHandOver)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_BareLoopbackConnectWriteClose(benchmark::State& state) {
    QTcpServer server;
    int lines = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&]() {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [&lines, s]() {
                if (s->readAll().contains('\n'))
                    ++lines;
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    server.listen(QHostAddress::LocalHost, 0);
    for (auto _ : state) {
        const int before = lines;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        socket.waitForConnected(2000);
        socket.write("FOCUS\n");
        socket.flush();
        socket.disconnectFromHost();
        spinUntil(lines, before + 1);
    }
}
BENCHMARK(BM_BareLoopbackConnectWriteClose)->Unit(benchmark::kMicrosecond);

} // namespace
