#pragma once

#include "modules/phone/varodozed_folder_sync_part.h"

#include "core/app_module.h"

namespace vexo::phone {

class VarodozedController;

// The Varodozed module as the shell sees it.
class VarodozedModule final : public core::AppModule {
    Q_OBJECT
public:
    explicit VarodozedModule(VarodozedController& controller, QObject* parent = nullptr);

    QString key() const override { return QStringLiteral("varodozed"); }
    QString title() const override { return QStringLiteral("Varodozed"); }
    int themeIndex() const override { return 0; }
    Screen createScreen(const core::AppContext& context, QWidget* parent) override;
    core::data::FolderSyncPart* folderSyncPart() override { return &m_folders; }
    bool needsAttention(const QString& username) const override;

private:
    VarodozedController& m_controller;
    VarodozedFolderSyncPart m_folders;
};

} // namespace vexo::phone
