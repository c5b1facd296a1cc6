/*
 * Puts a time-stamped copy of a file into a folder and clears older copies from it in the same
 * call. There is no timer behind this: old copies go only after a new one has been made, judged by
 * their file times.
 */
#include "core/files/viewing_copy.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/file_layer.h"

namespace vexo::core::files {

namespace {

// Long enough for any viewer to have read its copy.
constexpr qint64 kKeepSecs = 3600;

} // namespace

QString viewingCopyName(const QString& prefix, const QString& fileName, const QDateTime& now) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9.\\-_]"));
    // With prefix "view_" and 1700000000000 ms, "Befund März.pdf" becomes
    // "view_1700000000000_Befund_M_rz.pdf". The prefix itself is not filtered.
    return prefix + QString::number(now.toMSecsSinceEpoch()) + QLatin1Char('_') +
           QString(fileName).replace(unsafe, QStringLiteral("_"));
}

std::optional<QString> makeViewingCopy(const platform::FileLayer& files, const QString& source,
                                       const QString& folder, const QString& prefix, const QDateTime& now) {
    const QString copy = QDir(folder).filePath(viewingCopyName(prefix, QFileInfo(source).fileName(), now));
    if (!files.makePath(folder) || !files.copy(source, copy))
        return std::nullopt;
    // A folder that cannot be listed counts as empty, so the copy just made is still returned.
    for (const QString& name : files.listFiles(folder).value_or(QStringList())) {
        const QString path = QDir(folder).filePath(name);
        // A copy whose time can't be read is left alone.
        if (path != copy && name.startsWith(prefix) && files.stat(path).lastModified.secsTo(now) >= kKeepSecs)
            files.remove(path);
    }
    return copy;
}

} // namespace vexo::core::files
