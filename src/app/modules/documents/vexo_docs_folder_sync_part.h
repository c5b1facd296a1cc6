#pragma once

#include "core/data/folder_sync_part.h"

namespace vexo::documents {

class VexoDocsController;

// "doku" in the folder-structure document: the doctor, staff and practice-system folders.
class VexoDocsFolderSyncPart final : public core::data::FolderSyncPart {
public:
    explicit VexoDocsFolderSyncPart(VexoDocsController& controller)
        : m_controller(controller) {}

    QString section() const override { return QStringLiteral("doku"); }
    QCoro::Task<nlohmann::ordered_json> exportValues() const override;
    // An empty folder keeps the current one; nothing is saved when all three are empty.
    QCoro::Task<bool> apply(nlohmann::ordered_json values) override;

private:
    VexoDocsController& m_controller;
};

} // namespace vexo::documents
