#pragma once

#include <QDialog>

#include "core/database/app_user.h"
#include "core/logger.h"
#include "platform/coro.h"

class QLineEdit;

namespace vexo::core {
class UserDbController;
} // namespace vexo::core
namespace vexo::core::ui::shell {
class MessageBar;
} // namespace vexo::core::ui::shell

namespace vexo::core::ui::users {

// "Passwort ändern für <name>": the new password twice.
class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    ChangePasswordDialog(UserDbController& users, AppUser user, QWidget* parent, Logger log);

    QCoro::Task<> save();
    shell::MessageBar* messageBar() const { return m_messages; }

Q_SIGNALS:
    // After the new password is stored, for the message of the window below.
    void passwordChanged();

private:
    const Logger m_log;
    UserDbController& m_users;
    AppUser m_user;
    QLineEdit* m_password;
    QLineEdit* m_repeat;
    shell::MessageBar* m_messages;
    bool m_saving = false;
};

} // namespace vexo::core::ui::users
