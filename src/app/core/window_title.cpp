/*
 * Asks the modules in list order and stops at the first that needs attention.
 */
#include "core/window_title.h"

#include "core/app_module.h"

namespace vexo::core {

QString windowTitleFor(const std::optional<AppUser>& signedIn, const QList<AppModule*>& modules) {
    // With nobody signed in, modules are asked with an empty name.
    const QString name = signedIn ? signedIn->username : QString();
    for (const AppModule* module : modules) {
        if (module->needsAttention(name))
            return QStringLiteral("(!) Vexooffice - Neue Anfrage");
    }
    return QStringLiteral("Vexooffice");
}

} // namespace vexo::core
