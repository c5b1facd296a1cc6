#include "core/database/patient_match.h"

#include <algorithm>

namespace vexo::core::patient_match {

QString normalizeName(const QString& name) {
    QString n = name.trimmed().toLower();
    // Replaced one character at a time: each stands for an ASCII pair, so the order does not matter.
    const bool folds = std::any_of(n.cbegin(), n.cend(),
                                   [](QChar c) { return c == u'ß' || c == u'ä' || c == u'ö' || c == u'ü'; });
    if (folds) {
        n.replace(QChar(u'ß'), QLatin1String("ss"));
        n.replace(QChar(u'ä'), QLatin1String("ae"));
        n.replace(QChar(u'ö'), QLatin1String("oe"));
        n.replace(QChar(u'ü'), QLatin1String("ue"));
    }
    return n;
}

} // namespace vexo::core::patient_match
