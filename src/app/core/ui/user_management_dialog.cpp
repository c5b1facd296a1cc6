/*
 * Shows the stored users as rows in a window, each with a button for a new password and one for
 * deletion, and a button below for adding a user. The rows are never edited in place: the
 * controller's changed signal makes rebuild throw them away and build them from its list. Adding
 * and changing a password open a child dialog, while deletion runs as a coroutine that asks,
 * deletes, logs and reports errors in the message bar. That coroutine can outlive the window, so
 * it checks a QPointer after each wait.
 */
#include "core/ui/users/user_management_dialog.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/message_bar.h"
#include "core/ui/users/add_user_dialog.h"
#include "core/ui/users/change_password_dialog.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"

namespace vexo::core::ui::users {

namespace {} // namespace

// The name written to the log as the one who acted; with nobody signed in it is "System".
QString actingUserName(const UserDbController& users) {
    return users.currentUser() ? users.currentUser()->username : QStringLiteral("System");
}

// The row layout has to exist before rebuild runs at the end, and the signal is connected just
// before that first run, so later changes reach the list as well.
UserManagementDialog::UserManagementDialog(UserDbController& users, platform::DialogService& dialogs,
                                           QWidget* parent, Logger log)
    : QDialog(parent)
    , m_log(std::move(log))
    , m_users(users)
    , m_dialogs(dialogs) {
    setObjectName(QStringLiteral("userManagementDialog"));
    setWindowTitle(QStringLiteral("Benutzerverwaltung"));
    auto* title = new QLabel(QStringLiteral("Benutzerverwaltung"));
    title->setProperty("role", QStringLiteral("title"));

    m_list = new QWidget;
    m_rows = new QVBoxLayout(m_list);
    auto* add = new QPushButton(QStringLiteral("Neuen Benutzer anlegen"));
    add->setObjectName(QStringLiteral("addUserButton"));
    add->setAccessibleName(add->text());
    // A push button in a QDialog is auto-default unless told otherwise, and Enter could then open
    // the dialog for a new user.
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &UserManagementDialog::addUser);

    auto* box = new QDialogButtonBox;
    QPushButton* close = shell::addDialogButton(box, QStringLiteral("Schließen"),
                                                QDialogButtonBox::RejectRole, QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    m_messages = new shell::MessageBar;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(shell::scrollingContent(m_list), 1);
    layout->addWidget(add, 0, Qt::AlignLeft);
    layout->addWidget(m_messages);
    layout->addWidget(box);

    connect(&m_users, &UserDbController::changed, this, &UserManagementDialog::rebuild);
    rebuild();
    shell::fitToScreen(this, QSize(460, 420));
}

// Builds the list from nothing each time, so a row never has to be matched with a user that was
// changed or deleted.
void UserManagementDialog::rebuild() {
    // takeAt hands over the layout item but not its widget, so both are freed here; the closing
    // stretch has no widget. deleteLater lets a row finish an event it may still be handling, such
    // as a click on its own button.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const QList<AppUser>& users = m_users.users();
    if (users.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("Keine Benutzer angelegt."));
        none->setObjectName(QStringLiteral("noUsersLabel"));
        m_rows->addWidget(none);
    }
    // Empty while nobody is signed in, so no user with an id gets the badge.
    const QString currentId = m_users.currentUser() ? m_users.currentUser()->id : QString();
    for (const AppUser& user : users) {
        const bool active = user.id == currentId;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("userRow_") + user.username);
        auto* line = new QHBoxLayout(row);
        auto* symbol = new QLabel;
        symbol->setPixmap(appIcon(user.hasPassword ? AppIcon::Lock : AppIcon::User).pixmap(20, 20));
        symbol->setEnabled(active);
        symbol->setAccessibleName(user.hasPassword ? QStringLiteral("Mit Passwort")
                                                   : QStringLiteral("Kein Passwort"));
        auto* name = new QLabel(user.username);
        // A name such as "<b>Max</b>" is shown as typed; by default QLabel would take it for
        // markup.
        name->setTextFormat(Qt::PlainText);
        shell::setBold(name);
        auto* nameLine = new QHBoxLayout;
        nameLine->setSpacing(8);
        nameLine->addWidget(name);
        if (active) {
            auto* badge = new QLabel(QStringLiteral("Aktiv"));
            badge->setObjectName(QStringLiteral("activeBadge"));
            // Green: being signed in is no alarm (the red badge marks what needs attention).
            badge->setProperty("role", QStringLiteral("activeBadge"));
            badge->setFrameShape(QFrame::StyledPanel);
            badge->setContentsMargins(4, 0, 4, 0);
            nameLine->addWidget(badge);
        }
        nameLine->addStretch();
        auto* state =
            new QLabel(user.hasPassword ? QStringLiteral("Mit Passwort") : QStringLiteral("Kein Passwort"));
        state->setProperty("role", QStringLiteral("muted"));
        auto* text = new QVBoxLayout;
        text->setSpacing(0);
        text->addLayout(nameLine);
        text->addWidget(state);
        auto* key = new QToolButton;
        key->setIcon(appIcon(AppIcon::Lock));
        key->setObjectName(QStringLiteral("changePasswordButton_") + user.username);
        key->setToolTip(QStringLiteral("Passwort ändern"));
        key->setAccessibleName(QStringLiteral("Passwort ändern für ") + user.username);
        auto* bin = new QToolButton;
        bin->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
        bin->setObjectName(QStringLiteral("deleteUserButton_") + user.username);
        bin->setToolTip(QStringLiteral("Benutzer löschen"));
        bin->setAccessibleName(QStringLiteral("Benutzer löschen: ") + user.username);
        // Both handlers keep their own copy of the user, because the loop's reference points into
        // the controller's list, which can change before the click.
        connect(key, &QToolButton::clicked, this, [this, user]() { changePassword(user); });
        connect(bin, &QToolButton::clicked, this, [this, user]() { detach(deleteUser(user), m_log); });
        line->addWidget(symbol);
        line->addLayout(text, 1);
        line->addWidget(key);
        line->addWidget(bin);
        m_rows->addWidget(row);
    }
    // Takes up the spare height so that few rows stay at the top instead of spreading out. The
    // next rebuild removes it with the rows.
    m_rows->addStretch();
}

