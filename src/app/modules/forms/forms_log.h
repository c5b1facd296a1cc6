#pragma once

#include <QStringList>

#include "core/logger.h"

namespace vexo::forms {

// A failure's text with the file system's reason after it, when it gave one.
inline QString withReason(const QString& text, const QString& reason) {
    return reason.isEmpty() ? text : text + QLatin1Char(' ') + reason;
}

// Writes what a look at the module's files noted, one line each.
inline void logNotes(const core::Logger& log, const QStringList& notes) {
    for (const QString& note : notes)
        log.note(note);
}

} // namespace vexo::forms
