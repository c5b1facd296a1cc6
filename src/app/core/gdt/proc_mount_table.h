#pragma once

#include <QByteArray>
#include <QString>

#include "core/gdt/mount_table.h"

namespace vexo::gdt {

// The SMB shares of the Linux mount table (/proc/self/mountinfo).
class ProcMountTable final : public MountTable {
public:
    explicit ProcMountTable(QString mountInfoFile = QStringLiteral("/proc/self/mountinfo"));
    QList<MountEntry> networkShares() const override;

    // The cifs/smb3 entries of a mountinfo text, with the kernel's octal escapes (\040 for a blank)
    // decoded; malformed lines are skipped.
    static QList<MountEntry> parseMountInfo(const QByteArray& text);

private:
    QString m_file;
};

} // namespace vexo::gdt
