#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QTimer>

#include "platform/coro.h"

#include "core/database/app_user.h"
#include "core/database/password_hash.h"
#include "core/database/shared_sqlite_file.h"
#include "platform/app_paths.h"
#include "platform/clock.h"

namespace vexo::platform {
class Preferences;
class WorkerThread;
} // namespace vexo::platform

namespace vexo::core {

class SecretStore;

// Intervals and costs with the product's values; tests shorten them.
struct UserDbOptions {
    SharedSqliteFileTimings file;
    // While the file can't be opened, how long to wait after one failed attempt before the next.
    int reopenIntervalMs = 5000;
    int passwordIterations = PasswordHash::kDefaultIterations;
};

// Owner of the shared user table and of the user signed in on this workstation.
class UserDbController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "vexooffice_users.db";
    static constexpr int kUserVersion = 2;
    static constexpr const char* kLegacySecretPrefix = "user_pwd_";
    // Per-machine preference, followed by the shared folder's path: this workstation has signed a
    // user in from the user table in that folder.
    static constexpr const char* kSignedInFromPrefix = "user_db_signed_in_from_";

    UserDbController(SecretStore& secrets, platform::Preferences& preferences, platform::AppPaths paths,
                     std::shared_ptr<const platform::Clock> clock, Logger log, UserDbOptions options = {},
                     QObject* parent = nullptr);
    ~UserDbController() override;

    // When passwords an older version kept in the secure store move into the file: as the file opens,
    // or later by migrateLegacyPasswords() (a keychain that has not answered yet would hold up the open).
    enum class LegacyPasswords { AtOpen, Later };

    // Looks at the shared folder the path setting names before anything of this start writes there:
    // whether it holds any of the practice's tables. Called before the log and the patient table open
    // theirs; without it, init looks itself.
    QCoro::Task<> surveyFolder(QString pathSetting);
    // Opens the file the path setting names, migrates legacy passwords and starts the watch; throws
    // when the file can't be opened or a migration write fails. A shared user table that is missing
    // is started anew only for a practice that is plainly new: its folder held none of the practice's
    // tables and this workstation has never signed a user in from it. Otherwise, and while the file
    // is empty or its folder missing, openFailure() says why and it is tried again in the background.
    QCoro::Task<> init(QString pathSetting, LegacyPasswords legacy = LegacyPasswords::AtOpen);
    // Moves the legacy passwords into the file and removes their entries from the secure store; throws
    // when a write fails.
    QCoro::Task<> migrateLegacyPasswords();

    // Sorted by user name (byte order).
    const QList<AppUser>& users() const { return m_users; }
    const std::optional<AppUser>& currentUser() const { return m_currentUser; }
    bool isOpen() const { return m_file.isOpen(); }
    // Open and its users read: only then does an empty list mean that no user exists yet.
    bool isReady() const { return m_file.isOpen() && m_usersLoaded; }
    const QString& dbPath() const { return m_file.path(); }

    // Why the user file could not be opened, while it can't; it is tried again in the background. An
    // unopened user table offers no sign-in and no first-user set-up.
    struct OpenFailure {
        QString path;
        QString reason;
        bool shared = false; // the file the settings name, not this workstation's own
    };
    const std::optional<OpenFailure>& openFailure() const { return m_openFailure; }
    bool isReopening() const { return m_reopening; }
    // One attempt now ("Erneut versuchen"); nothing when the file is open or an attempt is running.
    QCoro::Task<> reopen();
    // Empty while the configured file is in use; otherwise the sentence for the message bar saying
    // that this workstation works on its local file.
    const QString& fallbackNotice() const { return m_file.fallbackNotice(); }

    // Name and password are taken exactly as given; the callers apply their own rules. A write that
    // fails is logged and thrown with a German text that names the file and the reason.
    QCoro::Task<AppUser> addUser(QString username, QString password);
    // An empty password clears it (the user must set one at the next sign-in).
    QCoro::Task<> setPassword(QString id, QString password);
    // A password of an older form that verifies is stored anew in the current form when the file
    // takes the write; when it does not (read-only, locked), the sign-in still succeeds and the next
    // one tries again.
    QCoro::Task<bool> verifyPassword(QString id, QString password);
    QCoro::Task<> deleteUser(QString id);
    void setCurrentUser(const AppUser& user);
    void logout();
    QCoro::Task<> changeDbPath(QString pathSetting);

    // One tick of the watch: reloads when another workstation changed the file.
    QCoro::Task<> pollNow();

Q_SIGNALS:
    void changed();
    void fallbackNoticeChanged(const QString& notice);

private:
    QCoro::Task<> openDb(QString pathSetting, LegacyPasswords legacy);
    QCoro::Task<> loadUsers();
    QCoro::Task<> migratePasswords();
    QCoro::Task<QString> hashPassword(QString password);
    QCoro::Task<> storePassword(QString id, QString password, bool waitForBusyFile);
    QCoro::Task<> upgradePassword(QString id, QString password);
    QCoro::Task<> reloadAfterForeignChange();
    const AppUser* findUser(const QString& id) const;
    void setOpenFailure(std::optional<OpenFailure> failure);
    // Logs why the write to the file failed and throws it, naming the file.
    QCoro::Task<> failWrite(QString error, QString action);
    QString signedInKey(const QString& pathSetting) const;
    // Notes in the preferences that a user signed in from the shared table now open.
    void rememberSignIn();

    // What surveyFolder found, for the setting it was given.
    struct Survey {
        QString pathSetting;
        bool holdsPracticeTables = false;
    };

    const Logger m_log;
    SecretStore& m_secrets;
    platform::Preferences& m_preferences;
    const int m_iterations;
    std::shared_ptr<const platform::Clock> m_clock;
    SharedSqliteFile m_file;
    // PBKDF2 is slow on purpose; it runs here rather than on the UI thread or behind file work.
    std::unique_ptr<platform::WorkerThread> m_hasher;
    QList<AppUser> m_users;
    std::optional<AppUser> m_currentUser;
    QString m_pathSetting;
    std::optional<OpenFailure> m_openFailure;
    std::optional<Survey> m_survey;
    bool m_reopening = false;
    bool m_usersLoaded = false;
    QTimer m_reopenTimer;
};

} // namespace vexo::core
