#pragma once

#include <QString>

namespace vexo::core::files {

// A file name made from outside input (sidecar values, titles, typed names): path separators, NUL and
// control characters are dropped, leading dots and blanks at the ends trimmed; what is left empty becomes
// the fallback. The result is one plain name, so joined to a folder it stays inside that folder.
QString safeName(const QString& name, const QString& fallback = QStringLiteral("Dokument"));

// The path of safeName(name) inside folder.
QString pathInside(const QString& folder, const QString& name);

} // namespace vexo::core::files
