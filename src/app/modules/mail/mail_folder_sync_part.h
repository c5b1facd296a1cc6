#pragma once

#include "core/data/folder_sync_part.h"

namespace vexo::mail {

class VexoMailController;

// "email" in the folder-structure document: the inbox and archive folder, exported from the first
// mailbox of the first account and given to every mailbox of every account.
class MailFolderSyncPart final : public core::data::FolderSyncPart {
public:
    explicit MailFolderSyncPart(VexoMailController& controller)
        : m_controller(controller) {}

    QString section() const override { return QStringLiteral("email"); }
    QCoro::Task<nlohmann::ordered_json> exportValues() const override;
    // Applied (true) as soon as one of the two is given, also without any account.
    QCoro::Task<bool> apply(nlohmann::ordered_json values) override;

private:
    VexoMailController& m_controller;
};

} // namespace vexo::mail
