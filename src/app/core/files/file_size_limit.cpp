#include "core/files/file_size_limit.h"

#include <algorithm>

#include "platform/file_layer.h"

namespace vexo::core::files {

std::optional<QByteArray> FileSizeLimit::read(const platform::FileLayer& files, const QString& path,
                                              qint64 limit, QList<OversizeFile>* oversize, QString* error) {
    const platform::FileStat stat = files.stat(path);
    const auto tooLarge = [&](qint64 size) -> std::optional<QByteArray> {
        if (oversize)
            oversize->append({path, size, stat.lastModified, limit});
        if (error)
            *error = QStringLiteral("Datei zu groß");
        return std::nullopt;
    };
    if (stat.exists && !stat.isFile) {
        if (oversize)
            oversize->append({path, stat.size, stat.lastModified, limit, true});
        if (error)
            *error = platform::FileLayer::kNotRegular;
        return std::nullopt;
    }
    if (stat.size > limit)
        return tooLarge(stat.size);
    // One byte more than allowed tells a file that grew since the look at it.
    std::optional<QByteArray> bytes = files.read(path, error, 0, limit + 1);
    if (bytes && bytes->size() > limit)
        return tooLarge(std::max(stat.size, qint64(bytes->size())));
    return bytes;
}

} // namespace vexo::core::files
