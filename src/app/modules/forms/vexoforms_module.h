#pragma once

#include "core/app_module.h"
#include "modules/forms/forms_catalog.h"
#include "modules/forms/forms_folder_sync_part.h"
#include "modules/forms/vexoforms_controller.h"

namespace vexo::core {
class CoreSettingsController;
struct ModuleServices;
} // namespace vexo::core
namespace vexo::platform {
class ProcessRunner;
}

namespace vexo::forms {

// The Vexoforms module as the shell sees it.
class VexoformsModule final : public core::AppModule {
    Q_OBJECT
public:
    // processes: where the settings dialog asks for the printer list.
    VexoformsModule(VexoformsController& controller, platform::ProcessRunner& processes,
                    QObject* parent = nullptr);

    // The module and its controller, wired to the program's services; a test may hand its own controller.
    static VexoformsModule* create(const core::ModuleServices& services,
                                   VexoformsController* controller = nullptr);
    // What the requests and form jobs of a controller take from the program's services.
    static VexoformsController::RequestParts requestPartsOf(const core::ModuleServices& services);
    // What the controller reads of the core settings, each time it needs them.
    static FormsCatalog::SettingsProvider settingsOf(const core::CoreSettingsController& settings);
    QCoro::Task<> initialize() override;

    QString key() const override { return QStringLiteral("vexoforms"); }
    QString title() const override { return QStringLiteral("Vexoforms"); }
    int themeIndex() const override { return 3; }
    Screen createScreen(const core::AppContext& context, QWidget* parent) override;
    bool isRequestActive() const override;
    core::RequestHandler* requestHandler() override;
    core::data::FolderSyncPart* folderSyncPart() override { return &m_folders; }

private:
    VexoformsController& m_controller;
    platform::ProcessRunner& m_processes;
    FormsFolderSyncPart m_folders;
};

} // namespace vexo::forms
