#include "platform/owner_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vexo::platform {

bool isDirectlyIn(const QString& path, const QString& folder) {
    return QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(QDir(folder).absolutePath());
}

void keepToOwner(const QString& path) {
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    if (!file.exists()) {
        // Created exclusively; a file another process made meanwhile is only narrowed below.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.setPermissions(ownerOnly);
            file.close();
            return;
        }
    }
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions current = file.permissions();
    if (current & others)
        file.setPermissions(current & ~others);
}

} // namespace vexo::platform
