/*
 * Puts files into place through a uniquely named sibling, and searches a folder and its parents
 * for a CMake cache.
 */
#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace vexo::platform {

QString temporarySibling(const QString& target) {
    return target + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp");
}

bool copyFileIntoPlace(const QString& from, const QString& to) {
    const QString temp = temporarySibling(to);
    // QFile::rename never overwrites, so an existing target also fails here and only the temporary
    // copy is deleted.
    if (QFile::copy(from, temp) && QFile::rename(temp, to))
        return true;
    QFile::remove(temp);
    return false;
}

bool isBuildTreeRun(const QString& executableDir) {
    QDir dir(executableDir);
    while (true) {
        if (dir.exists(QStringLiteral("CMakeCache.txt")))
            return true;
        if (!dir.cdUp())
            return false;
    }
}

} // namespace vexo::platform
