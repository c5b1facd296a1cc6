#pragma once

#include <QString>
#include <QVariantMap>

namespace vexo::core {

// A column of a row read from SQLite as text: NULL (or a missing column) is the empty text.
inline QString rowText(const QVariantMap& row, const QString& key) {
    const QVariant value = row.value(key);
    return value.isNull() ? QString() : value.toString();
}

} // namespace vexo::core
