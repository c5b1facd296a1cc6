#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "platform/coro.h"

#include "core/database/app_user.h"
#include "core/logger.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vexo::platform {
class Preferences;
}

namespace vexo::core {
class UserDbController;
} // namespace vexo::core

namespace vexo::core::ui::users {

// The home screen: nobody may use the program without signing in. Shows the first-user set-up
// while the user table is open and empty, the sign-in while it holds users, why it can't be opened
// while it can't (never a set-up on some other, empty table), and the shell once a user is signed in.
class LoginGate : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kLastUserKey = "last_logged_in_user_id";

    LoginGate(UserDbController& users, platform::Preferences& preferences, QWidget* parent, Logger log);

    // The screen shown while a user is signed in; the gate takes ownership.
    void setShell(QWidget* shell);

    enum class Face { Setup, SignIn, Unreachable, Shell };
    Face face() const;
    const std::optional<AppUser>& selectedUser() const { return m_selectedUser; }
    const QString& errorText() const { return m_errorText; }

    // While the keychain has not answered, both cards say so (signing in does not need it).
    void setWaitingForKeychain(bool waiting);
    bool isWaitingForKeychain() const { return m_waitingForKeychain; }

    QCoro::Task<> login();
    QCoro::Task<> createUser();

Q_SIGNALS:
    void signedIn(const vexo::core::AppUser& user);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The first field of the card shown: the name on the set-up card, the password on the sign-in.
    QWidget* firstField() const;

    void loadLastUser();
    void rebuild();
    void rebuildUserList();
    void showUnreachable();
    void userChosen(int index);
    void setErrorText(const QString& text);
    void setShowPassword(bool show);
    void addEyeAction(QLineEdit* field);
    void newPasswordEntered();
    QCoro::Task<> runGuarded(bool createFirstUser);
    void rememberUser(const QString& id);

    UserDbController& m_users;
    platform::Preferences& m_preferences;

    std::optional<AppUser> m_selectedUser;
    bool m_showPassword = false;
    QString m_errorText;
    std::optional<QString> m_lastUserId;
    bool m_busy = false;

    QStackedWidget* m_faces = nullptr;
    QWidget* m_setupPage = nullptr;
    QWidget* m_signInPage = nullptr;
    QWidget* m_unreachablePage = nullptr;
    QLabel* m_unreachableTitle = nullptr;
    QLabel* m_unreachableText = nullptr;
    QLabel* m_unreachableStatus = nullptr;
    QPushButton* m_retryButton = nullptr;
    QWidget* m_shell = nullptr;

    QLineEdit* m_password = nullptr;
    QLineEdit* m_newUsername = nullptr;
    QLineEdit* m_newPassword = nullptr; // moves between the set-up and the forced password set
    QLineEdit* m_confirmPassword = nullptr;

    QVBoxLayout* m_setupNewPasswordSlot = nullptr;
    QVBoxLayout* m_signInNewPasswordSlot = nullptr;
    QLabel* m_setupError = nullptr;
    QLabel* m_signInError = nullptr;
    QComboBox* m_userCombo = nullptr;
    QWidget* m_passwordRow = nullptr;
    QWidget* m_forcedRow = nullptr;
    QPushButton* m_loginButton = nullptr;
    QPushButton* m_createButton = nullptr;
    QLabel* m_setupStorageNotice = nullptr;
    QLabel* m_signInStorageNotice = nullptr;
    QLabel* m_setupKeychainNotice = nullptr;
    QLabel* m_signInKeychainNotice = nullptr;
    bool m_waitingForKeychain = false;
    // The user whose sign-in waits for the keychain to answer with an old password.
    std::optional<QString> m_signInAwaitingKeychain;
    Logger m_log;
    QString m_storageNotice; // the user database runs on a local stand-in: why, in German
};

} // namespace vexo::core::ui::users
