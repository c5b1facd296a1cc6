/*
 * Finds a module's switch by its word and picks the folder for a kind of data, working on the
 * values alone without touching the disk.
 */
#include "core/core_settings.h"

namespace vexo::core {

bool* CoreSettings::moduleSwitch(const QString& key) {
    if (key == QLatin1String("varodozed"))
        return &show_varodozed;
    if (key == QLatin1String("email"))
        return &show_email;
    if (key == QLatin1String("doku"))
        return &show_doku;
    if (key == QLatin1String("vexoforms"))
        return &show_vexoforms;
    return nullptr;
}

bool CoreSettings::isModuleShown(const QString& key) const {
    // The cast lets this const method share the lookup; the pointer is only read.
    const bool* shown = const_cast<CoreSettings*>(this)->moduleSwitch(key);
    return !shown || *shown;
}

QString CoreSettings::folderOf(const QString& own, const QString& shared, const QString& fallback) {
    if (!own.isEmpty())
        return own;
    if (!shared.isEmpty())
        return shared;
    return fallback;
}

} // namespace vexo::core
