#pragma once

#include "modules/mail/mail_folder_sync_part.h"

#include "core/app_module.h"

#include <memory>

namespace vexo::core {
class CoreSettingsController;
struct ModuleServices;
} // namespace vexo::core
namespace vexo::platform {
class CertificatePins;
class UrlLauncher;
} // namespace vexo::platform

namespace vexo::mail {

class MailDocumentHandOver;

class VexoMailController;

// The VexoMail module as the shell sees it.
class VexoMailModule final : public core::AppModule {
    Q_OBJECT
public:
    // The name the module's lines carry in the application log.
    static constexpr const char* kLogName = "VexoMail";

    // urls opens the screen's mailto: links.
    VexoMailModule(VexoMailController& controller, platform::UrlLauncher& urls, QObject* parent = nullptr);
    ~VexoMailModule() override;

    // The module and its controller, wired to the program's services: downloaded files go to the practice
    // system the way the organizer's documents do. A test may hand its own controller.
    static VexoMailModule* create(const core::ModuleServices& services,
                                  VexoMailController* controller = nullptr);
    QCoro::Task<> initialize() override;

    QString key() const override { return QStringLiteral("email"); }
    QString title() const override { return QStringLiteral("VexoMail"); }
    int themeIndex() const override { return 1; }
    Screen createScreen(const core::AppContext& context, QWidget* parent) override;
    core::data::FolderSyncPart* folderSyncPart() override { return &m_folders; }

private:
    VexoMailController& m_controller;
    platform::UrlLauncher& m_urls;
    core::CoreSettingsController* m_coreSettings = nullptr;
    std::unique_ptr<MailDocumentHandOver> m_handOver;
    std::unique_ptr<platform::CertificatePins> m_certificatePins;
    MailFolderSyncPart m_folders;
};

} // namespace vexo::mail
