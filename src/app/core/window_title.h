#pragma once

#include <optional>

#include <QString>

#include "core/database/app_user.h"

namespace vexo::varodozed {
class VarodozedController;
}

namespace vexo::core {

// "(!) Vexooffice - Neue Anfrage" while the signed-in user has unread phone requests assigned,
// else "Vexooffice".
QString windowTitleFor(const std::optional<AppUser>& signedIn, const varodozed::VarodozedController* phone);

} // namespace vexo::core
