#pragma once

#include "core/gdt/mount_table.h"

namespace vexo::forms {

// A system without network shares: form runs never wait for a mount.
class NoMounts final : public gdt::MountTable {
public:
    QList<gdt::MountEntry> networkShares() const override { return {}; }
};

} // namespace vexo::forms
