/*
 * Judges a file by its stat first and then by the bytes that really arrived, so both a large file
 * and one that grew in between are refused.
 */
#include "platform/bounded_read.h"

#include <algorithm>

#include "platform/file_layer.h"

namespace vexo::platform {

BoundedRead readBounded(const FileLayer& files, const QString& path, qint64 limit, QString* error) {
    const FileStat stat = files.stat(path);
    BoundedRead read;
    read.size = stat.size;
    read.modified = stat.lastModified;
    if (stat.exists && !stat.isFile) {
        read.notRegular = true;
        if (error)
            *error = FileLayer::kNotRegular;
        return read;
    }
    const auto tooLarge = [&read, error](qint64 size) {
        read.tooLarge = true;
        read.size = size;
        // Drops the partial content, so tooLarge never comes with bytes.
        read.bytes.reset();
        if (error)
            *error = QStringLiteral("Datei zu groß");
        return read;
    };
    if (stat.size > limit)
        return tooLarge(stat.size);
    read.bytes = files.read(path, error, 0, limit + 1);
    // With limit 100 and a stat of 80, 101 bytes read give size 101, a lower bound.
    if (read.bytes && read.bytes->size() > limit)
        return tooLarge(std::max(stat.size, qint64(read.bytes->size())));
    return read;
}

} // namespace vexo::platform
