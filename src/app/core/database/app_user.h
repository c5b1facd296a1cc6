#pragma once

#include <QString>
#include <QVariantMap>

namespace vexo::core {

// One member of staff who signs in. The id is the creation time in milliseconds as decimal text.
struct AppUser {
    QString id;
    QString username;
    bool hasPassword = false;
    QString passwordHash; // empty while the user has none (or only a legacy secure-store entry)

    // Throws platform::StorageError when hasPassword holds neither nothing nor an integer.
    static AppUser fromMap(const QVariantMap& row);
    QVariantMap toMap() const;

    bool operator==(const AppUser&) const = default;
};

} // namespace vexo::core
