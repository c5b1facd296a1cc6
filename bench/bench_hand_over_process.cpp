// A second start as the user, the browser or the practice system makes it, measured as whole
// processes started one after the other (as hyperfine does): "--focus" of the command users run (the
// launcher) and of the full program started directly, beside a minimal Qt core program that does the
// same connect-write-close. This process plays the running instance: it
// listens on the single-instance port, which must be free (no Vexooffice running, no e2e test).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

constexpr quint16 kPort = 45123;

class Listener {
public:
    Listener() {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this]() {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s]() {
                    // As the running instance does: the line is taken, the connection closed.
                    if (s->readAll().contains('\n')) {
                        ++lines;
                        s->disconnectFromHost();
                    }
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, kPort);
    }
    bool listening() const { return m_server.isListening(); }
    int lines = 0;

private:
    QTcpServer m_server;
};

Listener& listener() {
    static Listener l;
    return l;
}

// Starts the program and serves its connection until it has ended.
void runProcesses(benchmark::State& state, const QString& program, const QStringList& arguments) {
    Listener& serving = listener();
    if (!serving.listening()) {
        state.SkipWithError("port 45123 is taken");
        return;
    }
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    for (auto _ : state) {
        const int before = serving.lines;
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        while (process.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QElapsedTimer late;
        late.start();
        while (serving.lines == before && process.exitCode() == 0 && late.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (process.exitCode() != 0 || serving.lines == before) {
            state.SkipWithError("the process failed");
            return;
        }
    }
}

void BM_ProgramFocus(benchmark::State& state) {
    runProcesses(state, QStringLiteral(VEXOOFFICE_BIN_PATH), {QStringLiteral("--focus")});
}
BENCHMARK(BM_ProgramFocus)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_FullProgramFocus(benchmark::State& state) {
    runProcesses(state, QStringLiteral(VEXOOFFICE_APP_BIN_PATH), {QStringLiteral("--focus")});
}
BENCHMARK(BM_FullProgramFocus)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_MinimalQtCoreConnectWriteClose(benchmark::State& state) {
    runProcesses(state, QStringLiteral(MINIMAL_CLIENT_BIN_PATH), {QString::number(kPort)});
}
BENCHMARK(BM_MinimalQtCoreConnectWriteClose)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace
