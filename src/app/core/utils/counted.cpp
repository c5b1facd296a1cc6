/*
 * Puts a count before its noun, written without the locale's digit grouping.
 */
#include "core/utils/counted.h"

namespace vexo::core::utils {

QString counted(qsizetype n, const QString& singular, const QString& plural) {
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? singular : plural);
}

} // namespace vexo::core::utils
