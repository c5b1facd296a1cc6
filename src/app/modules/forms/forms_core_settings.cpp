/*
 * Copies the core settings the forms need into a plain value, which can be kept and compared
 * without the controller, and derives the configuration folder from it.
 */
#include "modules/forms/forms_core_settings.h"

#include "core/core_settings.h"
#include "core/core_settings_controller.h"

namespace vexo::forms {

FormsCoreSettings FormsCoreSettings::of(const core::CoreSettingsController& settings) {
    FormsCoreSettings values;
    values.vexoformsConfigPath = settings.values().vexoforms_config_path;
    values.customDbPath = settings.values().custom_db_path;
    values.gdtImportDir = settings.values().gdt_import_dir;
    values.gdtExportDir = settings.values().gdt_export_dir;
    values.tabletCallbackPort = settings.values().tablet_callback_port;
    return values;
}

// Trimmed before the choice, so a path of blanks alone counts as not set.
QString FormsCoreSettings::configFolder() const {
    return core::CoreSettings::folderOf(vexoformsConfigPath.trimmed(), customDbPath.trimmed());
}

} // namespace vexo::forms
