#include "core/detach.h"

#include "core/app_logger.h"

namespace vexo::core::detail {

void logDetachedFailure(const QString& module, const QString& text) {
    AppLogger::log(module, QStringLiteral("Hintergrundaufgabe fehlgeschlagen: ") + text,
                   QStringLiteral("ERROR"));
}

} // namespace vexo::core::detail
