/*
 * Sets a new password for one given user through the user database controller. The save button
 * starts save() as a detached coroutine, which checks both fields, awaits the write, logs it and
 * then emits passwordChanged() before closing. Input errors and write failures go to the message
 * bar and leave the dialog open. Whatever is needed after the write is copied beforehand, because
 * the dialog may be destroyed during it.
 */
#include "core/ui/users/change_password_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/message_bar.h"
#include "core/ui/users/user_management_dialog.h"
#include "platform/app_error.h"

namespace vexo::core::ui::users {

// The user is the dialog's own copy, so the title and the saved id stay those of the moment it was
// opened.
ChangePasswordDialog::ChangePasswordDialog(UserDbController& users, AppUser user, QWidget* parent, Logger log)
    : QDialog(parent)
    , m_log(std::move(log))
    , m_users(users)
    , m_user(std::move(user)) {
    setObjectName(QStringLiteral("changePasswordDialog"));
    setWindowTitle(QStringLiteral("Passwort ändern für ") + m_user.username);
    auto* form = new QFormLayout;
    auto field = [form](const QString& label, const QString& objectName) {
        auto* edit = new QLineEdit;
        edit->setObjectName(objectName);
        edit->setAccessibleName(label);
        edit->setEchoMode(QLineEdit::Password);
        form->addRow(label, edit);
        return edit;
    };
    m_password = field(QStringLiteral("Neues Passwort"), QStringLiteral("passwordField"));
    m_repeat = field(QStringLiteral("Passwort wiederholen"), QStringLiteral("repeatField"));
    auto* box = new QDialogButtonBox(this);
    QPushButton* cancel = shell::addDialogButton(
        box, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole, QStringLiteral("cancelButton"));
    QPushButton* save = shell::addDialogButton(box, QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole,
                                               QStringLiteral("saveButton"));
    save->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [this]() { detach(this->save(), m_log); });
    m_messages = new shell::MessageBar;
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_messages);
    layout->addWidget(box);
    setMinimumWidth(400);
    m_password->setFocus();
}

QCoro::Task<> ChangePasswordDialog::save() {
    // Ignores further clicks while a write is pending; a failure clears the flag so the user can
    // try again.
    if (m_saving)
        co_return;
    QPointer<ChangePasswordDialog> self(this);
    const Logger log = m_log; // the dialog may close while the file is written
    // Read once, so the text that is checked is also the one stored. It isn't trimmed: "abc" and
    // "abc " count as different in the comparison below.
    const QString password = m_password->text();
    if (password.isEmpty()) {
        m_messages->showError(QStringLiteral("Das Passwort darf nicht leer sein"));
        co_return;
    }
    if (m_repeat->text() != password) {
        m_messages->showError(QStringLiteral("Die Passwörter stimmen nicht überein."));
        co_return;
    }
    // The id selects the account to change, and the name serves only the log line. Both are copied
    // because m_user goes away with the dialog.
    const QString id = m_user.id;
    const QString name = m_user.username;
    const QString actor = actingUserName(m_users);
    m_saving = true;
    try {
        co_await m_users.setPassword(id, password);
    } catch (const std::exception& e) {
        // m_saving and m_messages belong to the dialog, so they may be used only while it still
        // exists; otherwise the failure ends here silently.
        if (self) {
            m_saving = false;
            m_messages->showError(QStringLiteral("Fehler beim Speichern: ") + platform::errorText(e));
        }
        co_return;
    }
    // Comes before the check of self, so a stored change is logged even when the dialog is gone.
    log.asUser(actor, QStringLiteral("Passwort von '%1' geändert").arg(name));
    if (!self)
        co_return;
    // Emitted only after a successful write and before accept(), so directly connected slots run
    // before the dialog finishes.
    Q_EMIT passwordChanged();
    accept();
}

} // namespace vexo::core::ui::users
