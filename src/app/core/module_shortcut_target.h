#pragma once

namespace vexo::core {

// What the keyboard shortcuts reach of the document organizer and mail screens.
class ModuleShortcutTarget {
public:
    virtual ~ModuleShortcutTarget() = default;
    virtual void triggerGdtExport() = 0;
    virtual void triggerFhirExport() = 0;
    // Only the organizer moves between its two inboxes.
    virtual void triggerMove() {}
};

} // namespace vexo::core
