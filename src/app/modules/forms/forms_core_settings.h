#pragma once

#include <QString>

namespace vexo::core {
class CoreSettingsController;
}

namespace vexo::forms {

// What the forms controller reads of the core settings; taken afresh at each use.
struct FormsCoreSettings {
    QString vexoformsConfigPath; // vexoforms_config_path
    QString customDbPath;        // custom_db_path
    QString gdtImportDir;        // gdt_import_dir
    QString gdtExportDir;        // gdt_export_dir
    int tabletCallbackPort = 0;  // tablet_callback_port; 0 (settings made by hand): no callback server

    // The current values of the core settings.
    static FormsCoreSettings of(const core::CoreSettingsController& settings);

    // The configured forms configuration folder: vexoforms_config_path, else custom_db_path (trimmed);
    // empty when neither is set.
    QString configFolder() const;

    bool operator==(const FormsCoreSettings&) const = default;
};

} // namespace vexo::forms
