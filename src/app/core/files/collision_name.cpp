/*
 * Picks file names that do not meet an existing file and cuts names to a UTF-8 byte limit.
 * freeName and freeDownloadName each try the wanted name first, then count k upwards through their
 * own naming rule until a probe of the folder finds the candidate free. The probes look but create
 * nothing, so a name is free as of that look and is not reserved.
 */
#include "core/files/collision_name.h"

#include <algorithm>

#include <QDir>
#include <QRegularExpression>

#include "platform/file_layer.h"

namespace vexo::core::files {

QString collisionName(const QString& name, int k) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    static const QRegularExpression trailingNumber(QStringLiteral("_\\d+$"));
    // Brief_1_2.pdf with k = 5 becomes Brief_1_5.pdf: the pattern is tied to the end of the base,
    // so an earlier number stays.
    base.remove(trailingNumber);
    return base + QLatin1Char('_') + QString::number(k) + extension;
}

namespace {

// A leftover sidecar alone makes the name taken; otherwise a new file would pick up a sidecar that
// belongs to another one.
bool lies(const platform::FileLayer& files, const QString& folder, const QString& candidate,
          const QStringList& sidecarSuffixes) {
    if (files.stat(QDir(folder).filePath(candidate)).exists)
        return true;
    for (const QString& suffix : sidecarSuffixes)
        if (files.stat(QDir(folder).filePath(candidate + suffix)).exists)
            return true;
    return false;
}

// The longest start of text within maxBytes of UTF-8 that splits no character (nor a surrogate pair).
QString utf8Prefix(const QString& text, qsizetype maxBytes) {
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size();
        const qsizetype length = pair ? 2 : 1;
        const qsizetype size = text.mid(end, length).toUtf8().size();
        // Stops at the first character that does not fit, so the result stays a true prefix: "aä€"
        // with 4 bytes gives "aä" (1 + 2, and 3 more would be 6).
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += length;
    }
    return text.left(end);
}

// A dot at position 0 starts no extension: ".meta" is all base and would become ".meta_1".
qsizetype extensionStart(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name.size() : dot;
}

} // namespace

QString freeName(const platform::FileLayer& files, const QString& folder, const QString& name,
                 const QStringList& sidecarSuffixes) {
    QString candidate = name;
    for (int k = 1; lies(files, folder, candidate, sidecarSuffixes); ++k)
        candidate = collisionName(name, k);
    return candidate;
}

QString fitName(const QString& name, int maxBytes) {
    if (name.toUtf8().size() <= maxBytes)
        return name;
    const qsizetype dot = extensionStart(name);
    const QString extension = name.mid(dot);
    const qsizetype extensionBytes = extension.toUtf8().size();
    // Equality counts too, since it would leave no byte for the base.
    if (extensionBytes >= maxBytes)
        return utf8Prefix(name, maxBytes);
    return utf8Prefix(name.left(dot), maxBytes - extensionBytes) + extension;
}

QString downloadCollisionName(const QString& name, int k, int maxBytes) {
    const qsizetype dot = extensionStart(name);
    const QString extension = name.mid(dot);
    const QString suffix = QLatin1Char('_') + QString::number(k) + extension;
    // Befund.pdf with k = 12 and maxBytes = 10: "_12.pdf" takes 7 bytes, room is 3, the result is
    // Bef_12.pdf.
    const qsizetype room = maxBytes - suffix.toUtf8().size();
    if (room < 1) {
        // An extension that long is no extension worth keeping; the number must stay.
        const QString number = QLatin1Char('_') + QString::number(k);
        return utf8Prefix(name, maxBytes - number.size()) + number;
    }
    return utf8Prefix(name.left(dot), room) + suffix;
}

QString freeDownloadName(const platform::FileLayer& files, const QString& folder, const QString& name,
                         const QStringList& sidecarSuffixes, int maxBytes,
                         const std::function<bool(const QString&)>& taken, int* nextNumber) {
    const auto occupied = [&](const QString& candidate) {
        // taken is asked first, so a claimed name costs no look at the disk.
        return (taken && taken(candidate)) || lies(files, folder, candidate, sidecarSuffixes);
    };
    const QString plain = fitName(name, maxBytes);
    if (!occupied(plain))
        return plain;
    // Numbers start at 1, as the plain name stands for 0; a smaller stored value is raised.
    int k = nextNumber ? std::max(*nextNumber, 1) : 1;
    QString candidate = downloadCollisionName(name, k, maxBytes);
    while (occupied(candidate))
        candidate = downloadCollisionName(name, ++k, maxBytes);
    // Started at 4 with _4 occupied and _5 free, this leaves 6. When the plain name was free, the
    // counter is not touched.
    if (nextNumber)
        *nextNumber = k + 1;
    return candidate;
}

} // namespace vexo::core::files
