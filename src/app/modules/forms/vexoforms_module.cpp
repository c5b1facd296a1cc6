/*
 * Joins the forms controller to the shell and the program's services. create() builds a controller
 * or takes the one handed in, completes its wiring and returns the module, which passes the
 * shell's calls on to it. The screen asks for the settings by signal, the settings dialog asks for
 * the template editor the same way, and an edited form travels back through saveEditedForm() to
 * the dialog. The callbacks hold plain pointers and references, so the services and the controller
 * must outlive them.
 */
#include "modules/forms/vexoforms_module.h"

#include "core/app_context.h"
#include "core/core_logs.h"
#include "core/core_settings_controller.h"
#include "core/detach.h"
#include "core/module_services.h"
#include "core/ui/shell/dialog_parts.h"
#include "modules/forms/editor/pdf_editor_ui.h"
#include "modules/forms/forms_core_settings.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/run/form_run.h"
#include "modules/forms/ui/forms_screen.h"
#include "modules/forms/ui/forms_settings_dialog.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/app_error.h"
#include "platform/network_interfaces.h"
#include "platform/process_runner.h"
#include "platform/url_launcher.h"

#include <QPointer>

namespace vexo::forms {
namespace {

// A free coroutine: its parameters live in its own frame, whatever happens to the editor meanwhile.
QCoro::Task<> saveEditedForm(QPointer<ui::FormsSettingsDialog> owner, QString key, PdfFormConfig config) {
    // The QPointer is null once the dialog is destroyed; the error then reaches whoever awaits the
    // save. Nothing suspends between this check and the call below.
    if (!owner)
        throw platform::StateError(QStringLiteral("Die Einstellungen sind geschlossen."));
    QCoro::Task<> saving = owner->saveFromEditor(std::move(key), std::move(config));
    co_await std::move(saving);
}

// The root owns these services for the program's life; a form run only borrows them.
template <typename T> std::shared_ptr<T> borrowed(T* service) {
    // The aliasing constructor with an empty owner: get() returns service, but there is no
    // reference count and no deleter, so dropping the last copy deletes nothing and holding one
    // keeps nothing alive.
    return std::shared_ptr<T>(std::shared_ptr<void>(), service);
}

} // namespace

VexoformsModule::VexoformsModule(VexoformsController& controller, platform::ProcessRunner& processes,
                                 QObject* parent)
    : AppModule(parent)
    , m_controller(controller)
    , m_processes(processes)
    , m_folders(controller.catalog(), controller.log().forModule(QString::fromLatin1(core::kSystemModule))) {
    connect(&m_controller, &VexoformsController::changed, this, &AppModule::stateChanged);
}

VexoformsModule* VexoformsModule::create(const core::ModuleServices& services,
                                         VexoformsController* controller) {
    core::CoreSettingsController* settings = services.coreSettings;
    // A controller handed in skips settingsOf() and requestPartsOf() and keeps what it was built
    // with; the tablet services and the folder connection below are set up for it all the same.
    if (!controller)
        controller =
            new VexoformsController(services.paths, settingsOf(*settings), services.files, services.clock,
                                    services.log.forModule(QStringLiteral("Vexoforms")),
                                    requestPartsOf(services), FormsCatalog::kWatchInterval, services.owner);
    // Tablet pairing secrets live in the one secure store.
    controller->tablets().setServices(
        {services.secrets, borrowed<const platform::NetworkInterfaces>(services.networkInterfaces),
         services.clock});
    // It follows a change of its folders.
    connect(settings, &core::CoreSettingsController::changed, &controller->catalog(),
            &FormsCatalog::coreSettingsChanged);
    return new VexoformsModule(*controller, *services.processRunner, services.owner);
}

VexoformsController::RequestParts VexoformsModule::requestPartsOf(const core::ModuleServices& services) {
    // Form jobs: the module switch, the local patients, error dialogs and the practice system.
    VexoformsController::RequestParts parts;
    parts.coreSettings = services.coreSettings;
    parts.patientDb = services.patientDb;
    parts.dialogs = services.dialogs;
    parts.patientMirror = services.patientMirror;
    parts.fhir = services.fhir;
    parts.mounts = services.mounts;
    // One form run for every job, on this computer's printer commands, viewer and addresses.
    parts.makeRun = [settings = services.coreSettings, secrets = services.secrets, clock = services.clock,
                     interfaces = services.networkInterfaces, processes = services.processRunner,
                     urls = services.urls](FormsCatalog& catalog, tablet::TabletLink& tablets,
                                           const core::Logger& log) {
        // Each call builds a new FormRun. The lambda copied the single services it needs instead
        // of referring to the ModuleServices struct, so it can still be called after
        // requestPartsOf() has returned and that struct is gone.
        return FormJobs::through(std::make_shared<run::FormRun>(
            tablets, *settings, catalog.configStore(), secrets,
            borrowed<const platform::NetworkInterfaces>(interfaces), borrowed(processes), borrowed(urls),
            catalog.fileWorker(), clock, run::FormRunTimings{}, log));
    };
    return parts;
}

// The provider keeps a reference, not a snapshot: each call reads the settings as they are then,
// and settings must live as long as the provider does.
FormsCatalog::SettingsProvider VexoformsModule::settingsOf(const core::CoreSettingsController& settings) {
    return [&settings]() {
        return FormsCoreSettings::of(settings);
    };
}

QCoro::Task<> VexoformsModule::initialize() {
    QCoro::Task<> starting = m_controller.initialize();
    co_await std::move(starting);
}

core::AppModule::Screen VexoformsModule::createScreen(const core::AppContext& context, QWidget* parent) {
    auto* screen = new ui::FormsScreen(m_controller, *context.dialogs, parent);
    VexoformsController* controller = &m_controller;
    platform::ProcessRunner* processes = &m_processes;
    // The signal comes long after createScreen() has returned, so context is captured by value.
    // With screen as the receiver, the connection ends when the screen is destroyed.
    connect(screen, &ui::FormsScreen::settingsRequested, screen, [controller, context, processes, screen]() {
        auto* dialog =
            new ui::FormsSettingsDialog(*controller, context, *processes, controller->log(), screen);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModal(true);
        // Changed folders and templates show as soon as the dialog is closed.
        QObject::connect(dialog, &QDialog::finished, controller, [controller]() {
            // finished is emitted for accept and reject alike, so a cancelled dialog reloads too.
            // The controller is the receiver because the dialog deletes itself on closing.
            core::detach(controller->catalog().reloadConfigAndTemplates(), controller->log());
        });
        // "PDF & Formeln bearbeiten": the editor as a page of its own over the dialog; its save
        // stores only that form's object.
        QPointer<ui::FormsSettingsDialog> owner(dialog);
        connect(dialog, &ui::FormsSettingsDialog::templateEditorRequested, dialog,
                [controller, owner, dialogs = context.dialogs](const QString& key, const QString& pdfFile,
                                                               const PdfFormConfig& config) {
                    if (!owner)
                        return;
                    // key and config are references that hold only during the signal, while the
                    // editor saves later; the callback therefore owns a copy of key and gets the
                    // edited config by value.
                    auto save = [owner, key](PdfFormConfig edited) {
                        return saveEditedForm(owner, key, std::move(edited));
                    };
                    auto* editor =
                        new editor::PdfEditorUI(pdfFile, config, controller->catalog().fileWorker(), save,
                                                dialogs, controller->log(), owner);
                    // Without this flag a widget with a parent is drawn inside it; with it the
                    // editor is a window of its own.
                    editor->setWindowFlag(Qt::Window);
                    // Has to be set before show(), as Qt ignores a change of modality on a visible
                    // window.
                    editor->setWindowModality(Qt::WindowModal);
                    editor->setAttribute(Qt::WA_DeleteOnClose);
                    core::ui::shell::fitToScreen(editor, QSize(1200, 760));
                    editor->show();
                });
        dialog->open();
    });
    return {screen, nullptr};
}

bool VexoformsModule::isRequestActive() const {
    return m_controller.requests().isRequestActive();
}

core::RequestHandler* VexoformsModule::requestHandler() {
    return &m_controller.requests();
}
} // namespace vexo::forms
