/*
 * Maps a switch word to its settings flag by exact, case-sensitive comparison; a new module that
 * can be hidden needs its own branch here.
 */
#include "core/module_visibility.h"

#include "core/core_settings_controller.h"

namespace vexo::core {

bool isModuleShown(const CoreSettingsController& s, const QString& key) {
    if (key == QLatin1String("varodozed"))
        return s.show_varodozed;
    if (key == QLatin1String("email"))
        return s.show_email;
    if (key == QLatin1String("doku"))
        return s.show_doku;
    if (key == QLatin1String("vexoforms"))
        return s.show_vexoforms;
    return true;
}

} // namespace vexo::core
