#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QFont>
#include <QPointer>
#include <QWidget>

#include "platform/coro.h"

#include "core/app_context.h"
#include "platform/app_paths.h"

class QLabel;
class QStackedWidget;

namespace vexo {
class StartupState;
}
namespace vexo::platform {
class CertificatePins;
class FileWorker;
class MethodChannel;
class ProcessRunner;
class WindowManager;
} // namespace vexo::platform
namespace vexo::fhir {
class FhirSession;
}
namespace vexo::core {
class CoreFhirSettings;
class CoreSettingsController;
class LoginGate;
class SecretStore;
} // namespace vexo::core

namespace vexo::forms {
struct FormsCoreSettings;
class VexoformsController;
class VexoformsModule;
} // namespace vexo::forms
namespace vexo::phone {
class VarodozedController;
class VarodozedModule;
} // namespace vexo::phone
namespace vexo::documents {
class VexoDocsController;
class VexoDocsModule;
} // namespace vexo::documents
namespace vexo::mail {
class MailDocumentHandOver;
class VexoMailController;
class VexoMailModule;
} // namespace vexo::mail

namespace vexo::root {

// Makes the module controllers; tests replace single entries to count or fail them.
struct ModuleControllerFactory {
    std::function<forms::VexoformsController*(QObject* owner,
                                              std::function<forms::FormsCoreSettings()> settings)>
        vexoforms;
    std::function<phone::VarodozedController*(QObject* owner)> varodozed;
    std::function<documents::VexoDocsController*(QObject* owner)> docs;
    std::function<mail::VexoMailController*(QObject* owner)> mail;
};

struct RootEnvironment {
    platform::AppPaths paths;
    platform::Preferences* preferences = nullptr;
    platform::ProcessRunner* processRunner = nullptr;
    platform::DialogService* dialogs = nullptr; // the Qt one when empty
    platform::MethodChannel* sandbox = nullptr; // host channel for folder grants; may be empty
    StartupState* startup = nullptr;
    platform::WindowManager* window = nullptr; // receives the application title; may be empty
    core::SecretStore* secrets = nullptr;      // the keychain with its fallback when empty
    ModuleControllerFactory factory;           // empty entries make the real controllers
    std::function<void()> quit;                // "App beenden"; ends the event loop with status 0 when empty
};

// The main window's content: creates every controller once, in a fixed order, after the first
// frame; shows the loading screen meanwhile, the start-up error screen when the core settings
// cannot be loaded, and otherwise the login gate in front of the main window shell.
class VexoofficeRoot : public QWidget {
    Q_OBJECT
public:
    enum class Face { Loading, Error, Running };

    explicit VexoofficeRoot(RootEnvironment env, QWidget* parent = nullptr);
    ~VexoofficeRoot() override;

    // Creates the controllers; never throws. Runs by itself once the root is first shown.
    QCoro::Task<> initApp();

    Face face() const;
    bool isInitialized() const { return m_initialized; }
    const std::optional<QString>& initError() const { return m_initError; }
    const core::AppContext& context() const { return m_context; }
    core::LoginGate* loginGate() const { return m_gate; }
    QString applicationTitle() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildLoadingPage();
    QWidget* buildErrorPage();
    void showRunning();
    void updateTitle();
    void applyTextScale();
    void installShell();
    void dropShellWhenSignedOut();

    RootEnvironment m_env;
    std::unique_ptr<core::SecretStore> m_ownSecrets;
    std::unique_ptr<platform::DialogService> m_ownDialogs;
    std::unique_ptr<core::ProtectedSettings> m_protected;
    std::unique_ptr<core::CoreFhirSettings> m_fhirSettings;
    std::unique_ptr<fhir::FhirSession> m_fhirSession;
    std::unique_ptr<mail::MailDocumentHandOver> m_mailHandOver;
    std::unique_ptr<platform::CertificatePins> m_mailCertificatePins;
    // File work on folders from settings (GDT, forms configuration, inboxes): one thread, so a dead
    // share never freezes the window.
    std::shared_ptr<platform::FileWorker> m_files;
    core::AppContext m_context;
    forms::VexoformsModule* m_formsModule = nullptr;
    phone::VarodozedModule* m_phoneModule = nullptr;
    documents::VexoDocsModule* m_docsModule = nullptr;
    mail::VexoMailModule* m_mailModule = nullptr;
    bool m_started = false;
    bool m_initialized = false;
    std::optional<QString> m_initError;
    const QFont m_desktopFont; // the desktop's font, before the text scale
    const QString m_desktopStyleSheet;
    double m_appliedScale = 0;

    QStackedWidget* m_faces = nullptr;
    QWidget* m_loadingPage = nullptr;
    QWidget* m_errorPage = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_quitButton = nullptr;
    QWidget* m_runningPage = nullptr;
    core::LoginGate* m_gate = nullptr;
    QPointer<QWidget> m_shell;
};

} // namespace vexo::root
