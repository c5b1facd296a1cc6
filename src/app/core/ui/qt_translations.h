#pragma once

#include "core/logger.h"

namespace vexo::core::ui::shell {

// Loads Qt's own German texts (file and folder dialogs, standard buttons) once per process; without
// the translations package installed the dialogs stay English.
void installQtGermanTranslations(const Logger& log);

} // namespace vexo::core::ui::shell
