/*
 * Shows a form for a new user and stores the entry through the user database controller. A click
 * on the save button starts save() as a detached coroutine, which puts the typed texts through
 * refusal() before it awaits the write. Refusals and write errors leave the dialog open for
 * another try; success logs the new user and accepts. The dialog can be gone when the write
 * returns, so save() works on local copies from then on and touches members only after checking
 * its QPointer.
 */
#include "core/ui/users/add_user_dialog.h"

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

// Gives nullopt when the entry may be saved, otherwise the text to show; an empty text refuses
// without a message, as for a blank name. The first check that hits decides, so a name of spaces
// with no password gives the empty text and not the password message.
std::optional<QString> AddUserDialog::refusal(const QString& username, const QString& password,
                                              const QString& repeat, const QList<AppUser>& existing) {
    const QString name = username.trimmed();
    if (name.isEmpty())
        return QString();
    if (password.isEmpty())
        return QStringLiteral("Ein Passwort ist zwingend erforderlich.");
    if (repeat != password)
        return QStringLiteral("Die Passwörter stimmen nicht überein.");
    // Names are compared without regard to case: " Gast " is trimmed and lowered to "gast" and
    // refused, and "ANNA" collides with an existing "Anna".
    const QString lower = name.toLower();
    if (lower == QLatin1String("unbekannt") || lower == QLatin1String("kein benutzer") ||
        lower == QLatin1String("gast"))
        return QStringLiteral("Dieser Benutzername ist nicht zulässig.");
    for (const AppUser& user : existing)
        if (user.username.toLower() == lower)
            return QStringLiteral("Ein Benutzer mit diesem Namen existiert bereits.");
    return std::nullopt;
}

AddUserDialog::AddUserDialog(UserDbController& users, QWidget* parent, Logger log)
    : QDialog(parent)
    , m_log(std::move(log))
    , m_users(users) {
    setObjectName(QStringLiteral("addUserDialog"));
    setWindowTitle(QStringLiteral("Benutzer anlegen"));
    auto* form = new QFormLayout;
    auto field = [form](const QString& label, const QString& objectName, bool hidden) {
        auto* edit = new QLineEdit;
        edit->setObjectName(objectName);
        edit->setAccessibleName(label);
        if (hidden)
            edit->setEchoMode(QLineEdit::Password);
        form->addRow(label, edit);
        return edit;
    };
    m_name = field(QStringLiteral("Benutzername"), QStringLiteral("usernameField"), false);
    m_password = field(QStringLiteral("Passwort (Pflichtfeld)"), QStringLiteral("passwordField"), true);
    m_repeat = field(QStringLiteral("Passwort wiederholen"), QStringLiteral("repeatField"), true);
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
    m_name->setFocus();
}

QCoro::Task<> AddUserDialog::save() {
    // Stops a second click from adding the user again while the first write is pending. The flag
    // is cleared only after a failure, since success closes the dialog.
    if (m_saving)
        co_return;
    QPointer<AddUserDialog> self(this);
    const Logger log = m_log; // the dialog may close while the file is written
    const std::optional<QString> refused =
        refusal(m_name->text(), m_password->text(), m_repeat->text(), m_users.users());
    if (refused) {
        if (!refused->isEmpty())
            m_messages->showError(*refused);
        co_return;
    }
    // Trimmed just as refusal() trims it, so the stored name is the one that was checked; the
    // password keeps its spaces.
    const QString name = m_name->text().trimmed();
    const QString password = m_password->text();
    // Read before the wait, so the log names whoever was acting when the save began.
    const QString actor = actingUserName(m_users);
    m_saving = true;
    try {
        co_await m_users.addUser(name, password);
    } catch (const std::exception& e) {
        if (self) {
            m_saving = false;
            m_messages->showError(QStringLiteral("Fehler beim Speichern: ") + platform::errorText(e));
        }
        co_return;
    }
    // Reached only once the user is stored, and logged even if the dialog has closed meanwhile.
    log.asUser(actor, QStringLiteral("Benutzer '%1' angelegt").arg(name));
    if (self)
        accept();
}

} // namespace vexo::core::ui::users
