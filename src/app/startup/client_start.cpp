/*
 * Runs a second start as a process of its own: it sets up a core application, a process runner and
 * a log, then blocks until the request is handed over. The exit status comes from the
 * single-instance client, which gets its options from the environment given here.
 */
#include "startup/client_start.h"

#include <QCoreApplication>

#include "core/app_logger.h"
#include "core/core_logs.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/process_runner.h"

namespace vexo::startup {

QCoro::Task<int> runClientStart(LaunchArguments args, ClientStartEnvironment env) {
    ClientOptions options;
    options.port = env.port;
    options.executable = env.executable;
    // The coroutine reads env from the lambda object, so that object must outlive the opening; the
    // client keeps it in its options meanwhile.
    options.openLog = [env]() -> QCoro::Task<> {
        const QString folder = env.appSupport();
        co_await env.log->init(folder);
    };
    const core::Logger log(QString::fromLatin1(core::kMainModule), env.log->sink());
    QCoro::Task<int> handingOver =
        runSingleInstanceClient(std::move(args), std::move(options), *env.processRunner, log);
    co_return co_await std::move(handingOver);
}

void setApplicationNames() {
    QCoreApplication::setApplicationName(QStringLiteral("Vexooffice"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXO_VERSION));
}

int runClientProcess(int argc, char* argv[], const LaunchArguments& args, const QString& executable) {
    QCoreApplication app(argc, argv);
    setApplicationNames();
    platform::SystemProcessRunner processRunner;
    // The log's last entries are stored while the event loop machinery still exists.
    core::AppLogger log(std::make_shared<platform::SystemClock>());
    ClientStartEnvironment env;
    env.processRunner = &processRunner;
    env.log = &log;
    env.executable = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    env.appSupport = []() {
        return platform::AppPaths::fromSystem().appSupport;
    };
    // env points to the runner and log above; blocking here keeps both alive until the coroutine
    // ends.
    return platform::runSync(runClientStart(args, env));
}

} // namespace vexo::startup
