/*
 * Reads, writes, publishes and inspects form files through the given file layer, keeping no state
 * between calls. Reading and writing raise StorageError because a run cannot go on without the
 * form, while publishing and removing report failure as false and leave the decision to the
 * caller.
 */
#include "modules/forms/run/form_run_files.h"

#include "platform/app_error.h"
#include "platform/file_layer.h"

#include <QDir>
#include <QFileInfo>

namespace vexo::forms::run::form_run_files {

QByteArray readForm(const platform::FileLayer& files, const QString& path, qint64 maxBytes) {
    QString error;
    // One byte past the limit: a file that is larger, or grew since it was looked at, is refused.
    std::optional<QByteArray> bytes = files.read(path, &error, 0, maxBytes + 1);
    if (!bytes)
        throw platform::StorageError(QStringLiteral("Das Formular %1 konnte nicht gelesen werden: %2")
                                         .arg(QDir::toNativeSeparators(path), error));
    if (bytes->size() <= maxBytes)
        return *std::move(bytes);
    // The size is looked up again only for the message, since the read stopped one byte past the
    // limit. With a limit of 64 MB, a 70 MB file is reported as 70 of 64.
    const qint64 size = files.stat(path).size;
    if (size > maxBytes)
        throw platform::StorageError(
            QStringLiteral("Das Formular %1 ist zu groß (%2 MB, erlaubt sind %3 MB).")
                .arg(QDir::toNativeSeparators(path))
                .arg(size / (1024 * 1024))
                .arg(maxBytes / (1024 * 1024)));
    // Reached when the file shrank or vanished after the read, so that no fitting size can be
    // named.
    throw platform::StorageError(
        QStringLiteral("Das Formular %1 ist zu groß.").arg(QDir::toNativeSeparators(path)));
}

void writeForm(const platform::FileLayer& files, const QString& path, const QByteArray& bytes) {
    QString error;
    if (!files.writeAtomic(path, bytes, &error))
        throw platform::StorageError(QStringLiteral("Das Formular %1 konnte nicht geschrieben werden: %2")
                                         .arg(QDir::toNativeSeparators(path), error));
}

bool publishCopy(const platform::FileLayer& files, const QString& path, const QByteArray& bytes) {
    // Placed in the target's own folder so that the rename need not cross file systems: "form.pdf"
    // is written as ".form.pdf.part".
    const QString part = QFileInfo(path).dir().filePath(QLatin1Char('.') + QFileInfo(path).fileName() +
                                                        QStringLiteral(".part"));
    // A part file left by an interrupted attempt would otherwise stand in the way of createNew.
    removeIfExists(files, part);
    if (files.createNew(part, bytes) != platform::FileLayer::CreateResult::Created) {
        removeIfExists(files, part);
        return false;
    }
    // Clears the target for the rename. Its result is not needed, because the rename below decides
    // about success.
    removeIfExists(files, path);
    if (!files.rename(part, path)) {
        files.remove(part);
        return false;
    }
    return true;
}

bool removeIfExists(const platform::FileLayer& files, const QString& path) {
    const platform::FileStat stat = files.stat(path);
    // A link whose target is gone does not exist as a file but still occupies the name, so it is
    // removed too.
    if (!stat.exists && !stat.isSymLink)
        return true;
    return files.remove(path);
}

Look look(const platform::FileLayer& files, const QString& path) {
    const platform::FileStat stat = files.stat(path);
    // A folder at the path counts as absent, like a missing file.
    if (!stat.isFile)
        return {};
    return {true, stat.size, stat.lastModified};
}

} // namespace vexo::forms::run::form_run_files
