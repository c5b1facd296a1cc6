#pragma once

#include <optional>

#include <QDialog>
#include <QList>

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

// "Benutzer anlegen": name and password twice; "Speichern" adds the user after the checks and closes.
class AddUserDialog : public QDialog {
    Q_OBJECT
public:
    // The first failing check: the red message, the empty text for a blank name (no message), or
    // none when every check passes.
    static std::optional<QString> refusal(const QString& username, const QString& password,
                                          const QString& repeat, const QList<AppUser>& existing);

    AddUserDialog(UserDbController& users, QWidget* parent, Logger log);

    QCoro::Task<> save();
    shell::MessageBar* messageBar() const { return m_messages; }

private:
    const Logger m_log;
    UserDbController& m_users;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QLineEdit* m_repeat;
    shell::MessageBar* m_messages;
    bool m_saving = false;
};

} // namespace vexo::core::ui::users
