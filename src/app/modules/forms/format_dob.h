#pragma once

#include <QString>

namespace vexo::forms {

// Brings a birth date in one of the usual spellings (ISO with or without time, day first with dots,
// slashes or dashes, eight digits either way round) to DD.MM.YYYY; anything else comes back trimmed.
QString formatDob(const QString& text);

} // namespace vexo::forms
