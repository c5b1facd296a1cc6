#pragma once

#include <QList>
#include <QString>

namespace vexo::gdt {

// One mounted network share: where it is mounted and what the mount table names as its source
// (for instance "//server/share").
struct MountEntry {
    QString mountPoint;
    QString source;
};

// The network shares mounted right now; the GDT path translation asks it on every call.
class MountTable {
public:
    virtual ~MountTable() = default;
    virtual QList<MountEntry> networkShares() const = 0;
};

} // namespace vexo::gdt
