#pragma once

#include <QString>

namespace vexo::core::utils {

// "1 Datei", "0 Dateien", "3 Dateien": a count with the noun in the number it needs.
QString counted(qsizetype n, const QString& singular, const QString& plural);

} // namespace vexo::core::utils
