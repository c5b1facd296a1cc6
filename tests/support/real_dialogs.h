#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "test_helpers.h"

// Helpers for tests that let the program's real dialogs open and press their real buttons.
namespace vexo::test {

// The open, visible dialog with this object name (the newest one when several are), waiting for it
// to appear; null when none did within the limit.
template <typename D = QDialog> D* openDialog(const QString& objectName, int limitMs = 5000) {
    D* found = nullptr;
    return waitUntil(
               [&]() {
                   for (QWidget* top : QApplication::topLevelWidgets()) {
                       auto* dialog = qobject_cast<D*>(top);
                       if (dialog && dialog->isVisible() && dialog->objectName() == objectName)
                           found = dialog;
                   }
                   return found != nullptr;
               },
               limitMs)
               ? found
               : nullptr;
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
[[nodiscard]] inline bool press(QWidget* dialog, const QString& nameOrText) {
    QAbstractButton* button = dialog ? dialogButton(dialog, nameOrText) : nullptr;
    if (!button || !button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// Types the text into the line edit as the keyboard would: focus on the field, what it held selected
// and deleted, then key by key, so validators and text handlers run as they do for a user.
inline void typeText(QLineEdit* edit, const QString& text) {
    ASSERT_TRUE(edit);
    ASSERT_TRUE(edit->isEnabled() && !edit->isReadOnly())
        << edit->objectName().toStdString() << " can't be typed into";
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    for (const QChar c : text) {
        // Qt's key table knows ASCII only; an umlaut comes as the text of a key without a name.
        if (c.unicode() < 0x80)
            QTest::keyClick(edit, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// typeText into the window's line edit of this object name.
inline void typeInto(QWidget& window, const char* field, const QString& text) {
    auto* edit = window.findChild<QLineEdit*>(QString::fromLatin1(field));
    ASSERT_TRUE(edit) << field;
    typeText(edit, text);
}

// Sends a key to the dialog's focused widget (Escape, Enter), as the keyboard would.
inline void pressKey(QWidget* dialog, Qt::Key key) {
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
}

} // namespace vexo::test
