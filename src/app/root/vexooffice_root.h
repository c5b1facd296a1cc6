#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QFont>
#include <QPointer>
#include <QWidget>

#include "platform/coro.h"

#include "core/app_context.h"
#include "core/logger.h"
#include "core/module_services.h"
#include "platform/app_paths.h"

class QLabel;
class QStackedWidget;

namespace vexo::startup {
class StartupState;
}
namespace vexo::platform {
class CertificatePins;
class Clock;
class FileLayer;
class FileWorker;
class MethodChannel;
class NetworkInterfaces;
class ProcessRunner;
class UrlLauncher;
class WindowManager;
} // namespace vexo::platform
namespace vexo::fhir {
class FhirSession;
}
namespace vexo::gdt {
class MountTable;
}
namespace vexo::core::data {
class PathProbe;
}
namespace vexo::core {
class AppLogger;
class AppSecureStorage;
class CoreFhirSettings;
class CoreSettingsController;
class SecretStore;
} // namespace vexo::core
namespace vexo::core::ui::users {
class LoginGate;
} // namespace vexo::core::ui::users

namespace vexo::root {

// One module as the root makes it.
struct ModuleFactory {
    QString name;        // how the start-up log names it
    int tabPosition = 0; // its place among the tabs, which is not the order of making
    std::function<core::AppModule*(const core::ModuleServices&)> create;
};

// The program's modules in the order they are made and initialised: forms first, as it takes the
// practice system's wake-ups and links from then on.
QList<ModuleFactory> standardModules();

struct RootEnvironment {
    platform::AppPaths paths;
    platform::Preferences* preferences = nullptr;
    platform::ProcessRunner* processRunner = nullptr; // the system's when empty
    platform::UrlLauncher* urls = nullptr;            // the desktop's when empty
    // The computer's network interfaces; the system's when empty.
    platform::NetworkInterfaces* networkInterfaces = nullptr;
    // The computer's mounted network shares; the system's mount table when empty.
    std::shared_ptr<const gdt::MountTable> mounts;
    std::shared_ptr<const platform::Clock> clock;
    core::AppLogger* logDatabase = nullptr;     // the program's log, moved to its configured place
    platform::DialogService* dialogs = nullptr; // the Qt one when empty
    platform::MethodChannel* sandbox = nullptr; // host channel for folder grants; may be empty
    startup::StartupState* startup = nullptr;
    platform::WindowManager* window = nullptr; // receives the application title; may be empty
    core::SecretStore* secrets = nullptr;      // the keychain with its fallback when empty
    QList<ModuleFactory> modules;              // standardModules() when empty; tests count or fail them
    std::function<void()> quit;                // "App beenden"; ends the event loop with status 0 when empty
    // Where the root's file worker works; the real file system when empty. Tests put in a share that
    // does not answer.
    std::shared_ptr<const platform::FileLayer> fileLayer;
    // How long a start-up step may wait before the loading screen looks for a folder that does not
    // answer (and how long that look may take).
    int unansweredFolderMs = 4000;
};

// The main window's content: creates every controller once, in a fixed order, after the first
// frame; shows the loading screen meanwhile, the start-up error screen when the core settings
// cannot be loaded, and otherwise the login gate in front of the main window shell.
class VexoofficeRoot : public QWidget {
    Q_OBJECT
public:
    enum class Face { Loading, Error, Running };

    // log: the start-up's lines ("Main"; a failed start under "InitError").
    VexoofficeRoot(RootEnvironment env, core::Logger log, QWidget* parent = nullptr);
    ~VexoofficeRoot() override;

    // Creates the controllers; never throws. Runs by itself once the root is first shown.
    QCoro::Task<> initApp();

    Face face() const;
    bool isInitialized() const { return m_initialized; }
    const std::optional<QString>& initError() const { return m_initError; }
    const core::AppContext& context() const { return m_context; }
    core::ui::users::LoginGate* loginGate() const { return m_gate; }
    QString applicationTitle() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The secure store's part of the start: the keychain probe (for the store made here), the settings'
    // secrets and the protected settings, in this order.
    QCoro::Task<> loadSecrets(core::AppSecureStorage* probing,
                              QPointer<core::CoreSettingsController> settings, core::SecretStore& secrets,
                              core::ProtectedSettings* protectedSettings);
    QWidget* buildLoadingPage();
    // While the start waits, looks now and then whether one of the folders of the step it waits in
    // does not answer, and says so on the loading screen.
    QCoro::Task<> watchStart();
    // The step under way now works in these folders, or in those the module names.
    void startStep(QStringList folders, core::AppModule* module = nullptr);
    void askModuleFolders();
    QWidget* buildErrorPage();
    void showRunning();
    void updateTitle();
    void applyTextScale();
    void installShell();
    void dropShellWhenSignedOut();
    // A failed start-up step: logged for the administrator, and start-up goes on.
    void logStepFailure(const QString& step, const std::exception& e) const;

    RootEnvironment m_env;
    const core::Logger m_log;
    std::unique_ptr<core::SecretStore> m_ownSecrets;
    std::unique_ptr<platform::DialogService> m_ownDialogs;
    std::unique_ptr<platform::ProcessRunner> m_ownProcesses;
    std::unique_ptr<platform::UrlLauncher> m_ownUrls;
    std::unique_ptr<platform::NetworkInterfaces> m_ownInterfaces;
    std::unique_ptr<core::ProtectedSettings> m_protected;
    std::unique_ptr<core::CoreFhirSettings> m_fhirSettings;
    std::unique_ptr<fhir::FhirSession> m_fhirSession;
    std::unique_ptr<core::DatabaseService> m_patientMirror;
    // File work on the settings file and on folders from settings (GDT, forms configuration, inboxes):
    // one thread, so a dead share never freezes the window.
    std::shared_ptr<platform::FileWorker> m_files;
    core::AppContext m_context;
    bool m_started = false;
    bool m_initialized = false;
    std::optional<QString> m_initError;
    const QFont m_desktopFont; // the desktop's font, before the text scale
    const QString m_desktopStyleSheet;
    double m_appliedScale = 0;

    QStackedWidget* m_faces = nullptr;
    QWidget* m_loadingPage = nullptr;
    QLabel* m_loadingText = nullptr;
    // The folders the start-up step under way works in, and the look at them.
    QStringList m_startFolders;
    QPointer<core::AppModule> m_startModule;
    int m_startStep = 0;
    int m_askedStep = -1; // the step whose module was asked for its folders
    std::shared_ptr<core::data::PathProbe> m_startProbe;
    QWidget* m_errorPage = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_quitButton = nullptr;
    QWidget* m_runningPage = nullptr;
    core::ui::users::LoginGate* m_gate = nullptr;
    QPointer<QWidget> m_shell;
};

} // namespace vexo::root
