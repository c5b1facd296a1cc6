/*
 * Keeps the list of users in one SQLite file that workstations may share, checks and stores their
 * passwords, and holds who is signed in. openDb is the centre: init, the retry timer and
 * changeDbPath go through it, and it decides whether a missing file may be created, loads the
 * users and starts the watch for foreign changes. Writes follow one order: WriteScope, job on the
 * file's worker, loadUsers, markSeen, so that the watch doesn't take them for foreign. m_users is
 * the copy in memory that lookups use, and changed() tells listeners that it, the sign-in or the
 * open state may have changed.
 */
#include "core/database/user_db_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <openssl/crypto.h>

#include "core/app_logger.h"
#include "core/database/patient_db_controller.h"
#include "core/detach.h"
#include "core/secret_store.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/preferences.h"
#include "platform/sqlite_worker.h"

namespace vexo::core {

namespace {

using platform::errorText;
using platform::execSql;

// New files get passwordHash right away, so only files of an older version depend on upgrade for
// that column.
void createTable(QSqlDatabase& db) {
    execSql(db, QStringLiteral("CREATE TABLE IF NOT EXISTS users (id TEXT PRIMARY KEY, username TEXT, "
                               "hasPassword INTEGER, passwordHash TEXT)"));
}

// SQLite has no "add column if missing", so a column that is already there shows up as an
// exception, which is logged while the upgrade goes on. Rows from before the upgrade get '' as
// their hash; together with hasPassword = 1 that is what migratePasswords looks for.
void upgrade(QSqlDatabase& db, const Logger& log) {
    try {
        execSql(db, QStringLiteral("ALTER TABLE users ADD COLUMN passwordHash TEXT DEFAULT ''"));
    } catch (const std::exception& e) {
        log.info(QStringLiteral("Spalte passwordHash existiert evtl. schon: ") + errorText(e));
    }
}

// The upgrade hook captures the log by value because it is called long after this function has
// returned, on the worker thread. It ignores the old version number: there is one step, and it is
// the same for every older file.
SharedSqliteFileTraits userFileTraits(const Logger& log) {
    SharedSqliteFileTraits traits;
    traits.fileName = QString::fromLatin1(UserDbController::kFileName);
    traits.pathRuleName = QStringLiteral("UserDb");
    traits.openFailureName = QStringLiteral("User-DB");
    traits.moveNoticePrefix = QStringLiteral("Hinweis beim Verschieben der User-Datenbank: ");
    traits.displayName = QStringLiteral("Benutzer-Datenbank");
    traits.userVersion = UserDbController::kUserVersion;
    traits.onCreate = createTable;
    traits.localFallback = false;
    traits.onUpgrade = [log](QSqlDatabase& db, int) {
        upgrade(db, log);
    };
    return traits;
}

// Key of a user's old plain-text password in the secret store. It is built from the id, not the
// user name, so reading, migrating and removing all meet the same entry.
QString legacyKey(const QString& id) {
    return QString::fromLatin1(UserDbController::kLegacySecretPrefix) + id;
}

// The files a practice keeps in its shared folder. The mail module's history is named here as the
// module names it: the core can't reach into the module.
QStringList practiceTableNames() {
    return {QString::fromLatin1(UserDbController::kFileName),
            QString::fromLatin1(PatientDbController::kFileName), QString::fromLatin1(AppLogger::kFileName),
            QStringLiteral("vexooffice_email_history.db")};
}

// Compares the UTF-8 bytes without stopping at the first difference, so the time taken doesn't
// tell how much of the text matched. The size check must come first: CRYPTO_memcmp reads the given
// length from both buffers and would run past the shorter one.
bool sameText(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    return x.size() == y.size() && CRYPTO_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

} // namespace

// m_log is handed to userFileTraits and to m_file, so the class has to declare it before m_file:
// members are initialised in the order of declaration. Hashing gets a thread of its own, so a file
// that is slow or busy on its worker doesn't hold up a password check against a stored hash.
UserDbController::UserDbController(SecretStore& secrets, platform::Preferences& preferences,
                                   platform::AppPaths paths, std::shared_ptr<const platform::Clock> clock,
                                   Logger log, UserDbOptions options, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_secrets(secrets)
    , m_preferences(preferences)
    , m_iterations(options.passwordIterations)
    , m_clock(std::move(clock))
    , m_file(userFileTraits(m_log), std::move(paths), m_log, options.file)
    , m_hasher(std::make_unique<platform::WorkerThread>(QStringLiteral("password-hash"))) {
    connect(&m_file, &SharedSqliteFile::modified, this,
            [this]() { detach(reloadAfterForeignChange(), m_log); });
    connect(&m_file, &SharedSqliteFile::fallbackNoticeChanged, this,
            &UserDbController::fallbackNoticeChanged);
    // Single shot: each failed openDb starts it anew, so the interval counts from the end of an
    // attempt and not from its beginning.
    m_reopenTimer.setSingleShot(true);
    m_reopenTimer.setInterval(options.reopenIntervalMs);
    connect(&m_reopenTimer, &QTimer::timeout, this, [this]() { detach(reopen(), m_log); });
}

UserDbController::~UserDbController() = default;

// When opening fails, the exception reaches the caller, but the retry timer is already running by
// then; the caller need not schedule another attempt.
QCoro::Task<> UserDbController::init(QString pathSetting, LegacyPasswords legacy) {
    co_await openDb(pathSetting, legacy);
}

// For a start that opened the file without moving the old passwords. The new hashes change the
// file's modification time, so it is marked as seen afterwards, like any other own write.
QCoro::Task<> UserDbController::migrateLegacyPasswords() {
    // The keychain is no worker of this controller: the controller may be gone when it answers.
    const QPointer<UserDbController> self(this);
    co_await migratePasswords();
    if (!self || !m_file.isOpen())
        co_return;
    co_await m_file.markSeen();
}

// Looks on the worker thread whether the folder holds any known table, and keeps the answer
// together with the setting it belongs to. The file's own name is added because a setting may name
// the file itself: for "/share/p/u.db" the folder is "/share/p" and "u.db" counts too.
QCoro::Task<> UserDbController::surveyFolder(QString pathSetting) {
    const QPointer<UserDbController> guard(this);
    const QString intended = m_file.intendedPath(pathSetting);
    auto job = [intended]() {
        const QDir folder = QFileInfo(intended).absoluteDir();
        QStringList names = practiceTableNames();
        names << QFileInfo(intended).fileName();
        for (const QString& name : names)
            if (QFileInfo::exists(folder.filePath(name)))
                return true;
        return false;
    };
    const bool holds = co_await m_file.worker().run(job);
    if (guard)
        m_survey = Survey{pathSetting, holds};
}

// The mark belongs to the folder, not the file: the settings "/share/p" and "/share/p/u.db" give
// the same key, so naming the file instead of its folder doesn't make a known practice look new.
QString UserDbController::signedInKey(const QString& pathSetting) const {
    return QString::fromLatin1(kSignedInFromPrefix) +
           QFileInfo(m_file.intendedPath(pathSetting)).absolutePath();
}

// Leaves the mark that later makes openDb refuse to create a missing table in this folder. The
// local file, meaning an empty setting, needs none, as openDb may create that one at any time. A
// mark that can't be written is only logged, so it doesn't stop the sign-in.
void UserDbController::rememberSignIn() {
    if (m_pathSetting.trimmed().isEmpty() || !m_file.isOpen())
        return;
    try {
        m_preferences.setValue(signedInKey(m_pathSetting), true);
    } catch (const std::exception& e) {
        m_log.warn(QStringLiteral("Anmeldung aus '%1' konnte nicht vermerkt werden: %2")
                       .arg(m_pathSetting, errorText(e)));
    }
}

// Opens the file the setting names and brings users, passwords and watch into step with it. On
// failure to open or to read the table it records an OpenFailure, starts the retry timer and
// throws. After each wait that leads on to members, the guard is checked first, since the
// controller may have been destroyed meanwhile.
QCoro::Task<> UserDbController::openDb(QString pathSetting, LegacyPasswords legacy) {
    const QPointer<UserDbController> guard(this);
    m_pathSetting = pathSetting;
    m_reopenTimer.stop();
    try {
        // A shared table that is missing is started anew only for a plainly new practice: a folder
        // that held none of the practice's tables, on a workstation that never signed in from it. A
        // share that is not mounted, a deleted file or a new workstation in an old practice must not
        // offer anyone the first-user set-up.
        SharedSqliteFile::NewFile newFile = SharedSqliteFile::NewFile::Allowed;
        if (!pathSetting.trimmed().isEmpty()) {
            // A survey made earlier for the same setting is used as it stands, so it still tells
            // what the folder held before other code put files there. One for another setting is
            // replaced.
            if (!m_survey || m_survey->pathSetting != pathSetting)
                co_await surveyFolder(pathSetting);
            if (!guard)
                co_return;
            bool signedInBefore = true;
            try {
                signedInBefore = m_preferences.value(signedInKey(pathSetting)).toBool();
            } catch (const std::exception&) {
                // Unknown counts as known: no set-up on a guess.
            }
            // Either sign is enough to refuse. An empty folder with no mark gives Allowed; a
            // folder with the patient file but no user file gives Refused, and so does an empty
            // folder from which this workstation once signed in. A file that exists and isn't
            // empty opens in both cases.
            if (m_survey->holdsPracticeTables || signedInBefore)
                newFile = SharedSqliteFile::NewFile::Refused;
        }
        co_await m_file.open(pathSetting, newFile);
    } catch (const std::exception& e) {
        if (guard) {
            // Users of a table that is not open any more must not be offered for sign-in.
            m_users.clear();
            m_usersLoaded = false;
            setOpenFailure(OpenFailure{m_file.path(), errorText(e), !pathSetting.trimmed().isEmpty()});
            m_reopenTimer.start();
        }
        throw;
    }
    if (!guard)
        co_return;
    // No notice before the users are in: an open table without them would read as a first start.
    m_usersLoaded = false;
    m_openFailure.reset();
    co_await loadUsers();
    if (!guard)
        co_return;
    // loadUsers doesn't throw when reading fails, it just leaves the flag as it was. Since the
    // flag was set to false above, false here means that the table couldn't be read, which is
    // treated like a failed open.
    if (!m_usersLoaded) {
        setOpenFailure(OpenFailure{m_file.path(),
                                   QStringLiteral("die Benutzertabelle lässt sich nicht lesen"),
                                   !pathSetting.trimmed().isEmpty()});
        m_reopenTimer.start();
        throw platform::StorageError(m_openFailure->reason);
    }
    if (legacy == LegacyPasswords::AtOpen) {
        co_await migratePasswords();
        if (!guard)
            co_return;
    }
    // Marked before the watch starts, or the first poll could report the hashes just written by
    // migratePasswords as a foreign change.
    co_await m_file.markSeen();
    m_file.startWatching();
    // Someone may still be signed in here after a reopen or a move; the folder now in use then
    // needs its mark too.
    if (guard && m_currentUser)
        rememberSignIn();
}

// Emits changed() only when the failure appears, goes away, or differs in path or reason, so
// retries that keep failing in the same way don't stir the listeners from here. The optionals are
// read only once both are known to hold a value.
void UserDbController::setOpenFailure(std::optional<OpenFailure> failure) {
    const bool same =
        failure.has_value() == m_openFailure.has_value() &&
        (!failure || (failure->path == m_openFailure->path && failure->reason == m_openFailure->reason));
    m_openFailure = std::move(failure);
    if (!same)
        Q_EMIT changed();
}

// Does nothing without a recorded failure or while another attempt is running. changed() goes out
// before and after the attempt, so that listeners can show m_reopening; the flag is cleared on
// success and failure alike because openDb's exception ends here.
QCoro::Task<> UserDbController::reopen() {
    if (m_reopening || !m_openFailure)
        co_return;
    const QPointer<UserDbController> self(this);
    m_reopening = true;
    Q_EMIT changed();
    // What the folder holds now counts: a share that came back, or a folder the administrator made.
    m_survey.reset();
    try {
        // The keychain may still be busy now: the users are loaded before their old passwords move.
        co_await openDb(m_pathSetting, LegacyPasswords::AtOpen);
    } catch (const std::exception&) {
        // Recorded by openDb, which also schedules the next attempt.
    }
    if (!self)
        co_return;
    m_reopening = false;
    Q_EMIT changed();
}

// Replaces m_users in one step once the whole table has been read. When reading fails, the old
// list and flag stay and no signal goes out, so a short lock during a reload doesn't empty the
// list.
QCoro::Task<> UserDbController::loadUsers() {
    if (!m_file.isOpen())
        co_return;
    auto job = [](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral(
                "SELECT id, username, hasPassword, passwordHash FROM users ORDER BY username ASC")))
            throw platform::SqlError(query.lastError().text());
        QList<AppUser> loaded;
        while (query.next()) {
            QVariantMap row;
            for (int i = 0; i < 4; ++i)
                row.insert(query.record().fieldName(i), query.value(i));
            loaded.append(AppUser::fromMap(row));
        }
        return loaded;
    };
    try {
        QList<AppUser> loaded = co_await m_file.runDb(job);
        m_users = std::move(loaded);
        m_usersLoaded = true;
    } catch (const std::exception&) {
        co_return;
    }
    // The signed-in user may have been deleted, here or on another workstation; that ends the
    // sign-in.
    if (m_currentUser && !findUser(m_currentUser->id))
        m_currentUser.reset();
    Q_EMIT changed();
}

// Turns plain passwords from the secret store into hashes in the table. It takes users with
// hasPassword set and an empty hash; those without an entry in the store are passed over and
// looked at again next time.
QCoro::Task<> UserDbController::migratePasswords() {
    if (!m_file.isOpen())
        co_return;
    const QPointer<UserDbController> self(this);
    bool updated = false;
    // A copy, because m_users can be replaced by a reload while this loop waits for the store, the
    // hasher or the file.
    const QList<AppUser> snapshot = m_users;
    for (const AppUser& user : snapshot) {
        if (!user.hasPassword || !user.passwordHash.isEmpty())
            continue;
        const QString key = legacyKey(user.id);
        const std::optional<QString> plain = co_await m_secrets.read(key);
        if (!self)
            co_return;
        if (!plain || plain->isEmpty())
            continue;
        const QString hash = co_await hashPassword(*plain);
        SharedSqliteFile::WriteScope scope(m_file);
        const QString id = user.id;
        auto job = [id, hash](QSqlDatabase& db) {
            execSql(db, QStringLiteral("UPDATE users SET passwordHash = ? WHERE id = ?"), {hash, id});
        };
        co_await m_file.runDb(job);
        // Only after the hash is in the file: if the write throws, this isn't reached and the
        // password is still in the store for the next attempt.
        co_await m_secrets.remove(key);
        if (!self)
            co_return;
        updated = true;
    }
    if (updated)
        co_await loadUsers();
}

// Runs on the hashing thread because the work grows with the number of iterations. The job holds
// copies and doesn't touch the controller from that thread.
QCoro::Task<QString> UserDbController::hashPassword(QString password) {
    const int iterations = m_iterations;
    auto job = [password, iterations]() {
        return PasswordHash::create(password, iterations);
    };
    QString hash = co_await m_hasher->run(job);
    co_return hash;
}

QCoro::Task<> UserDbController::reloadAfterForeignChange() {
    m_log.info(QStringLiteral("Änderung in der User-Datenbank erkannt. Lade Daten neu..."));
    co_await loadUsers();
}

// Checks at once instead of waiting for the timer. A check that fails counts as "no change", so an
// unreachable folder keeps the users already loaded.
QCoro::Task<> UserDbController::pollNow() {
    bool changed = false;
    try {
        changed = co_await m_file.checkModified();
    } catch (const std::exception&) {
        changed = false;
    }
    if (changed)
        co_await reloadAfterForeignChange();
}

// The pointer leads into m_users and dies with the next loadUsers or failed open. Copy what is
// needed before any co_await, or look the user up again afterwards.
const AppUser* UserDbController::findUser(const QString& id) const {
    for (const AppUser& u : m_users)
        if (u.id == id)
            return &u;
    return nullptr;
}

// The password is hashed before the WriteScope begins, so the slow part doesn't suppress polls. An
// empty password gives a user with hasPassword false and no hash.
QCoro::Task<AppUser> UserDbController::addUser(QString username, QString password) {
    AppUser user;
    user.username = username;
    user.hasPassword = !password.isEmpty();
    if (user.hasPassword)
        user.passwordHash = co_await hashPassword(password);
    const qint64 now = m_clock->now().toMSecsSinceEpoch();
    // Without an open file the user gets an id that is free in m_users and is returned without
    // being written anywhere.
    if (!m_file.isOpen()) {
        qint64 id = now;
        while (findUser(QString::number(id)))
            ++id;
        user.id = QString::number(id);
        co_return user;
    }
    SharedSqliteFile::WriteScope scope(m_file);
    // Two users created within one millisecond (here or on another workstation) must not share an
    // id, or the second would replace the first: take the next free one, inside the write lock.
    auto job = [user, now](QSqlDatabase& db) {
        QString id;
        SharedSqliteFile::writeTransaction(db, [&]() {
            qint64 candidate = now;
            while (true) {
                QSqlQuery taken = execSql(db, QStringLiteral("SELECT 1 FROM users WHERE id = ?"),
                                          {QString::number(candidate)});
                if (!taken.next())
                    break;
                ++candidate;
            }
            id = QString::number(candidate);
            execSql(db,
                    QStringLiteral("INSERT INTO users (id, username, hasPassword, passwordHash) "
                                   "VALUES (?, ?, ?, ?)"),
                    {id, user.username, user.hasPassword ? 1 : 0, user.passwordHash});
        });
        return id;
    };
    // The error is carried out of the handler as text because C++ allows no co_await inside a
    // catch block, and failWrite has to wait for the file's worker.
    QString failure;
    try {
        user.id = co_await m_file.runDb(job);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!failure.isEmpty()) {
        QCoro::Task<> failing = failWrite(failure, QStringLiteral("Anlegen von Benutzer '%1'").arg(username));
        co_await std::move(failing);
    }
    co_await loadUsers();
    co_await m_file.markSeen();
    co_return user;
}

QCoro::Task<> UserDbController::setPassword(QString id, QString password) {
    co_await storePassword(id, password, true);
}

// An empty password clears both columns, which leaves the user without one. waitForBusyFile
// chooses between runDb of the file, which repeats the job while the file is busy, and the
// worker's own runDb, which makes a single attempt.
QCoro::Task<> UserDbController::storePassword(QString id, QString password, bool waitForBusyFile) {
    const bool hasPassword = !password.isEmpty();
    QString hash;
    if (hasPassword)
        hash = co_await hashPassword(password);
    const bool open = m_file.isOpen();
    // Declared outside the block so that it lasts until markSeen at the end; a poll between the
    // write and markSeen would otherwise report our own change.
    std::optional<SharedSqliteFile::WriteScope> scope;
    if (open) {
        scope.emplace(m_file);
        auto job = [id, hasPassword, hash](QSqlDatabase& db) {
            execSql(db, QStringLiteral("UPDATE users SET hasPassword = ?, passwordHash = ? WHERE id = ?"),
                    {hasPassword ? 1 : 0, hash, id});
        };
        QString failure;
        try {
            if (waitForBusyFile)
                co_await m_file.runDb(job);
            else
                co_await m_file.worker().runDb(job);
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        // An upgrade at sign-in says for itself that it failed (upgradePassword).
        if (!failure.isEmpty() && !waitForBusyFile)
            throw platform::StorageError(failure);
        if (!failure.isEmpty()) {
            const AppUser* user = findUser(id);
            QCoro::Task<> failing = failWrite(
                failure, QStringLiteral("Speichern des Passworts von '%1'").arg(user ? user->username : id));
            co_await std::move(failing);
        }
    }
    // With an open file this is reached only after the write succeeded, as both failure branches
    // throw. The old plain password must go, since it no longer matches the one just set.
    const QString key = legacyKey(id);
    co_await m_secrets.remove(key);
    if (open) {
        co_await loadUsers();
        co_await m_file.markSeen();
    }
}

// A stored hash decides alone; the secret store is asked only when there is none. Both ways lead a
// password in an old form to upgradePassword, whose failure doesn't change the answer.
QCoro::Task<bool> UserDbController::verifyPassword(QString id, QString password) {
    const AppUser* found = findUser(id);
    if (!found)
        co_return false;
    // Copied because the found entry may be gone after the first wait.
    const QString stored = found->passwordHash;
    if (!stored.isEmpty()) {
        auto job = [password, stored]() {
            return PasswordHash::verify(password, stored);
        };
        const bool ok = co_await m_hasher->run(job);
        // A hash of the old unsalted form is replaced now that the password is known.
        if (ok && PasswordHash::isLegacy(stored))
            co_await upgradePassword(id, password);
        co_return ok;
    }
    const QString key = legacyKey(id);
    const std::optional<QString> plain = co_await m_secrets.read(key);
    if (!plain || !sameText(*plain, password))
        co_return false;
    co_await upgradePassword(id, password);
    co_return true;
}

QCoro::Task<> UserDbController::upgradePassword(QString id, QString password) {
    // The password is right whatever becomes of the upgrade: a file that takes no write now keeps the
    // old form, and the next sign-in tries again. One attempt only, so a locked file does not hold up
    // the sign-in for longer than the busy time.
    QString failure;
    try {
        co_await storePassword(id, password, false);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure.isEmpty())
        co_return;
    const AppUser* user = findUser(id);
    m_log.warn(QStringLiteral("Passwort von '%1' konnte nicht in die neue Form gebracht werden (%2); "
                              "neuer Versuch bei der nächsten Anmeldung.")
                   .arg(user ? user->username : id, failure));
}

// The row goes first and the old secret second, so a failed delete leaves a user who can still
// sign in with a password that hasn't been migrated. loadUsers then also ends the sign-in if the
// deleted user was the current one.
QCoro::Task<> UserDbController::deleteUser(QString id) {
    const bool open = m_file.isOpen();
    std::optional<SharedSqliteFile::WriteScope> scope;
    if (open) {
        scope.emplace(m_file);
        auto job = [id](QSqlDatabase& db) {
            execSql(db, QStringLiteral("DELETE FROM users WHERE id = ?"), {id});
        };
        QString failure;
        try {
            co_await m_file.runDb(job);
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        if (!failure.isEmpty()) {
            const AppUser* user = findUser(id);
            QCoro::Task<> failing = failWrite(
                failure, QStringLiteral("Löschen von Benutzer '%1'").arg(user ? user->username : id));
            co_await std::move(failing);
        }
    }
    const QString key = legacyKey(id);
    co_await m_secrets.remove(key);
    if (open) {
        co_await loadUsers();
        co_await m_file.markSeen();
    }
}

void UserDbController::setCurrentUser(const AppUser& user) {
    m_currentUser = user;
    rememberSignIn();
    Q_EMIT changed();
}

// Doesn't return normally: it has the file explain the error, logs it and throws the same text for
// the user. Callers rely on this to skip their reload and markSeen after a failed write. The
// action is a noun phrase that " fehlgeschlagen: " completes.
QCoro::Task<> UserDbController::failWrite(QString error, QString action) {
    const QString text = co_await m_file.explainWriteFailure(error);
    m_log.error(action + QStringLiteral(" fehlgeschlagen: ") + text);
    throw platform::StorageError(text);
}

// The mark made by rememberSignIn stays, so the folder still counts as known after signing out.
void UserDbController::logout() {
    m_currentUser.reset();
    Q_EMIT changed();
}

// The order protects the data: the old file is deleted by completeMove only after openDb has
// opened the new place and read its users. If openDb throws, completeMove isn't reached and the
// old file remains.
QCoro::Task<> UserDbController::changeDbPath(QString pathSetting) {
    const std::optional<SharedSqliteFile::PendingMove> move = co_await m_file.moveTo(pathSetting);
    co_await openDb(pathSetting, LegacyPasswords::AtOpen);
    if (move)
        co_await m_file.completeMove(*move);
}

} // namespace vexo::core
