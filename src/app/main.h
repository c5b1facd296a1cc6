#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "platform/coro.h"

#include "core/logger.h"
#include "platform/app_paths.h"
#include "platform/clock.h"

namespace vexo {

namespace platform {
struct HostChannels;
class Preferences;
class ProcessRunner;
class WindowManager;
} // namespace platform

namespace core {
class AppLogger;
}

namespace fhir {
class T2medLaunchBridge;
}

namespace startup {
class BringToFront;
class SingleInstanceServer;
class StartupState;
} // namespace startup

// What the desktop host hands to the logic.
struct HostEnvironment {
    QWidget* mainWindow = nullptr; // created by the host, shown by the logic
    platform::HostChannels* channels = nullptr;
    platform::AppPaths paths;
    platform::Preferences* preferences = nullptr;
    platform::ProcessRunner* processRunner = nullptr;
    std::shared_ptr<const platform::Clock> clock; // the one clock of the program
    quint16 singleInstancePort = 45123;           // tests use their own
    quint16 launchBridgePort = 45124;
};

// The application logic of the primary instance, the one with the window. A second start only hands its
// request to it (runClientProcess in startup/client_start.h).
class Application : public QObject {
    Q_OBJECT
public:
    // Makes the program's log (opened by main) on the host's clock; the primary instance's own lines go
    // there under "Main", and its start-up parts and the root get it too.
    explicit Application(HostEnvironment env, QObject* parent = nullptr);
    ~Application() override;

    // Whether these arguments make the process a short-lived client. Decided from the arguments alone,
    // so the host runs a client (runClientProcess) before any widget exists: a client never becomes
    // the primary instance (when none answers, it starts a new process).
    static bool isClientStart(const QStringList& arguments);

    // The entry of the primary instance; the host runs the event loop afterwards.
    QCoro::Task<> main(QStringList arguments);
    // After the event loop: every worker gets until the limit to end its queued work (the log's last
    // lines among it). False when one still waits then, in a share that does not answer: that is
    // logged, and the host ends the process at once instead of waiting for it.
    bool finishWork(std::chrono::milliseconds limit);

    startup::StartupState& startupState() { return *m_state; }
    startup::BringToFront* bringToFront() const { return m_bringToFront; }
    startup::SingleInstanceServer* singleInstanceServer() const { return m_server; }

private:
    QCoro::Task<> setUpWindow();

    HostEnvironment m_env;
    const std::unique_ptr<core::AppLogger> m_logDatabase;
    const core::Logger m_log;
    std::unique_ptr<platform::WindowManager> m_window;
    startup::StartupState* m_state = nullptr;
    startup::BringToFront* m_bringToFront = nullptr;
    startup::SingleInstanceServer* m_server = nullptr;
    fhir::T2medLaunchBridge* m_launchBridge = nullptr;
};

} // namespace vexo
