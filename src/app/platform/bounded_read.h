#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace vexo::platform {

class FileLayer;

// What reading a file of bounded size found.
struct BoundedRead {
    std::optional<QByteArray> bytes; // none: missing, unreadable, larger than the limit or no regular file
    bool tooLarge = false;           // larger than the limit; size says how large it was found
    bool notRegular = false;         // a FIFO, device or folder: never read, it could hold the reader
    qint64 size = 0;
    QDateTime modified;
};

// The whole file when it is a regular file of at most limit bytes, read through the file layer (call
// on the file worker). One byte more than allowed is asked for, so a file that grew since the look at
// it is refused as well. Without bytes, error (when given) says why.
BoundedRead readBounded(const FileLayer& files, const QString& path, qint64 limit, QString* error = nullptr);

} // namespace vexo::platform
