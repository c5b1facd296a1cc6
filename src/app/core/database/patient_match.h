#pragma once

#include <QString>

namespace vexo::core::patient_match {

// The comparison form of a name: trimmed, lower case, ß/ä/ö/ü spelled out. Nothing else is folded.
QString normalizeName(const QString& name);

} // namespace vexo::core::patient_match
