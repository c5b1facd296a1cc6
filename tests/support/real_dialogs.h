#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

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

// How a test ends an open dialog or window, as a user would.
enum class Ending {
    Press,     // clicks the named button
    Enter,     // the Return key, taken by the default button
    Escape,    // the Escape key
    Close,     // the window's close button: the window is asked to close
    ParentGone // what the dialog was opened over is deleted while it is open
};

// Ends the open dialog or window that way. Press clicks `button` (object name or text); ParentGone
// calls dropParent, or deletes the dialog's parent widget when none is given. False when the button
// to press is missing or disabled.
[[nodiscard]] inline bool endDialog(QWidget* dialog, Ending ending, const QString& button = {},
                                    const std::function<void()>& dropParent = {}) {
    switch (ending) {
    case Ending::Press:
        return press(dialog, button);
    case Ending::Enter:
        pressKey(dialog, Qt::Key_Return);
        break;
    case Ending::Escape:
        pressKey(dialog, Qt::Key_Escape);
        break;
    case Ending::Close:
        dialog->close();
        break;
    case Ending::ParentGone:
        if (dropParent)
            dropParent();
        else
            delete dialog->parentWidget();
        break;
    }
    return true;
}

// The answers a question dialog is tested with.
enum class Answer { Accept, Reject, Escape, Enter, ParentGone };

// Gives the answer through endDialog: Accept and Reject click their button, the others as there.
[[nodiscard]] inline bool replyTo(QWidget* dialog, Answer answer, const QString& acceptButton,
                                  const QString& rejectButton, const std::function<void()>& dropParent = {}) {
    switch (answer) {
    case Answer::Accept:
        return endDialog(dialog, Ending::Press, acceptButton);
    case Answer::Reject:
        return endDialog(dialog, Ending::Press, rejectButton);
    case Answer::Escape:
        return endDialog(dialog, Ending::Escape);
    case Answer::Enter:
        return endDialog(dialog, Ending::Enter);
    case Answer::ParentGone:
        return endDialog(dialog, Ending::ParentGone, {}, dropParent);
    }
    return false;
}

// Enter presses the default button: it must never be one that destroys something.
inline void expectNoDestructiveDefault(const QWidget& dialog) {
    for (const QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->isDefault()) {
            EXPECT_NE(button->property("role").toString(), QStringLiteral("destructive"))
                << dialog.objectName().toStdString() << ": Enter would press "
                << button->objectName().toStdString() << " (" << button->text().toStdString() << ")";
        }
}

} // namespace vexo::test
