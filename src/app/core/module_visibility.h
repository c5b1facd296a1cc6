#pragma once

#include <QString>

namespace vexo::core {

class CoreSettingsController;

// Whether the core settings show the module with this switch word; an unknown word is always shown.
bool isModuleShown(const CoreSettingsController& settings, const QString& key);

} // namespace vexo::core
