#pragma once

#include "core/data/folder_sync_part.h"
#include "core/logger.h"

namespace vexo::forms {

class FormsCatalog;

// "vexoforms" in the folder-structure document: the templates and transfer folders of config.json.
class FormsFolderSyncPart final : public core::data::FolderSyncPart {
public:
    // Its lines are the folder-structure sync's, written under the program's own name.
    FormsFolderSyncPart(FormsCatalog& catalog, core::Logger log)
        : m_catalog(catalog)
        , m_log(std::move(log)) {}

    QString section() const override { return QStringLiteral("vexoforms"); }
    QCoro::Task<nlohmann::ordered_json> exportValues() const override;
    // The folder config.json lies in must take the new file.
    QCoro::Task<> check(nlohmann::ordered_json values) override;
    // A non-empty value replaces its key, all other keys of config.json stay; a file that cannot be
    // read is left as it is. The templates are read again at once.
    QCoro::Task<bool> apply(nlohmann::ordered_json values) override;

private:
    FormsCatalog& m_catalog;
    const core::Logger m_log;
};

} // namespace vexo::forms
