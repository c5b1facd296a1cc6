#pragma once

#include "modules/documents/vexo_docs_folder_sync_part.h"

#include "core/app_module.h"

namespace vexo::core {
struct ModuleServices;
} // namespace vexo::core

namespace vexo::documents {

class VexoDocsController;

// The VexoDocs module as the shell sees it.
class VexoDocsModule final : public core::AppModule {
    Q_OBJECT
public:
    explicit VexoDocsModule(VexoDocsController& controller, QObject* parent = nullptr);

    // The module and its controller, made from the program's services; a test may hand its own controller.
    static VexoDocsModule* create(const core::ModuleServices& services,
                                  VexoDocsController* controller = nullptr);
    QCoro::Task<> initialize() override;

    QString key() const override { return QStringLiteral("doku"); }
    QString title() const override { return QStringLiteral("VexoDocs"); }
    int themeIndex() const override { return 2; }
    Screen createScreen(const core::AppContext& context, QWidget* parent) override;
    core::data::FolderSyncPart* folderSyncPart() override { return &m_folders; }

private:
    VexoDocsController& m_controller;
    VexoDocsFolderSyncPart m_folders;
};

} // namespace vexo::documents
