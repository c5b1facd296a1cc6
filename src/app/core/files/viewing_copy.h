#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace vexo::platform {
class FileLayer;
}

namespace vexo::core::files {

// The name of a viewing copy: "<prefix><ms of now>_<name>", every character of the name other than a
// letter, digit, '.', '-' or '_' made '_', so any viewer and its command line take it as it is.
QString viewingCopyName(const QString& prefix, const QString& fileName, const QDateTime& now);

// Copies source into folder (made when missing) under viewingCopyName, so an outside viewer never holds
// or changes the original, and removes the copies of this prefix there that are an hour old or older by
// now. The copy's path, or nothing when it could not be made. Runs on the file worker.
std::optional<QString> makeViewingCopy(const platform::FileLayer& files, const QString& source,
                                       const QString& folder, const QString& prefix, const QDateTime& now);

} // namespace vexo::core::files
