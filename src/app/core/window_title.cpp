#include "core/window_title.h"

#include "modules/varodozed/varodozed_controller.h"

namespace vexo::core {

QString windowTitleFor(const std::optional<AppUser>& signedIn, const varodozed::VarodozedController* phone) {
    const QString name = signedIn ? signedIn->username : QString();
    if (phone && phone->hasUnreadAssigned(name))
        return QStringLiteral("(!) Vexooffice - Neue Anfrage");
    return QStringLiteral("Vexooffice");
}

} // namespace vexo::core
