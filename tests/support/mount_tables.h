#pragma once

#include <QList>

#include <utility>

#include "core/gdt/mount_table.h"

namespace vexo::test {

// A computer without network shares: every path is handed over as it is, and no run waits for a mount.
class NoMounts final : public gdt::MountTable {
public:
    QList<gdt::MountEntry> networkShares() const override { return {}; }
};

// A computer with the given shares mounted.
class ListedMounts final : public gdt::MountTable {
public:
    explicit ListedMounts(QList<gdt::MountEntry> shares)
        : m_shares(std::move(shares)) {}
    QList<gdt::MountEntry> networkShares() const override { return m_shares; }

private:
    QList<gdt::MountEntry> m_shares;
};

} // namespace vexo::test
