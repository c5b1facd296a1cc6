#include "modules/forms/run/form_run_files.h"

#include "platform/app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vexo::forms::run::form_run_files {

QByteArray readForm(const QString& path, qint64 maxBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw platform::StorageError(QStringLiteral("Das Formular %1 konnte nicht gelesen werden: %2")
                                         .arg(QDir::toNativeSeparators(path), file.errorString()));
    if (file.size() > maxBytes)
        throw platform::StorageError(
            QStringLiteral("Das Formular %1 ist zu groß (%2 MB, erlaubt sind %3 MB).")
                .arg(QDir::toNativeSeparators(path))
                .arg(file.size() / (1024 * 1024))
                .arg(maxBytes / (1024 * 1024)));
    // Read one byte past the limit: a file that grew since the size check is refused as well.
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        throw platform::StorageError(
            QStringLiteral("Das Formular %1 ist zu groß.").arg(QDir::toNativeSeparators(path)));
    return bytes;
}

void writeForm(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw platform::StorageError(QStringLiteral("Das Formular %1 konnte nicht geschrieben werden: %2")
                                         .arg(QDir::toNativeSeparators(path), file.errorString()));
}

bool publishCopy(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    const QString part =
        target.dir().filePath(QLatin1Char('.') + target.fileName() + QStringLiteral(".part"));
    QFile::remove(part);
    {
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
            file.close();
            QFile::remove(part);
            return false;
        }
    }
    QFile::remove(path);
    if (!QFile::rename(part, path)) {
        QFile::remove(part);
        return false;
    }
    return true;
}

bool removeIfExists(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

Look look(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    return {true, info.size(), info.lastModified()};
}

} // namespace vexo::forms::run::form_run_files
