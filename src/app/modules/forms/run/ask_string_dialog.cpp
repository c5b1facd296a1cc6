/*
 * Builds a small prompt with one text field and turns its closing into an optional text. The
 * constructor wires both buttons to the dialog's accept and reject, and ask() hands the dialog to
 * awaitDialog, whose callback reads the result code and the field once the user is done.
 */
#include "modules/forms/run/ask_string_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/dialog_service.h"

namespace vexo::forms::run {

AskStringDialog::AskStringDialog(const QString& prompt, QWidget* parent)
    : QDialog(parent)
    , m_field(new QLineEdit(this)) {
    setObjectName(QStringLiteral("askStringDialog"));
    setWindowTitle(QStringLiteral("Eingabe erforderlich"));
    setMinimumWidth(380);

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(prompt, this);
    label->setObjectName(QStringLiteral("askStringPrompt"));
    label->setWordWrap(true);
    label->setBuddy(m_field);
    layout->addWidget(label);
    m_field->setObjectName(QStringLiteral("askStringField"));
    m_field->setAccessibleName(QStringLiteral("Wert"));
    m_field->setAccessibleDescription(prompt);
    layout->addWidget(m_field);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("askStringCancel"));
    cancel->setAccessibleName(cancel->text());
    // Push buttons in a dialog are auto-default, so a focused one would take over Enter; this
    // keeps OK as the default button.
    cancel->setAutoDefault(false);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("askStringOk"));
    ok->setAccessibleName(ok->text());
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Tab goes from the field to OK first, although the cancel button was created before it.
    setTabOrder(m_field, ok);
    setTabOrder(ok, cancel);
    m_field->setFocus();
}

QString AskStringDialog::text() const {
    return m_field->text();
}

QCoro::Task<std::optional<QString>> AskStringDialog::ask(QWidget* parent, QString prompt) {
    auto* dialog = new AskStringDialog(prompt, parent);
    dialog->m_field->setFocus();
    auto answering = platform::awaitDialog(dialog, [](AskStringDialog& answered) -> std::optional<QString> {
        // Escape and the window's close button also end without Accepted, so nullopt means
        // cancelled, while an empty text means that OK was pressed on an empty field.
        if (answered.result() != QDialog::Accepted)
            return std::nullopt;
        return answered.text();
    });
    co_return co_await std::move(answering);
}

} // namespace vexo::forms::run
