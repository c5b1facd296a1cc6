#include "core/files/collision_name.h"

#include <QDir>
#include <QRegularExpression>

#include "platform/file_layer.h"

namespace vexo::core::files {

QString collisionName(const QString& name, int k) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    static const QRegularExpression trailingNumber(QStringLiteral("_\\d+$"));
    base.remove(trailingNumber);
    return base + QLatin1Char('_') + QString::number(k) + extension;
}

QString freeName(const platform::FileLayer& files, const QString& folder, const QString& name) {
    const QDir dir(folder);
    QString candidate = name;
    for (int k = 1; files.stat(dir.filePath(candidate)).exists; ++k)
        candidate = collisionName(name, k);
    return candidate;
}

} // namespace vexo::core::files
