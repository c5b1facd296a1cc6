/*
 * Builds a small password dialog and suspends the coroutine until it is answered. Each way out
 * ends in the dialog's accept or reject, and the result code then decides between the typed text
 * and no value.
 */
#include "core/ui/shell/password_prompt_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/dialog_service.h"

namespace vexo::core::ui::shell {

QCoro::Task<std::optional<QString>> showPasswordPromptDialog(QWidget* context, QString username) {
    auto* dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("passwordPromptDialog"));
    dialog->setWindowTitle(QStringLiteral("Passwort für ") + username);
    dialog->setMinimumWidth(340);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("passwordPromptField"));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(QStringLiteral("Passwort"));
    field->setAccessibleName(QStringLiteral("Passwort"));
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("passwordPromptCancel"));
    // Push buttons in a dialog are auto-default, so a focused "Abbrechen" would take over Enter
    // from "OK".
    cancel->setAutoDefault(false);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("passwordPromptOk"));
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Enter in the field accepts directly, without going through the default button.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(QStringLiteral("&Passwort"), dialog);
    // With the buddy set, the & in the label makes Alt+P move the focus to the field.
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addWidget(buttons);

    field->setFocus();
    auto answering = platform::awaitDialog(dialog, [field](QDialog& answered) -> std::optional<QString> {
        // No value means cancelled, whereas an accepted empty field gives an empty string; callers
        // can tell the two apart.
        if (answered.result() != QDialog::Accepted)
            return std::nullopt;
        // The text is read from the field itself, so this has to run while the dialog still
        // exists. It isn't trimmed, because spaces can belong to a password.
        return field->text();
    });
    const std::optional<QString> answer = co_await std::move(answering);
    co_return answer;
}

} // namespace vexo::core::ui::shell
