#include "core/database/patient.h"

#include <QRegularExpression>

namespace vexo::core {

namespace {
QString textOf(const QVariantMap& row, const QString& key) {
    const QVariant value = row.value(key);
    return value.isNull() ? QString() : value.toString();
}
} // namespace

const QStringList& Patient::keys() {
    static const QStringList k{QStringLiteral("id"),  QStringLiteral("firstName"), QStringLiteral("lastName"),
                               QStringLiteral("dob"), QStringLiteral("phone"),     QStringLiteral("email")};
    return k;
}

Patient Patient::fromMap(const QVariantMap& row) {
    const QStringList& k = keys();
    return Patient{textOf(row, k[0]), textOf(row, k[1]), textOf(row, k[2]),
                   textOf(row, k[3]), textOf(row, k[4]), textOf(row, k[5])};
}

QVariantMap Patient::toMap() const {
    const QStringList& k = keys();
    return QVariantMap{{k[0], id},  {k[1], firstName}, {k[2], lastName},
                       {k[3], dob}, {k[4], phone},     {k[5], email}};
}

QString Patient::formatDob(const QString& dob) {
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
