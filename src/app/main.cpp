#include "main.h"

#include <QCoreApplication>
#include <QMainWindow>

#include "core/app_logger.h"
#include "core/core_logs.h"
#include "core/detach.h"
#include "core/fhir/t2med_launch_bridge.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/exit_notes.h"
#include "platform/host_channel.h"
#include "platform/process_runner.h"
#include "platform/window_manager.h"
#include "root/vexooffice_root.h"
#include "startup/bring_to_front.h"
#include "startup/deep_link_listener.h"
#include "startup/single_instance_client.h"
#include "startup/single_instance_server.h"
#include "startup/startup_state.h"

namespace vexo {

namespace {
// How long the log's last line may take once a worker was found waiting at the end.
constexpr int kLastLineMs = 500;
} // namespace

Application::Application(HostEnvironment env, QObject* parent)
    : QObject(parent)
    , m_env(std::move(env))
    , m_logDatabase(std::make_unique<core::AppLogger>(m_env.clock))
    , m_log(QString::fromLatin1(core::kMainModule), m_logDatabase->sink()) {
    m_state = new startup::StartupState(m_log, this);
}

// The log goes last, its last entries stored while the event loop machinery still exists.
Application::~Application() = default;

bool Application::isClientStart(const QStringList& arguments) {
    return startup::LaunchArguments::parse(arguments).isClient();
}

QCoro::Task<> Application::main(QStringList arguments) {
    const startup::LaunchArguments args = startup::LaunchArguments::parse(arguments);
    co_await m_logDatabase->init(m_env.paths.appSupport);
    // How the program ended when no line of the log could say so (a signal, a crash, a library's exit):
    // the last run's note goes into the log now, and this run leaves one the same way.
    const QString exitNotes = m_env.paths.appSupportFile(QStringLiteral("vexooffice_exit_notes.txt"));
    for (const platform::ExitNote& left : platform::takeExitNotes(exitNotes)) {
        if (left.severe)
            m_log.error(left.text);
        else
            m_log.warn(left.text);
    }
    platform::installExitNotes(exitNotes);
    // Every end through the event loop: the main window closed, "App beenden", a quit from anywhere.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this]() { m_log.note(QStringLiteral("Vexooffice wird beendet.")); });

    if (args.link) {
        m_state->parkFhirDeepLink(*args.link);
        m_log.note(QStringLiteral("T2med-FHIR-Aufruf beim Start empfangen."));
    }

    m_window = std::make_unique<platform::QtWindowManager>(m_env.mainWindow);
    m_bringToFront = new startup::BringToFront(*m_window, m_log, {250, 500, 750, 1000}, this);
    m_server = new startup::SingleInstanceServer(
        *m_state, [this]() { m_bringToFront->schedule(); }, m_env.clock, m_log, this);
    if (!m_server->listen(m_env.singleInstancePort)) {
        m_log.warn(QStringLiteral("IPC server error (will continue): ") + m_server->errorString());
    }
    m_launchBridge = new fhir::T2medLaunchBridge([this]() { return m_state->configuredFhirBaseUrl(); },
                                                 [this](const QString& link) {
                                                     m_state->dispatchFhirDeepLink(link);
                                                     m_bringToFront->schedule();
                                                 },
                                                 m_log, m_env.clock, this);
    m_launchBridge->start(m_env.launchBridgePort);

    if (m_env.channels)
        core::detach(startup::listenForDeepLinks(m_env.channels->deeplink, *m_state, *m_window, m_log),
                     m_log);

    core::detach(setUpWindow(), m_log);

    if (auto* mainWindow = qobject_cast<QMainWindow*>(m_env.mainWindow)) {
        root::RootEnvironment rootEnv;
        rootEnv.paths = m_env.paths;
        rootEnv.preferences = m_env.preferences;
        rootEnv.processRunner = m_env.processRunner;
        rootEnv.clock = m_env.clock;
        rootEnv.logDatabase = m_logDatabase.get();
        rootEnv.startup = m_state;
        rootEnv.sandbox = m_env.channels ? &m_env.channels->sandbox : nullptr;
        rootEnv.window = m_window.get();
        mainWindow->setCentralWidget(new root::VexoofficeRoot(std::move(rootEnv), m_log, mainWindow));
    }
}

bool Application::finishWork(std::chrono::milliseconds limit) {
    const QStringList waiting = platform::WorkerThread::finishAll(QDeadlineTimer(limit));
    if (waiting.isEmpty())
        return true;
    m_log.warn(QStringLiteral("Beim Beenden ist noch Arbeit offen (antwortet ein Netzlaufwerk oder Server "
                              "nicht?); Vexooffice endet, ohne weiter zu warten auf: ") +
               waiting.join(QStringLiteral(", ")));
    // The log's worker may be among them; then the line stays unwritten.
    platform::WorkerThread::finishAll(QDeadlineTimer(kLastLineMs));
    return false;
}

QCoro::Task<> Application::setUpWindow() {
    try {
        if (m_window->isFullScreen())
            m_window->leaveFullScreen();
        if (m_window->isMaximized())
            m_window->unmaximize();
        if (m_window->isMinimized())
            m_window->restore();
        m_window->setSize(QSize(1200, 800));
        m_window->center();
        m_window->setTitle(QStringLiteral("Vexooffice"));
        // 1200×800 centred is the size it returns to; it first appears maximised, without a frame
        // at the smaller size before.
        m_window->maximize();
        m_window->focus();
    } catch (const std::exception& e) {
        m_log.warn(QStringLiteral("Window manager error: ") + platform::errorText(e));
    }
    co_return;
}

} // namespace vexo
