/*
 * Maps patients to and from table rows by a shared key list and formats birth dates for display.
 */
#include "core/database/patient.h"
#include "core/database/row_text.h"

#include <QRegularExpression>

namespace vexo::core {

const QStringList& Patient::keys() {
    static const QStringList k{QStringLiteral("id"),  QStringLiteral("firstName"), QStringLiteral("lastName"),
                               QStringLiteral("dob"), QStringLiteral("phone"),     QStringLiteral("email")};
    return k;
}

Patient Patient::fromMap(const QVariantMap& row) {
    // Patient is filled by position, so the order of keys() must match the order of the struct's
    // members; toMap relies on the same indexes.
    const QStringList& k = keys();
    return Patient{rowText(row, k[0]), rowText(row, k[1]), rowText(row, k[2]),
                   rowText(row, k[3]), rowText(row, k[4]), rowText(row, k[5])};
}

QVariantMap Patient::toMap() const {
    const QStringList& k = keys();
    return QVariantMap{{k[0], id},  {k[1], firstName}, {k[2], lastName},
                       {k[3], dob}, {k[4], phone},     {k[5], email}};
}

QString Patient::formatDob(const QString& dob) {
    // "1980-03-07T10:15" captures 1980, 03 and 07 and becomes 07.03.1980; "7.3.1980" does not
    // match and comes back as it is. The dot option lets the part after the date contain line
    // breaks.
    static const QRegularExpression iso(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[T ].*)?$"),
                                        QRegularExpression::DotMatchesEverythingOption);
    const QString trimmed = dob.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("-");
    const QRegularExpressionMatch m = iso.match(trimmed);
    if (!m.hasMatch())
        return trimmed;
    return m.captured(3) + QLatin1Char('.') + m.captured(2) + QLatin1Char('.') + m.captured(1);
}

} // namespace vexo::core
