#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <type_traits>

#include "core/logger.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"

class QLabel;
class QLineEdit;

class QLayout;
class QPushButton;
class QScrollArea;

namespace vexo::core::ui::shell {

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
// Gives the focus to the first control inside within that Tab reaches, so a dialog opens on its first
// field rather than on a button.
void focusFirstField(QWidget* within);

// The window at the size it wants, but never larger than most of the screen it opens on: small screens
// (1024×600) get a window that fits, whose content scrolls or wraps.
void fitToScreen(QWidget* window, QSize wanted);
// A frameless scroll area around a dialog's list of rows.
QScrollArea* scrollingContent(QWidget* content);
// A refresh interval typed into field: outside the range the settings reader takes, error says so, the
// field is selected and false comes back (nothing may be stored); otherwise error is hidden.
bool acceptInterval(QLineEdit* field, QLabel* error, qint64 seconds);

// Closing a dialog or window with unsaved changes (Escape, the close button, "Abbrechen"): asks
// "Änderungen verwerfen?" over it and runs `discard` once the user agrees; keeping the changes is the
// default answer. One question at a time: a second Escape while it is open does nothing.
void askBeforeDiscarding(QWidget* over, platform::DialogService& dialogs, const Logger& log,
                         std::function<void()> discard);

// A dialog of the program's own, through the dialog service (never null) so that tests can answer it by
// its id.
template <typename Open> auto askDialog(platform::DialogService* dialogs, QString id, Open open) {
    if (!dialogs)
        throw platform::StateError(QStringLiteral("Der Dialog kann nicht geöffnet werden."));
    return dialogs->ask(std::move(id), std::move(open));
}

// Opens a dialog made for this call and completes when it closes with what its result() holds then;
// the empty value when it went away first.
template <typename D> auto openModal(D* created) -> QCoro::Task<std::decay_t<decltype(created->result())>> {
    using Result = std::decay_t<decltype(created->result())>;
    auto answering = platform::awaitDialog(created, [](D& answered) { return Result(answered.result()); });
    platform::DialogAnswer<Result> answer = co_await std::move(answering);
    if constexpr (platform::IsOptional<Result>::value)
        co_return answer;
    else
        co_return answer ? std::move(*answer) : Result();
}

} // namespace vexo::core::ui::shell
