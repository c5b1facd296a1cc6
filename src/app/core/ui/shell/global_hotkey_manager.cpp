/*
 * Turns key presses in one window into the configured export and move actions. An event filter on
 * the application sees the events before the widgets do, and matchingAction decides whether a key
 * counts. Qt first sends a ShortcutOverride, which is claimed without running anything; the
 * KeyPress that follows runs the action. The settings are read at each key, so a changed shortcut
 * works at once.
 */
#include "core/ui/shell/global_hotkey_manager.h"

#include <QApplication>
#include <QKeyEvent>

#include "core/core_settings_controller.h"
#include "core/ui/settings/hotkey_recorder_field.h"
#include "core/utils/shortcut_text.h"
#include "platform/app_error.h"

namespace vexo::core::ui::shell {

GlobalHotkeyManager::GlobalHotkeyManager(QWidget* screen, CoreSettingsController& settings, Action gdtExport,
                                         Action fhirExport, Action moveVexoDocs, Logger log)
    : QObject(screen)
    , m_log(std::move(log))
    , m_screen(screen)
    , m_settings(settings)
    , m_gdtExport(std::move(gdtExport))
    , m_fhirExport(std::move(fhirExport))
    , m_moveVexoDocs(std::move(moveVexoDocs)) {
    qApp->installEventFilter(this);
}

GlobalHotkeyManager::~GlobalHotkeyManager() {
    qApp->removeEventFilter(this);
}

bool GlobalHotkeyManager::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Key events also pass through the window object; leaving out what isn't a widget keeps one
    // press from firing twice.
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType())
        return false;
    const Action* action = matchingAction(static_cast<QWidget*>(watched), event);
    // Returning false lets the key go on to its receiver.
    if (!action)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claims the key as a plain key press, which comes back here, for the setting.
        event->accept();
        return true;
    }
    (*action)();
    return true;
}

const GlobalHotkeyManager::Action* GlobalHotkeyManager::matchingAction(QWidget* receiver,
                                                                       QEvent* event) const {
    auto* key = static_cast<QKeyEvent*>(event);
    if (!m_screen || !m_screen->isVisible() || receiver->window() != m_screen->window())
        return nullptr;
    // A held key fires once; its repeats go on to the widget.
    if (key->isAutoRepeat() || utils::isModifierKey(key->key()))
        return nullptr;
    // A shortcut field that records has the focus, so the key comes to it.
    const auto* recorder = qobject_cast<const settings::HotkeyRecorderField*>(receiver);
    if (QApplication::activeModalWidget() || (recorder && recorder->isRecording()))
        return nullptr;
    // Qt doesn't support exceptions leaving an event handler, so an error is logged and the key
    // counts as unmatched.
    try {
        const QString pressed = utils::buildShortcutString(*key);
        const auto matches = [&pressed](const QString& setting) {
            // An empty setting means no shortcut. "ctrl+g" matches "Ctrl+G", but the order of the
            // keys must be the same.
            return !setting.isEmpty() && setting.compare(pressed, Qt::CaseInsensitive) == 0;
        };
        if (matches(m_settings.values().hotkey_gdt))
            return &m_gdtExport;
        if (matches(m_settings.values().hotkey_fhir))
            return &m_fhirExport;
        if (matches(m_settings.values().hotkey_move_vexodocs))
            return &m_moveVexoDocs;
    } catch (const std::exception& e) {
        m_log.warn(QStringLiteral("GlobalHotkeyManager Error: ") + platform::errorText(e));
    }
    return nullptr;
}

} // namespace vexo::core::ui::shell
