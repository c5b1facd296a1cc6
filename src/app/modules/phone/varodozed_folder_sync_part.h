#pragma once

#include "core/data/folder_sync_part.h"

namespace vexo::phone {

class VarodozedController;

// "varodozed" in the folder-structure document: the input audio and output text folders.
class VarodozedFolderSyncPart final : public core::data::FolderSyncPart {
public:
    explicit VarodozedFolderSyncPart(VarodozedController& controller)
        : m_controller(controller) {}

    QString section() const override { return QStringLiteral("varodozed"); }
    QCoro::Task<nlohmann::ordered_json> exportValues() const override;
    // An empty folder keeps the current one; nothing is saved when both are empty.
    QCoro::Task<bool> apply(nlohmann::ordered_json values) override;

private:
    VarodozedController& m_controller;
};

} // namespace vexo::phone
