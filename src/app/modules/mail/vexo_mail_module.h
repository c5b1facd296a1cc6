#pragma once

#include "modules/mail/mail_folder_sync_part.h"

#include "core/app_module.h"

namespace vexo::mail {

class VexoMailController;

// The VexoMail module as the shell sees it.
class VexoMailModule final : public core::AppModule {
    Q_OBJECT
public:
    explicit VexoMailModule(VexoMailController& controller, QObject* parent = nullptr);

    QString key() const override { return QStringLiteral("email"); }
    QString title() const override { return QStringLiteral("VexoMail"); }
    int themeIndex() const override { return 1; }
    Screen createScreen(const core::AppContext& context, QWidget* parent) override;
    core::data::FolderSyncPart* folderSyncPart() override { return &m_folders; }

private:
    VexoMailController& m_controller;
    MailFolderSyncPart m_folders;
};

} // namespace vexo::mail
