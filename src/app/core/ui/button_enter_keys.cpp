/*
 * An event filter on the application object turns a plain Enter or Return on a focused button into
 * a click. Events it returns false for continue to their usual receiver, and true ends their
 * handling here.
 */
#include "core/ui/shell/button_enter_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace vexo::core::ui::shell {

namespace {

class ButtonEnterFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // The Enter key of the number pad carries KeypadModifier, so that one is masked out;
        // Ctrl+Enter or Shift+Enter passes through.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled())
            return false;
        if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button))
            return false;
        // A held key clicks once: its repeats are swallowed, so they don't reach a dialog's
        // default button either.
        if (key->isAutoRepeat())
            return true;
        auto* tool = qobject_cast<QToolButton*>(button);
        if (tool && tool->menu() && tool->popupMode() != QToolButton::DelayedPopup) {
            // The menu runs its own loop: open it once this key has been handled.
            QMetaObject::invokeMethod(tool, &QToolButton::showMenu, Qt::QueuedConnection);
            return true;
        }
        button->click();
        return true;
    }
};

} // namespace

// The QPointer becomes null when the application object deletes its filter, so a later call would
// install a new one.
void pressButtonsByEnter() {
    static QPointer<ButtonEnterFilter> installed;
    if (installed)
        return;
    installed = new ButtonEnterFilter(qApp);
    qApp->installEventFilter(installed);
}

} // namespace vexo::core::ui::shell
