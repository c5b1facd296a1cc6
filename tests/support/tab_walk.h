#pragma once

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace vexo::test {

// Presses Tab (Shift+Tab backwards) from `from`, which gets the focus first, until the focus comes back
// to it or after `limit` presses; the object names of the widgets the focus went to, in order. The
// window must be active.
inline QStringList tabWalk(QWidget* from, bool forward = true, int limit = 60) {
    from->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    QStringList walked;
    for (int i = 0; i < limit; ++i) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused)
            break;
        QTest::keyClick(focused, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        focused = QApplication::focusWidget();
        walked << (focused ? focused->objectName() : QStringLiteral("(none)"));
        if (focused == from)
            break;
    }
    return walked;
}

} // namespace vexo::test