// open returns at once and the dialog frees itself on closing. No result is read here; the list is
// refreshed only by the controller's changed signal.
void UserManagementDialog::addUser() {
    auto* dialog = new AddUserDialog(m_users, this, m_log);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// The success text goes to this window's message bar, as the child dialog that reports it is about
// to be done with.
void UserManagementDialog::changePassword(const AppUser& user) {
    auto* dialog = new ChangePasswordDialog(m_users, user, this, m_log);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ChangePasswordDialog::passwordChanged, this,
            [this]() { m_messages->showSuccess(QStringLiteral("Passwort erfolgreich geändert")); });
    dialog->open();
}

// Takes the user by value, so name and id stay valid in the coroutine however long the question is
// open. With one user left it ends with an error before asking; with two it goes on to the
// question.
QCoro::Task<> UserManagementDialog::deleteUser(AppUser user) {
    QPointer<UserManagementDialog> self(this);
    const Logger log = m_log; // the dialog may close while the file is written
    if (m_users.users().size() <= 1) {
        m_messages->showError(QStringLiteral("Der letzte Benutzer kann nicht gelöscht werden. Mindestens ein "
                                             "Benutzer muss vorhanden sein."));
        co_return;
    }
    // Settled before the question because it chooses the wording, and because after the deletion
    // the current user may no longer be there to compare with.
    const bool signedIn = m_users.currentUser() && m_users.currentUser()->id == user.id;
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Benutzer löschen");
    request.text = signedIn
                       ? QStringLiteral("Möchten Sie Ihren aktuell angemeldeten Benutzer '%1' wirklich "
                                        "löschen? Sie werden anschließend abgemeldet.")
                             .arg(user.username)
                       : QStringLiteral("Möchten Sie Benutzer '%1' wirklich löschen?").arg(user.username);
    request.acceptText = QStringLiteral("Löschen");
    request.destructive = true;
    const bool yes = co_await m_dialogs.confirm(this, request);
    if (!self || !yes)
        co_return;
    // Read before the deletion: if the signed-in user deletes their own account, a later look
    // could find nobody and log "System".
    const QString actor = actingUserName(m_users);
    const QString id = user.id;
    try {
        // From here on members may be used only behind a check of self. The log entry below does
        // without one, since it needs only local copies.
        co_await m_users.deleteUser(id);
    } catch (const std::exception& e) {
        if (self)
            m_messages->showError(QStringLiteral("Fehler beim Speichern: ") + platform::errorText(e));
        co_return;
    }
    log.asUser(actor, QStringLiteral("Benutzer '%1' gelöscht").arg(user.username));
    // Someone who deleted their own account has no further business in this window; after deleting
    // another user it stays open.
    if (self && signedIn)
        close();
}

// Returns while the window is still open, so the controller and the dialog service must outlive
// it; the window deletes itself on closing.
void showUserManagementDialog(QWidget* parent, UserDbController& users, platform::DialogService& dialogs,
                              Logger log) {
    auto* dialog = new UserManagementDialog(users, dialogs, parent, std::move(log));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace vexo::core::ui::users
