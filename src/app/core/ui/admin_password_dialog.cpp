/*
 * Asks for the administrator password, has ProtectedSettings verify it and reports the outcome
 * through both answered() and result(). A wrong password keeps the dialog open for another try,
 * while submit() and cancel() share m_closed so that the first one to finish settles the answer.
 * Without a configured password the constructor shows an explanation and leaves cancelling as the
 * only button to press.
 */
#include "core/ui/settings/admin_password_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/protected_settings.h"
#include "core/ui/shell/dialog_parts.h"

namespace vexo::core::ui::settings {

// The settings are held by reference and asked again on each submit, so they must outlive the
// dialog.
AdminPasswordDialog::AdminPasswordDialog(const ProtectedSettings& settings, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings) {
    setObjectName(QStringLiteral("adminPasswordDialog"));
    setWindowTitle(QStringLiteral("Admin-Passwort"));
    auto* label = new QLabel(QStringLiteral("Passwort"));
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("adminPasswordField"));
    m_password->setAccessibleName(QStringLiteral("Passwort"));
    m_password->setEchoMode(QLineEdit::Password);
    label->setBuddy(m_password);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("adminPasswordError"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->hide();
    auto* box = new QDialogButtonBox(this);
    QPushButton* cancelButton = shell::addDialogButton(
        box, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole, QStringLiteral("cancelButton"));
    // Push buttons in a dialog are auto-default and would take over the default role when focused;
    // this leaves it with OK.
    cancelButton->setAutoDefault(false);
    QPushButton* ok = shell::addDialogButton(box, QStringLiteral("OK"), QDialogButtonBox::AcceptRole,
                                             QStringLiteral("okButton"));
    ok->setDefault(true);
    connect(cancelButton, &QPushButton::clicked, this, &AdminPasswordDialog::cancel);
    connect(ok, &QPushButton::clicked, this, &AdminPasswordDialog::submit);
    // Enter in the field can also reach the default button, so one key press may call submit()
    // twice; after a success m_closed turns the second call into a no-op.
    connect(m_password, &QLineEdit::returnPressed, this, &AdminPasswordDialog::submit);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_password);
    layout->addWidget(m_error);
    layout->addWidget(box);
    setMinimumWidth(340);
    if (!m_settings.hasAdminPassword()) {
        // Nothing typed here could ever unlock: say so before anyone tries, and who can change it.
        m_error->setText(noAdminPasswordText());
        m_error->setWordWrap(true);
        m_error->show();
        m_password->setEnabled(false);
        ok->setEnabled(false);
        // A disabled button can't answer Enter, so the default role and the focus both go to
        // cancel.
        ok->setDefault(false);
        cancelButton->setDefault(true);
        cancelButton->setFocus();
        return;
    }
    m_password->setFocus();
}

QString AdminPasswordDialog::noAdminPasswordText() {
    return QStringLiteral(
        "Auf diesem Rechner ist kein Administratorpasswort eingerichtet. Der Administrator der "
        "Praxis hinterlegt es im Schlüsselbund des Rechners (siehe Installationsanleitung); "
        "danach Vexooffice neu starten.");
}

void AdminPasswordDialog::submit() {
    if (m_closed)
        return;
    if (!m_settings.verifyAdminPassword(m_password->text())) {
        // Asks again whether a password exists, so that a failed check isn't called a wrong
        // password when there is none to match.
        m_error->setText(m_settings.hasAdminPassword() ? QStringLiteral("Falsches Passwort.")
                                                       : noAdminPasswordText());
        m_error->show();
        return;
    }
    // Both members are set before the signal, so a slot that reads result() or calls submit() or
    // cancel() again meets a finished dialog.
    m_closed = true;
    m_answer = true;
    Q_EMIT answered(true);
    accept();
}

// Only the cancel button leads here. Escape goes straight to QDialog::reject(), which leaves
// result() empty and emits no answer.
void AdminPasswordDialog::cancel() {
    if (m_closed)
        return;
    m_closed = true;
    m_answer = false;
    Q_EMIT answered(false);
    reject();
}

} // namespace vexo::core::ui::settings
