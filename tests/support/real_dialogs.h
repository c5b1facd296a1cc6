#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "test_helpers.h"

// Helpers for tests that let the program's real dialogs open and press their real buttons.
namespace vexo::test {

// The open, visible dialog with this object name (the newest one when several are), waiting for it
// to appear; null when none did within the limit.
template <typename D = QDialog> D* openDialog(const QString& objectName, int limitMs = 5000) {
    D* found = nullptr;
    waitUntil(
        [&]() {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<D*>(top);
                if (dialog && dialog->isVisible() && dialog->objectName() == objectName)
                    found = dialog;
            }
            return found != nullptr;
        },
        limitMs);
    return found;
}

// The dialog's button with this object name, or else the one whose text (without mnemonic marks) is
// this text; null when it has none.
inline QAbstractButton* dialogButton(QWidget* dialog, const QString& nameOrText) {
    if (auto* named = dialog->findChild<QAbstractButton*>(nameOrText))
        return named;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        QString text = button->text();
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
        text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        if (text == nameOrText)
            return button;
    }
    return nullptr;
}

// Clicks the button with the mouse, as a user would; false when the dialog has no such button.
inline bool press(QWidget* dialog, const QString& nameOrText) {
    QAbstractButton* button = dialog ? dialogButton(dialog, nameOrText) : nullptr;
    if (!button || !button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// Sends a key to the dialog's focused widget (Escape, Enter), as the keyboard would.
inline void pressKey(QWidget* dialog, Qt::Key key) {
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
}

} // namespace vexo::test
