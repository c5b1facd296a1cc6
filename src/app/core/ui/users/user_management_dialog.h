#pragma once

#include <QDialog>

#include "core/database/app_user.h"
#include "core/logger.h"
#include "platform/coro.h"

class QVBoxLayout;

namespace vexo::platform {
class DialogService;
}

namespace vexo::core {
class UserDbController;
} // namespace vexo::core
namespace vexo::core::ui::shell {
class MessageBar;
} // namespace vexo::core::ui::shell

namespace vexo::core::ui::users {

// "Benutzerverwaltung": the users of the shared table with password change and deletion, and the
// way to add one. Rebuilt whenever the user table changes.
class UserManagementDialog : public QDialog {
    Q_OBJECT
public:
    UserManagementDialog(UserDbController& users, platform::DialogService& dialogs, QWidget* parent,
                         Logger log);

    QCoro::Task<> deleteUser(AppUser user);
    void addUser();
    void changePassword(const AppUser& user);
    shell::MessageBar* messageBar() const { return m_messages; }

private:
    void rebuild();

    const Logger m_log;
    UserDbController& m_users;
    platform::DialogService& m_dialogs;
    QWidget* m_list;
    QVBoxLayout* m_rows;
    shell::MessageBar* m_messages;
};

// The signed-in user's name for log lines, "System" when nobody is signed in.
QString actingUserName(const UserDbController& users);

// Opens the user management over the parent (it deletes itself on close).
void showUserManagementDialog(QWidget* parent, UserDbController& users, platform::DialogService& dialogs,
                              Logger log);

} // namespace vexo::core::ui::users
