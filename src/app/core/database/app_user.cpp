/*
 * Converts a staff user between AppUser and a row of column values; the password flag travels as
 * the integer 0 or 1.
 */
#include "core/database/app_user.h"
#include "core/database/row_text.h"

#include "platform/app_error.h"

namespace vexo::core {

AppUser AppUser::fromMap(const QVariantMap& row) {
    AppUser user;
    user.id = rowText(row, QStringLiteral("id"));
    user.username = rowText(row, QStringLiteral("username"));
    const QVariant flag = row.value(QStringLiteral("hasPassword"));
    // A missing or NULL flag keeps the default false. Of the integers only 1 counts as true, so 0
    // and 2 both give false, while a text or a floating-point value throws rather than being
    // converted.
    if (!flag.isNull()) {
        switch (flag.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            user.hasPassword = flag.toLongLong() == 1;
            break;
        default:
            throw platform::StorageError(QStringLiteral("Benutzer-Datenbank: hasPassword ist keine Zahl."));
        }
    }
    user.passwordHash = rowText(row, QStringLiteral("passwordHash"));
    return user;
}

QVariantMap AppUser::toMap() const {
    return QVariantMap{{QStringLiteral("id"), id},
                       {QStringLiteral("username"), username},
                       {QStringLiteral("hasPassword"), hasPassword ? 1 : 0},
                       {QStringLiteral("passwordHash"), passwordHash}};
}

} // namespace vexo::core
