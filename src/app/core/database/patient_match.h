#pragma once

#include <QString>

namespace vexo::core::patient_match {

// The comparison form of a name: trimmed, lower case, ß/ä/ö/ü spelled out. Nothing else is folded.
QString normalizeName(const QString& name);
// The comparison form of a birth date: a date written DD.MM.YYYY (also D.M.YYYY) or YYYY-MM-DD as
// YYYY-MM-DD, any other text trimmed. A document's birth date comes from its file name in the German
// form while the practice system stores the ISO form: both name the same day.
QString comparableDob(const QString& dob);

} // namespace vexo::core::patient_match
