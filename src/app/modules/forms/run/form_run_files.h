#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace vexo::platform {
class FileLayer;
}

namespace vexo::forms::run {

// Blocking file steps of a form run; each is called on the run's file worker with its layer.
namespace form_run_files {

// The whole file when it is at most maxBytes long; raises StorageError (German text) when it is
// missing, unreadable or larger.
QByteArray readForm(const platform::FileLayer& files, const QString& path, qint64 maxBytes);
// Replaces the file's content atomically and flushed; raises StorageError when that fails.
void writeForm(const platform::FileLayer& files, const QString& path, const QByteArray& bytes);
// Writes a new file under a hidden ".<name>.part" beside it and renames it into place, so that a
// party watching the folder never takes a half-written file. False when any step fails.
bool publishCopy(const platform::FileLayer& files, const QString& path, const QByteArray& bytes);
// True when nothing is at the path afterwards.
bool removeIfExists(const platform::FileLayer& files, const QString& path);

// Size and modification time of a file at one look; an absent file has exists false.
struct Look {
    bool exists = false;
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const Look&) const = default;
};
Look look(const platform::FileLayer& files, const QString& path);

} // namespace form_run_files
} // namespace vexo::forms::run
