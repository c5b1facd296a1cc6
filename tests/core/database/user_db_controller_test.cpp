/*
 * Checks the password hash formats, the map form of a user, and the user controller working on
 * real SQLite files. The controller tests mostly call init() on a share folder, act through
 * runSync(), and compare the controller's list with the file, read over a separate raw connection,
 * and with an in-memory secret store. That store holds passwords from before hashes were kept in
 * the file, under "user_pwd_" plus the user's id, and several tests follow such an entry until its
 * hash is stored and the entry removed. Two controllers on one file play two workstations; one
 * learns of the other's change through pollNow(), after the file's time has been moved forward.
 */
#include <QSignalSpy>

#include "core/database/password_hash.h"
#include "core/database/user_db_controller.h"
#include "platform/app_error.h"
#include "support/db_test_support.h"
#include "support/fixed_clock.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::AppUser;
using core::PasswordHash;
using core::UserDbController;
using test::runSync;

namespace {

// Stored hashes have to stay readable, so the output is pinned to fixed values and not merely
// compared with itself. A change that alters these results would make existing passwords fail.
TEST(PasswordHashTest, Pbkdf2KnownAnswer) {
    // RFC 7914 section 11 / common PBKDF2-HMAC-SHA256 vectors.
    EXPECT_EQ(PasswordHash::pbkdf2Sha256("password", "salt", 1).toHex(),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    // A count of 1 has no repeated round, so it can't show a mistake in the loop; 4096 rounds can.
    EXPECT_EQ(PasswordHash::pbkdf2Sha256("password", "salt", 4096).toHex(),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    // The old form has no salt: the same password gives the same text each time, which is why a
    // fixed value can be expected.
    EXPECT_EQ(PasswordHash::legacySha256Base64("abc"), "unqTe93Cu+fGVDVoSs8bG4UBXgOMY4mlpDW/QfQCFu6=");
}

// The count is part of the text, as in "pbkdf2_sha256$3$", so verify() needs no setting and hashes
// with different counts can live side by side. The salt makes two hashes of one password differ,
// so they must be compared with verify(), not as strings.
TEST(PasswordHashTest, SaltedFormNamesItsCountAndVerifies) {
    const QString a = PasswordHash::create("geheim", 3);
    const QString b = PasswordHash::create("geheim", 3);
    EXPECT_NE(a, b) << "salt must differ";
    EXPECT_TRUE(a.startsWith("pbkdf2_sha256$3$"));
    EXPECT_FALSE(PasswordHash::isLegacy(a));
    EXPECT_TRUE(PasswordHash::verify("geheim", a));
    EXPECT_FALSE(PasswordHash::verify("Geheim", a));
    EXPECT_FALSE(PasswordHash::verify("", a));
    const QString legacy = PasswordHash::legacySha256Base64("geheim");
    EXPECT_TRUE(PasswordHash::isLegacy(legacy));
    EXPECT_TRUE(PasswordHash::verify("geheim", legacy));
    EXPECT_FALSE(PasswordHash::verify("geheimX", legacy));
    // Broken values must give false and not an exception: missing fields, a count that is no
    // number, zero or far too high, invalid Base64, and an empty text. The last matters for users
    // without a hash, whom no password may match.
    for (const QString bad : {"pbkdf2_sha256$", "pbkdf2_sha256$x$AA==$AA==", "pbkdf2_sha256$0$AA==$AA==",
                              "pbkdf2_sha256$99999999$AA==$AA==", "pbkdf2_sha256$1$!!$AA==", ""})
        EXPECT_FALSE(PasswordHash::verify("geheim", bad)) << bad.toStdString();
}

// Only the integer 1 sets the flag; 0, 2 and a missing key leave it off, and the text "1" is an
// error rather than being converted. The id goes the other way: the number 1 becomes the text "1".
TEST(AppUserTest, MapFormReadsTheFlagStrictly) {
    const AppUser u = AppUser::fromMap({{"id", 1}, {"username", "Anna"}, {"hasPassword", qlonglong(1)}});
    EXPECT_EQ(u.id, "1");
    EXPECT_TRUE(u.hasPassword);
    EXPECT_EQ(u.passwordHash, "");
    EXPECT_FALSE(AppUser::fromMap({{"hasPassword", 0}}).hasPassword);
    EXPECT_FALSE(AppUser::fromMap({{"hasPassword", 2}}).hasPassword);
    EXPECT_FALSE(AppUser::fromMap({}).hasPassword);
    EXPECT_THROW(AppUser::fromMap({{"hasPassword", "1"}}), platform::StorageError);
    EXPECT_EQ(AppUser::fromMap(u.toMap()), u);
}

class UserDbTest : public test::LoggedTest {
protected:
    // The practice's shared folder exists, as an administrator set it up; a missing one is its own case.
    void SetUp() override {
        LoggedTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(shareFolder()));
    }
    // Without a clock the system time is used; a fixed one makes the ids predictable. The count of
    // 2 keeps hashing quick and shows up in the stored text as "pbkdf2_sha256$2$".
    std::unique_ptr<UserDbController> makeController(std::shared_ptr<test::FixedClock> clock = {}) {
        core::UserDbOptions options;
        options.passwordIterations = 2;
        std::shared_ptr<const platform::Clock> used = clock;
        if (!used)
            used = std::make_shared<platform::SystemClock>();
        return std::make_unique<UserDbController>(m_secrets, m_preferences, m_paths.paths(), used,
                                                  logger(core::kSystemModule), options);
    }
    QString shareFolder() const { return m_paths.root() + "/share"; }
    QString shareFile() const { return shareFolder() + "/vexooffice_users.db"; }
    test::MemorySecretStore m_secrets;
    test::MemoryPreferences m_preferences;
};

// Names are kept with their spaces. The leading space sorts " Ohne " before "Mit", which gives the
// flags 0 and 1 in that order; a trimmed "Ohne" would come second and turn the result round.
TEST_F(UserDbTest, NewUsersGetFlagAndSaltedHashNeverASecret) {
    auto db = makeController();
    runSync(db->init(shareFolder()));
    const AppUser without = runSync(db->addUser(" Ohne ", ""));
    const AppUser with = runSync(db->addUser("Mit", "pw"));
    EXPECT_FALSE(without.hasPassword);
    EXPECT_EQ(without.passwordHash, "");
    EXPECT_EQ(without.username, " Ohne ");
    EXPECT_TRUE(with.hasPassword);
    EXPECT_TRUE(with.passwordHash.startsWith("pbkdf2_sha256$2$"));
    EXPECT_TRUE(m_secrets.entries.isEmpty());
    ASSERT_EQ(db->users().size(), 2);
    EXPECT_EQ(db->users()[0].username, " Ohne ");
    test::RawDb raw(shareFile());
    EXPECT_EQ(raw.column("SELECT hasPassword FROM users ORDER BY username"), (QStringList{"0", "1"}));
    EXPECT_EQ(raw.scalar("PRAGMA user_version").toInt(), 2);
}

TEST_F(UserDbTest, UsersCreatedWithinOneMillisecondKeepDistinctIds) {
    // Ids are the creation time in milliseconds. With the clock standing still the second user
    // would get ...123 again, so it takes the next free number, ...124.
    auto clock = std::make_shared<test::FixedClock>(QDateTime::fromMSecsSinceEpoch(1700000000123));
    auto db = makeController(clock);
    runSync(db->init(shareFolder()));
    const AppUser a = runSync(db->addUser("A", "1"));
    const AppUser b = runSync(db->addUser("B", "2"));
    EXPECT_EQ(a.id, "1700000000123");
    EXPECT_EQ(b.id, "1700000000124");
    EXPECT_EQ(db->users().size(), 2);
}

// Passwords aren't trimmed: three spaces are a valid password and two are a wrong one. An unknown
// id gives false, not an error.
TEST_F(UserDbTest, VerifyRightWrongUnknown) {
    auto db = makeController();
    runSync(db->init(shareFolder()));
    const AppUser u = runSync(db->addUser("Anna", "   "));
    EXPECT_TRUE(runSync(db->verifyPassword(u.id, "   ")));
    EXPECT_FALSE(runSync(db->verifyPassword(u.id, "  ")));
    EXPECT_FALSE(runSync(db->verifyPassword("0", "   ")));
    // An empty password removes the protection: flag and hash are both cleared, and after that
    // even the empty password doesn't verify.
    runSync(db->setPassword(u.id, ""));
    EXPECT_FALSE(db->users()[0].hasPassword);
    EXPECT_EQ(db->users()[0].passwordHash, "");
    EXPECT_FALSE(runSync(db->verifyPassword(u.id, "")));
}

TEST_F(UserDbTest, OldFormHashVerifiesAndIsUpgraded) {
    QDir().mkpath(shareFolder());
    {
        // The raw connection lives in its own block so that it is closed before the controller
        // opens the file.
        test::RawDb raw(shareFile());
        raw.exec("CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT, hasPassword INTEGER, passwordHash "
                 "TEXT)");
        raw.exec("INSERT INTO users VALUES ('5', 'Alt', 1, ?)", {PasswordHash::legacySha256Base64("alt")});
        // Already at version 2, so the open has nothing to migrate and the hash can change only at
        // a sign-in.
        raw.exec("PRAGMA user_version = 2");
    }
    auto db = makeController();
    runSync(db->init(shareFolder()));
    EXPECT_FALSE(runSync(db->verifyPassword("5", "falsch")));
    // A failed attempt must leave the hash alone, since only a right password can be hashed anew.
    EXPECT_TRUE(PasswordHash::isLegacy(db->users()[0].passwordHash));
    EXPECT_TRUE(runSync(db->verifyPassword("5", "alt")));
    EXPECT_TRUE(db->users()[0].passwordHash.startsWith("pbkdf2_sha256$"));
    // The second sign-in runs against the new hash and shows that it was made from the same
    // password.
    EXPECT_TRUE(runSync(db->verifyPassword("5", "alt")));
}

// At the open, or later when the keychain answered only after the open.
TEST_F(UserDbTest, VersionOneFileMigratesLegacySecrets) {
    using Legacy = UserDbController::LegacyPasswords;
    for (const Legacy legacy : {Legacy::AtOpen, Legacy::Later}) {
        SCOPED_TRACE(legacy == Legacy::AtOpen ? "at the open" : "later");
        // The second round starts from a fresh version 1 file, because the first has already
        // upgraded this one.
        QDir(shareFolder()).removeRecursively();
        QDir().mkpath(shareFolder());
        {
            test::RawDb raw(shareFile());
            raw.exec("CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT, hasPassword INTEGER)");
            // The three users cover the cases: Anna has the flag and a secret and is migrated,
            // Bernd has the flag but no secret and keeps an empty hash, and Carla has a secret but
            // no flag, so hers is left where it is.
            raw.exec("INSERT INTO users VALUES ('1', 'Anna', 1)");
            raw.exec("INSERT INTO users VALUES ('2', 'Bernd', 1)");
            raw.exec("INSERT INTO users VALUES ('3', 'Carla', 0)");
            raw.exec("PRAGMA user_version = 1");
        }
        m_secrets.entries.clear();
        m_secrets.entries.insert("user_pwd_1", "anna-pw");
        m_secrets.entries.insert("user_pwd_3", "unused");
        auto db = makeController();
        runSync(db->init(shareFolder(), legacy));
        ASSERT_EQ(db->users().size(), 3);
        // With Later, init() leaves hashes and secrets untouched until migrateLegacyPasswords() is
        // called. From then on both ways must have led to the same result, so the checks below are
        // shared.
        if (legacy == Legacy::Later) {
            EXPECT_EQ(db->users()[0].passwordHash, "");
            EXPECT_TRUE(m_secrets.entries.contains("user_pwd_1"));
            QSignalSpy changed(db.get(), &UserDbController::changed);
            runSync(db->migrateLegacyPasswords());
            EXPECT_GE(changed.count(), 1);
        }
        EXPECT_TRUE(db->users()[0].passwordHash.startsWith("pbkdf2_sha256$"));
        EXPECT_EQ(db->users()[1].passwordHash, "");
        EXPECT_FALSE(m_secrets.entries.contains("user_pwd_1"));
        EXPECT_TRUE(m_secrets.entries.contains("user_pwd_3"));
        EXPECT_TRUE(runSync(db->verifyPassword("1", "anna-pw")));
        // Without a hash and without an entry nothing verifies.
        EXPECT_FALSE(runSync(db->verifyPassword("2", "")));
        EXPECT_FALSE(runSync(db->verifyPassword("2", "x")));
    }
}

// Here the flag is 0 and there is no hash, yet a secret exists, so the sign-in has to look there.
// A wrong password leaves the entry alone; the right one sets the flag, stores the hash and then
// removes the entry.
TEST_F(UserDbTest, LegacyUserVerifiedAtSignInIsMigratedOnTheSpot) {
    auto db = makeController();
    runSync(db->init(shareFolder()));
    const AppUser u = runSync(db->addUser("Dora", ""));
    {
        test::RawDb raw(shareFile());
        raw.exec("UPDATE users SET hasPassword = 0 WHERE id = ?", {u.id});
    }
    m_secrets.entries.insert("user_pwd_" + u.id, "dora");
    EXPECT_FALSE(runSync(db->verifyPassword(u.id, "dor")));
    EXPECT_TRUE(m_secrets.entries.contains("user_pwd_" + u.id));
    EXPECT_TRUE(runSync(db->verifyPassword(u.id, "dora")));
    EXPECT_FALSE(m_secrets.entries.contains("user_pwd_" + u.id));
    EXPECT_TRUE(db->users()[0].hasPassword);
    EXPECT_TRUE(PasswordHash::verify("dora", db->users()[0].passwordHash));
}

TEST_F(UserDbTest, DeletingTheSignedInUserHereOrThereClearsIt) {
    auto here = makeController();
    auto there = makeController();
    runSync(here->init(shareFolder()));
    const AppUser a = runSync(here->addUser("A", "a"));
    const AppUser b = runSync(here->addUser("B", "b"));
    // A leftover from the time before hashes; deleting the user has to remove it too.
    m_secrets.entries.insert("user_pwd_" + a.id, "stale");

    here->setCurrentUser(a);
    // Created after setCurrentUser(), so that only signals from the deletion onwards are counted.
    QSignalSpy changed(here.get(), &UserDbController::changed);
    runSync(here->deleteUser(a.id));
    EXPECT_FALSE(here->currentUser());
    EXPECT_GE(changed.count(), 1);
    EXPECT_FALSE(m_secrets.entries.contains("user_pwd_" + a.id));

    here->setCurrentUser(b);
    // Opened only now, so the second controller reads a file that already lacks A and still has B.
    runSync(there->init(shareFolder()));
    runSync(there->deleteUser(b.id));
    // Moves the file time clearly forward, so the poll notices a deletion made within the same
    // second.
    test::setModificationTime(shareFile(), QDateTime::currentSecsSinceEpoch() + 60);
    runSync(here->pollNow());
    EXPECT_TRUE(here->users().isEmpty());
    EXPECT_FALSE(here->currentUser());
}

// The variable a was taken before the password change, and the signed-in user must still equal it
// after the reload that follows.
TEST_F(UserDbTest, SignedInUserStaysTheSameRecordAcrossReloads) {
    auto db = makeController();
    runSync(db->init(shareFolder()));
    const AppUser a = runSync(db->addUser("A", "a"));
    db->setCurrentUser(a);
    runSync(db->setPassword(a.id, "neu"));
    ASSERT_TRUE(db->currentUser());
    EXPECT_EQ(*db->currentUser(), a);
    db->logout();
    EXPECT_FALSE(db->currentUser());
}

// Without init() there is no file to write to. addUser() still returns a user with an id, but it
// isn't listed and can't sign in, while deleteUser() still removes the secret, which doesn't
// depend on the file.
TEST_F(UserDbTest, UnopenedControllerStoresNothing) {
    auto db = makeController();
    m_secrets.entries.insert("user_pwd_7", "x");
    const AppUser u = runSync(db->addUser("Niemand", "pw"));
    EXPECT_FALSE(u.id.isEmpty());
    EXPECT_TRUE(db->users().isEmpty());
    EXPECT_FALSE(runSync(db->verifyPassword(u.id, "pw")));
    runSync(db->deleteUser("7"));
    EXPECT_TRUE(m_secrets.entries.isEmpty());
}

// The target is a full file path in a folder that doesn't exist yet, unlike the folder given to
// init(). The old file must be gone afterwards: this is a move, and a copy left behind could be
// opened and changed separately.
TEST_F(UserDbTest, MoveCarriesTheUsers) {
    auto db = makeController();
    runSync(db->init(shareFolder()));
    runSync(db->addUser("A", "a"));
    const QString target = m_paths.root() + "/neu/users.db";
    runSync(db->changeDbPath(target));
    EXPECT_EQ(db->dbPath(), target);
    EXPECT_EQ(db->users().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(shareFile()));
}

} // namespace
