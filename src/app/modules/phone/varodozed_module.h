#pragma once

#include "modules/phone/varodozed_folder_sync_part.h"

#include "core/app_module.h"

namespace vexo::core {
class CoreSettingsController;
class PatientDbController;
struct ModuleServices;
} // namespace vexo::core
namespace vexo::platform {
class UrlLauncher;
}

namespace vexo::phone {

class VarodozedController;

// The Varodozed module as the shell sees it.
class VarodozedModule final : public core::AppModule {
    Q_OBJECT
public:
    // urls opens the screen's "tel:" links.
    VarodozedModule(VarodozedController& controller, platform::UrlLauncher& urls, QObject* parent = nullptr);

    // The module and its controller, wired to the program's services; a test may hand its own controller.
    static VarodozedModule* create(const core::ModuleServices& services,
                                   VarodozedController* controller = nullptr);
    QCoro::Task<> initialize() override;

    QString key() const override { return QStringLiteral("varodozed"); }
    QString title() const override { return QStringLiteral("Varodozed"); }
    int themeIndex() const override { return 0; }
    Screen createScreen(const core::AppContext& context, QWidget* parent) override;
    core::data::FolderSyncPart* folderSyncPart() override { return &m_folders; }
    bool needsAttention(const QString& username) const override;

private:
    VarodozedController& m_controller;
    platform::UrlLauncher& m_urls;
    core::PatientDbController* m_patientDb = nullptr;
    core::CoreSettingsController* m_coreSettings = nullptr;
    VarodozedFolderSyncPart m_folders;
};

} // namespace vexo::phone
