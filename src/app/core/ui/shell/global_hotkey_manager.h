#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "core/logger.h"

namespace vexo::core {
class CoreSettingsController;
} // namespace vexo::core

namespace vexo::core::ui::shell {

// Watches every key press of the window that holds the wrapped screen and fires the GDT export,
// FHIR export or move action when it matches hotkey_gdt, hotkey_fhir or hotkey_move_vexodocs
// (case-insensitive; the first match in that order wins). It stays quiet while a modal dialog is
// up or a recorder field is recording, so shortcuts can be re-recorded and typing in dialogs is
// never swallowed. A matching key is taken before the window's own shortcuts (module switching), so a
// shortcut the practice chose always does what it chose.
class GlobalHotkeyManager : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    GlobalHotkeyManager(QWidget* screen, CoreSettingsController& settings, Action gdtExport,
                        Action fhirExport, Action moveVexoDocs, Logger log);
    ~GlobalHotkeyManager() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The action the key press fires, or null: not this window, a repeat, a modifier alone, a modal
    // dialog or a recording field, or no setting that matches.
    const Action* matchingAction(QWidget* receiver, QEvent* event) const;

    const Logger m_log;
    QPointer<QWidget> m_screen;
    CoreSettingsController& m_settings;
    Action m_gdtExport;
    Action m_fhirExport;
    Action m_moveVexoDocs;
};

} // namespace vexo::core::ui::shell
