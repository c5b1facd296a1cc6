/*
 * Reads the mount table as text and picks out the SMB shares, giving mount point and source of
 * each. The file is read afresh on every call, so shares mounted or removed in between are
 * noticed.
 */
#include "core/gdt/proc_mount_table.h"

#include <QFile>

namespace vexo::gdt {

namespace {

// The kernel writes blank, tab, newline and backslash in mount fields as \ooo.
QString decodeMountField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // The bound lets an escape at the very end of the field through, where i + 3 is its last
        // digit. A backslash without three octal digits stays as it is.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (const char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    // Escapes are undone on bytes and UTF-8 is decoded last, so characters of several bytes stay
    // whole.
    return QString::fromUtf8(out);
}

} // namespace

ProcMountTable::ProcMountTable(QString mountInfoFile)
    : m_file(std::move(mountInfoFile)) {}

QList<MountEntry> ProcMountTable::networkShares() const {
    QFile file(m_file);
    // A table that cannot be opened counts as one without shares.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseMountInfo(file.readAll());
}

QList<MountEntry> ProcMountTable::parseMountInfo(const QByteArray& text) {
    QList<MountEntry> result;
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor root mount-point options [optional fields...] - fstype source super-options
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The number of optional fields varies, so type and source are found from the "-". Six
        // fixed fields stand before it, hence an index of at least 6.
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        if (separator < 6 || separator + 2 >= fields.size())
            continue;
        const QByteArray& fsType = fields.at(separator + 1);
        if (fsType != "cifs" && fsType != "smb3")
            continue;
        // Decoding has to follow the split: a blank in a mount point would otherwise look like the
        // end of a field.
        result.append({decodeMountField(fields.at(4)), decodeMountField(fields.at(separator + 2))});
    }
    return result;
}

} // namespace vexo::gdt
