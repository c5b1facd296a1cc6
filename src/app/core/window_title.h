#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/database/app_user.h"

namespace vexo::core {

class AppModule;

// "(!) Vexooffice - Neue Anfrage" while a module has something waiting for the signed-in user,
// else "Vexooffice".
QString windowTitleFor(const std::optional<AppUser>& signedIn, const QList<AppModule*>& modules);

} // namespace vexo::core
