/*
 * Writes a detached task's failure text to the given log as an error.
 */
#include "core/detach.h"

namespace vexo::core::detail {

void logDetachedFailure(const Logger& log, const QString& text) {
    log.error(QStringLiteral("Hintergrundaufgabe fehlgeschlagen: ") + text);
}

} // namespace vexo::core::detail
