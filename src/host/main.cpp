#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include "core/app_icon.h"
#include "deep_link_queue.h"
#include "folder_grant_store.h"
#include "main.h"
#include "main_window.h"
#include "platform/async.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/process_runner.h"

namespace {

void setApplicationNames() {
    QCoreApplication::setApplicationName(QStringLiteral("Vexooffice"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXO_VERSION));
}

// A second start (--focus, --gdt, a link) only hands its request to the running instance and ends: it
// needs neither widgets, fonts, the platform plugin nor the settings, and loading them would make
// every hand-over from the browser or the practice system wait for them.
int runClient(int argc, char* argv[], const QStringList& arguments) {
    QCoreApplication app(argc, argv);
    setApplicationNames();
    vexo::platform::SystemProcessRunner processRunner;
    vexo::HostEnvironment env;
    env.paths = vexo::platform::AppPaths::fromSystem();
    env.processRunner = &processRunner;
    env.clock = std::make_shared<vexo::platform::SystemClock>();
    env.executable = QCoreApplication::applicationFilePath();
    vexo::Application logic(env);
    return vexo::platform::runSync(logic.main(arguments)).value_or(1);
}

} // namespace

int main(int argc, char* argv[]) {
    // Read as QCoreApplication::arguments() would, before any application object exists.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (vexo::Application::isClientStart(arguments))
        return runClient(argc, argv, arguments);

    QApplication app(argc, argv);
    setApplicationNames();
    QApplication::setDesktopFileName(QStringLiteral("vexooffice"));
    QApplication::setWindowIcon(vexo::core::appIcon());
    // Closing the last window ends the program.
    QApplication::setQuitOnLastWindowClosed(true);

    const vexo::platform::AppPaths paths = vexo::platform::AppPaths::fromSystem();
    vexo::platform::SettingsFilePreferences preferences(
        paths.appSupportFile(QStringLiteral("preferences.ini")));
    vexo::platform::HostChannels channels;
    vexo::platform::SystemProcessRunner processRunner;

    vexo::host::FolderGrantStore grants(preferences);
    grants.restoreGrants();
    grants.attach(channels.sandbox);
    // On Linux links arrive as a command-line argument and take the single-instance road; the queue
    // serves links that a desktop hands over while the program runs.
    vexo::host::DeepLinkQueue deepLinks(channels.deeplink);

    vexo::host::MainWindow window;

    vexo::HostEnvironment env;
    env.mainWindow = &window;
    env.channels = &channels;
    env.paths = paths;
    env.preferences = &preferences;
    env.processRunner = &processRunner;
    env.clock = std::make_shared<vexo::platform::SystemClock>();
    env.executable = QCoreApplication::applicationFilePath();

    vexo::Application logic(env);
    if (const std::optional<int> exitCode = vexo::platform::runSync(logic.main(app.arguments().mid(1))))
        return *exitCode;
    return app.exec();
}
