#pragma once

#include <QString>

namespace vexo::forms {

// What the forms controller reads of the core settings.
struct FormsCoreSettings {
    QString vexoformsConfigPath; // vexoforms_config_path
    QString customDbPath;        // custom_db_path
    QString gdtImportDir;        // gdt_import_dir
    QString gdtExportDir;        // gdt_export_dir
};

} // namespace vexo::forms
