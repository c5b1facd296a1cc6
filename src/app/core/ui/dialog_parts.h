#pragma once

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QString>

#include <type_traits>

#include "platform/coro.h"

class QLayout;
class QPushButton;
class QScrollArea;

namespace vexo::core::ui {

// A button of the dialog's button box with its object name and its text as the accessible name.
QPushButton* addDialogButton(QDialogButtonBox* box, const QString& text, QDialogButtonBox::ButtonRole role,
                             const QString& objectName);
// A push button with its object name and its text as the accessible name.
QPushButton* namedButton(const QString& text, const QString& objectName);
// The gear button that opens a screen's settings ("Einstellungen").
QPushButton* settingsButton(const QString& objectName);
// Takes the layout's items out, except the first `keepFirst` and the last `keepLast`. Their widgets go
// once the current event is handled: a button of theirs may be what asked for the rebuild.
void clearLayout(QLayout* layout, int keepFirst = 0, int keepLast = 0);
// Makes the label's text bold (a line of emphasis inside a dialog, smaller than a heading).
void setBold(QWidget* label);
// A frameless scroll area around a dialog's list of rows.
QScrollArea* scrollingContent(QWidget* content);

// Opens a dialog made for this call and completes when it closes with what its result() holds then;
// the empty value when it went away first. The dialog is deleted only after the answer was read: the
// resumption is queued, and a dialog deleted on close could be gone before it runs.
template <typename D> auto openModal(D* created) -> QCoro::Task<std::decay_t<decltype(created->result())>> {
    using Result = std::decay_t<decltype(created->result())>;
    QPointer<D> dialog(created);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    co_await qCoro(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
    if (!dialog)
        co_return Result();
    Result answer(dialog->result());
    dialog->deleteLater();
    co_return answer;
}

} // namespace vexo::core::ui
