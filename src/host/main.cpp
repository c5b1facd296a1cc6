#include <QApplication>
#include <QIcon>

#include "core/app_icon.h"
#include "core/ui/shell/accessible_popups.h"
#include "deep_link_queue.h"
#include "folder_grant_store.h"
#include "main.h"
#include "main_window.h"
#include "platform/async.h"
#include "platform/exit_notes.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/process_end.h"
#include "platform/process_runner.h"
#include "startup/client_start.h"

namespace {
constexpr std::chrono::milliseconds kLastWorkMs{3000};
} // namespace

int main(int argc, char* argv[]) {
    // Read as QCoreApplication::arguments() would, before any application object exists.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Started directly (not through the launcher), the full program takes a second start's road as well.
    if (vexo::Application::isClientStart(arguments))
        return vexo::startup::runClientProcess(argc, argv, vexo::startup::LaunchArguments::parse(arguments));

    // Before the application's accessible root exists.
    vexo::core::ui::shell::exposePopupsToScreenReaders();
    QApplication app(argc, argv);
    vexo::startup::setApplicationNames();
    QApplication::setDesktopFileName(QStringLiteral("vexooffice"));
    QApplication::setWindowIcon(vexo::core::appIcon());

    const vexo::platform::AppPaths paths = vexo::platform::AppPaths::fromSystem();
    vexo::platform::SettingsFilePreferences preferences(
        paths.appSupportFile(QStringLiteral("preferences.ini")));
    vexo::platform::HostChannels channels;
    vexo::platform::SystemProcessRunner processRunner;

    vexo::host::FolderGrantStore grants(preferences);
    grants.restoreGrants();
    grants.attach(channels.sandbox);
    // On Linux every link arrives as a command-line argument (the desktop entry's %u) and takes the
    // single-instance road; nothing here calls the queue's receive, so it stays empty. It answers the
    // logic's "takePending" so that side runs unchanged on every desktop.
    vexo::host::DeepLinkQueue deepLinks(channels.deeplink);

    vexo::host::MainWindow window;

    vexo::HostEnvironment env;
    env.mainWindow = &window;
    env.channels = &channels;
    env.paths = paths;
    env.preferences = &preferences;
    env.processRunner = &processRunner;
    env.clock = std::make_shared<vexo::platform::SystemClock>();

    vexo::Application logic(env);
    // A signal during the start ends the program as soon as the start is through.
    vexo::platform::TerminationSignals terminations;
    bool terminated = false;
    QObject::connect(&terminations, &vexo::platform::TerminationSignals::received, &app, [&terminated]() {
        terminated = true;
        QCoreApplication::quit();
    });
    vexo::platform::runSync(logic.main(app.arguments().mid(1)));
    const int status = terminated ? 0 : app.exec();
    vexo::platform::markNormalEnd();
    // A few seconds in all for the workers; one that waits in a share that does not answer would
    // otherwise keep the process, and the port that later starts look for, until the share answers.
    if (!logic.finishWork(kLastWorkMs))
        vexo::platform::endProcessNow(status);
    // What is left to close may still meet a share that stopped answering only now.
    vexo::platform::endProcessAfter(kLastWorkMs, status);
    return status;
}
