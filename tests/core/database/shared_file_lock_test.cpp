// Another workstation holding the shared file's write lock: a real second SQLite connection keeps a
// write transaction open for longer than the busy time while this workstation opens, reads and writes.
#include <QSignalSpy>
#include <QTimer>

#include <utility>

#include "core/database/password_hash.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "support/db_test_support.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::Patient;
using core::PatientDbController;
using core::SharedSqliteFileTimings;
using core::UserDbController;
using test::runSync;

namespace {

// One busy wait is 100 ms, so a lock held for 600 ms outlasts it several times over. With the
// default 40 retries the pauses alone come to 40 x 50 = 2000 ms, which leaves a wide margin before
// a waiting controller gives up. Changing one of these numbers means checking the others.
constexpr int kBusyTimeoutMs = 100;
// Longer than the busy time, shorter than all retries together.
constexpr int kHoldMs = 600;

// The retry count picks the scenario: 40 outlasts the timed hold, 2 gives up soon enough to test
// the failure path, and 0 leaves no second chance, so a test passes only if the operation gets by
// without the lock.
SharedSqliteFileTimings shortTimings(int busyRetries = 40) {
    SharedSqliteFileTimings timings;
    timings.busyTimeoutMs = kBusyTimeoutMs;
    timings.busyRetries = busyRetries;
    timings.busyPauseMs = 50;
    return timings;
}

// Another workstation in the middle of a write: BEGIN IMMEDIATE and one change, not yet committed.
class ForeignWriter {
public:
    // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would take it at the first
    // change, and a writer that had not called write() yet would block nobody. Other connections
    // can still read the last committed state.
    explicit ForeignWriter(const QString& path)
        : m_db(path) {
        m_db.exec("BEGIN IMMEDIATE");
    }
    // Runs inside the open transaction, so other connections don't see the change until commit().
    void write(const QString& sql) { m_db.exec(sql); }
    // Commits once the event loop has run for the given time.
    void commitAfter(int ms) {
        // The timer fires only while this thread's event loop runs, so the test has to be waiting
        // in something like runSync() by then. The lambda holds a bare this, so the writer must
        // still exist when the time is up.
        QTimer::singleShot(ms, [this]() { commit(); });
    }
    // May be called more than once, by the timer and again by the destructor. The flag lets the
    // first call through, since COMMIT without an open transaction is an SQL error.
    void commit() {
        if (m_open)
            m_db.exec("COMMIT");
        m_open = false;
    }
    // Leaving the scope releases the lock and keeps the change. Tests use an inner block to decide
    // when the other workstation is done.
    ~ForeignWriter() { commit(); }

private:
    test::RawDb m_db;
    bool m_open = true;
};

// Files are written in raw SQL before a controller sees them, so each test decides the schema
// version and the rows it starts from. The controllers then work on these real files through the
// paths below.
class SharedFileLockTest : public test::LoggedTest {
protected:
    // The practice's shared folder exists, as an administrator set it up; a missing one is its own case.
    void SetUp() override {
        LoggedTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(shareFolder()));
    }
    QString shareFolder() const { return m_paths.root() + "/share"; }
    QString patientFile() const { return shareFolder() + "/vexooffice_patients.db"; }
    QString userFile() const { return shareFolder() + "/vexooffice_users.db"; }
    // Same file name as the shared one, but in the application support folder: the place the
    // patient controller falls back to, and also the one it uses by choice when no folder is set.
    QString localPatientFile() const { return m_paths.paths().appSupport + "/vexooffice_patients.db"; }

    // The table is the same for each version; only user_version differs. Version 2 opens as it is,
    // while version 1 makes the controller upgrade the file, which needs the write lock.
    void writePatientFile(int version) {
        QDir().mkpath(shareFolder());
        test::RawDb raw(patientFile());
        raw.exec("CREATE TABLE patients (id TEXT PRIMARY KEY, firstName TEXT, lastName TEXT, dob TEXT, "
                 "phone TEXT, email TEXT)");
        raw.exec("INSERT INTO patients VALUES ('1', 'Anna', 'Alt', '', '', '')");
        raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }
    // Version 1 has no passwordHash column, so the hash argument is ignored there. An empty file
    // argument means the usual shared user file; another path gets its parent folder created
    // first.
    void writeUserFile(int version, const QString& hash, const QString& file = {}) {
        const QString path = file.isEmpty() ? userFile() : file;
        QDir().mkpath(QFileInfo(path).path());
        test::RawDb raw(path);
        if (version == 1) {
            raw.exec("CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT, hasPassword INTEGER)");
            raw.exec("INSERT INTO users VALUES ('5', 'Alt', 1)");
        } else {
            raw.exec("CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT, hasPassword INTEGER, "
                     "passwordHash TEXT)");
            raw.exec("INSERT INTO users VALUES ('5', 'Alt', 1, ?)", {hash});
        }
        raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }
    // Two iterations keep the hashing quick. The default timings wait long enough to outlast
    // kHoldMs; tests that want an early failure pass their own.
    std::unique_ptr<UserDbController> makeUsers(SharedSqliteFileTimings timings = shortTimings()) {
        core::UserDbOptions options;
        options.passwordIterations = 2;
        options.file = timings;
        return std::make_unique<UserDbController>(m_secrets, m_preferences, m_paths.paths(),
                                                  std::make_shared<platform::SystemClock>(),
                                                  logger(core::kSystemModule), options);
    }
    // Matches part of a line, case-sensitively, and returns whole lines, so a test can count them
    // and also check the level at the start, such as "WARN|".
    QStringList logged(const QString& text) { return logLines(QStringLiteral("System")).filter(text); }

    test::MemorySecretStore m_secrets;
    test::MemoryPreferences m_preferences;
};

// The file is already at version 2, so opening it has nothing to change. With zero retries and the
// lock held throughout, an open that tried to write would fail here and end in the fallback.
TEST_F(SharedFileLockTest, FileInOrderOpensWhileAnotherWorkstationWrites) {
    writePatientFile(2);
    ForeignWriter other(patientFile());
    other.write("INSERT INTO patients VALUES ('2', 'Bernd', 'Bau', '', '', '')");
    PatientDbController db(m_paths.paths(), logger(core::kSystemModule), shortTimings(0));
    runSync(db.init(shareFolder()));
    EXPECT_EQ(db.dbPath(), patientFile());
    EXPECT_TRUE(db.fallbackNotice().isEmpty());
    // ASSERT rather than EXPECT, because the next line reads the first element and an empty list
    // must stop the test here.
    ASSERT_EQ(db.patients().size(), 1) << "the uncommitted row is not seen";
    EXPECT_EQ(db.patients()[0].id, "1");
    EXPECT_TRUE(logged("Fallback").isEmpty());
}

// The stored hash is already in the salted form, so signing in has no old form to replace and
// works while the lock stays held. The pending rename to 'Anders' must not disturb either step.
TEST_F(SharedFileLockTest, UserFileUnderLockIsNeverReplacedByAnEmptyLocalOne) {
    writeUserFile(2, core::PasswordHash::create("pw", 2));
    ForeignWriter other(userFile());
    other.write("UPDATE users SET username = 'Anders'");
    auto db = makeUsers(shortTimings(0));
    runSync(db->init(shareFolder()));
    EXPECT_EQ(db->dbPath(), userFile());
    ASSERT_EQ(db->users().size(), 1) << "the sign-in card, not the first-user set-up";
    EXPECT_TRUE(runSync(db->verifyPassword("5", "pw")));
}

// Version 1 forces an upgrade, so the open has to wait for the lock. The commit comes from a timer
// on this thread: if init() blocked the event loop while waiting, the lock would not be released
// and the open would run out of retries.
TEST_F(SharedFileLockTest, FileThatMustChangeWaitsForTheLockAndIsUpgradedOnce) {
    writeUserFile(1, {});
    ForeignWriter other(userFile());
    other.write("UPDATE users SET username = 'Alt'");
    other.commitAfter(kHoldMs);
    auto db = makeUsers();
    // Connected before init(), so that a notice raised during the open and withdrawn again would
    // still be counted.
    QSignalSpy notices(db.get(), &UserDbController::fallbackNoticeChanged);
    runSync(db->init(shareFolder()));
    EXPECT_EQ(db->dbPath(), userFile());
    EXPECT_EQ(db->users().size(), 1);
    EXPECT_TRUE(db->fallbackNotice().isEmpty());
    EXPECT_EQ(notices.count(), 0);
    test::RawDb raw(userFile());
    EXPECT_EQ(raw.scalar("PRAGMA user_version").toInt(), 2);
    // An added column goes to the end of the table, so the last name shows that the upgrade ran.
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('users')").last(), "passwordHash");
    // The hold of 600 ms spans several busy waits of 100 ms, yet the lock is reported once and not
    // at each retry.
    EXPECT_EQ(logged("ist von einem anderen Arbeitsplatz gesperrt").size(), 1);
}

// The controller opens before the lock is taken, so only the save has to wait. Row 2 in the result
// shows that the list holds the foreign commit as well as the new patient. The last names Alt, Bau
// and Chor sort the same way as the ids, so the expected order fits both.
TEST_F(SharedFileLockTest, WriteWaitsForTheForeignTransaction) {
    writePatientFile(2);
    PatientDbController db(m_paths.paths(), logger(core::kSystemModule), shortTimings());
    runSync(db.init(shareFolder()));
    ForeignWriter other(patientFile());
    other.write("INSERT INTO patients VALUES ('2', 'Bernd', 'Bau', '', '', '')");
    other.commitAfter(kHoldMs);
    runSync(db.savePatient(Patient{"3", "Cora", "Chor", "", "", ""}));
    QStringList ids;
    for (const Patient& p : db.patients())
        ids << p.id;
    EXPECT_EQ(ids, (QStringList{"1", "2", "3"}));
}

// Version 1 needs a write, and without commitAfter() the lock stays until the end of the test. Two
// retries make three tries of about 100 ms plus two pauses of 50 ms, roughly 400 ms, before the
// controller turns to the local file.
TEST_F(SharedFileLockTest, LockThatOutlastsEveryRetryFallsBackVisibly) {
    writePatientFile(1);
    ForeignWriter other(patientFile());
    other.write("INSERT INTO patients VALUES ('2', 'Bernd', 'Bau', '', '', '')");
    PatientDbController db(m_paths.paths(), logger(core::kSystemModule), shortTimings(2));
    QSignalSpy notices(&db, &PatientDbController::fallbackNoticeChanged);
    runSync(db.init(shareFolder()));
    EXPECT_EQ(db.dbPath(), localPatientFile());
    ASSERT_EQ(notices.count(), 1);
    // The signal carries the notice as its first argument, which must match what the getter
    // returns.
    EXPECT_EQ(notices[0][0].toString(), db.fallbackNotice());
    EXPECT_TRUE(db.fallbackNotice().contains("Patienten-Datenbank")) << db.fallbackNotice().toStdString();
    EXPECT_TRUE(db.fallbackNotice().contains(shareFolder())) << db.fallbackNotice().toStdString();
    const QStringList warnings = logged("Konnte Patient-DB unter " + patientFile());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("WARN|")) << warnings[0].toStdString();
}

// A plain file named "blocked" stands where the parent folder would be, so "blocked/praxis" can't
// be created whatever rights the test runs with.
TEST_F(SharedFileLockTest, UnreachableFolderSetsTheNoticeAMoveToAReachableOneClearsIt) {
    QFile blocker(m_paths.root() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PatientDbController db(m_paths.paths(), logger(core::kSystemModule), shortTimings());
    QSignalSpy notices(&db, &PatientDbController::fallbackNoticeChanged);
    runSync(db.init(m_paths.root() + "/blocked/praxis"));
    EXPECT_TRUE(db.fallbackNotice().contains("Patienten-Datenbank")) << db.fallbackNotice().toStdString();
    runSync(db.changeDbPath(shareFolder()));
    EXPECT_EQ(db.dbPath(), patientFile());
    EXPECT_TRUE(db.fallbackNotice().isEmpty());
    // One signal from init() setting the notice and one from changeDbPath() clearing it.
    EXPECT_EQ(notices.count(), 2);
}

// A shared user file that can't be opened is never stood in for by a local one: an empty local table
// would offer the first-user set-up to anybody at this workstation.
TEST_F(SharedFileLockTest, UserFileThatCantBeOpenedHasNoStandInAndOpensOnceItCan) {
    enum class Cause { ExclusiveLock, DamagedHeader, UnreachableFolder };
    const struct {
        Cause cause;
        const char* reason;
    } cases[] = {
        {Cause::ExclusiveLock, "von einem anderen Arbeitsplatz gesperrt"},
        {Cause::DamagedHeader, "die Datei ist beschädigt oder keine Datenbank"},
        {Cause::UnreachableFolder, "der Ordner fehlt"},
    };
    // Each round gets its own folder, share1 to share3. The log is shared by the rounds, so the
    // different paths keep one round's lines from being counted in the next.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const QString share = m_paths.root() + QStringLiteral("/share%1").arg(++round);
        const QString sharedFile = share + "/vexooffice_users.db";
        writeUserFile(2, core::PasswordHash::create("pw", 2), sharedFile);
        QString setting = share;
        QString expectedPath = sharedFile;
        QByteArray header;
        // Declared outside the branch because the lock must last until the cause is removed
        // further down.
        std::unique_ptr<test::RawDb> holder;
        if (c.cause == Cause::ExclusiveLock) {
            holder = std::make_unique<test::RawDb>(sharedFile);
            // EXCLUSIVE shuts out readers too, unlike the IMMEDIATE lock of ForeignWriter, under
            // which a user file in order still opens.
            holder->exec("BEGIN EXCLUSIVE");
        } else if (c.cause == Cause::DamagedHeader) {
            QFile file(sharedFile);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // The first 64 bytes are kept for the later repair. They include the signature by
            // which SQLite recognises its files, so overwriting them makes it refuse the file.
            // Reading moved the position, hence the seek back to 0 before writing.
            header = file.read(64);
            file.seek(0);
            file.write(QByteArray(64, 'x'));
        } else {
            // The share's mount point is a file: the folder isn't there, and can't be made.
            QFile blocker(share + "-mount");
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            // The good file stays behind in the share folder and is copied to this path once the
            // folder can be made.
            setting = share + "-mount/praxis";
            expectedPath = setting + "/vexooffice_users.db";
        }
        // Background attempts that have ended, seen as the controller leaves its reopening state.
        int attemptsEnded = 0;
        // Declared before db, as is the counter, so both outlive the controller whose signal
        // handler refers to them.
        bool inAttempt = false;
        core::UserDbOptions options;
        options.passwordIterations = 2;
        options.file = shortTimings(2);
        // A short interval lets several background attempts pass within the wait below.
        options.reopenIntervalMs = 20;
        auto db = std::make_unique<UserDbController>(m_secrets, m_preferences, m_paths.paths(),
                                                     std::make_shared<platform::SystemClock>(),
                                                     logger(core::kSystemModule), options);
        QSignalSpy changed(db.get(), &UserDbController::changed);
        // The signal can come several times in one state, so only the step from reopening to not
        // reopening counts. If isReopening() reads true, true, false, false over four signals, the
        // exchange yields true at the third alone and the counter goes up by one.
        QObject::connect(db.get(), &UserDbController::changed, db.get(), [&]() {
            if (db->isReopening())
                inAttempt = true;
            else if (std::exchange(inAttempt, false))
                ++attemptsEnded;
        });
        // The failure reaches the caller as an exception, where the patient controller would carry
        // on with a local file.
        EXPECT_THROW(runSync(db->init(setting)), std::exception);
        EXPECT_FALSE(db->isOpen());
        EXPECT_TRUE(db->users().isEmpty());
        // The lines below dereference the failure, so the test must stop here if there is none.
        ASSERT_TRUE(db->openFailure());
        EXPECT_EQ(db->openFailure()->path, expectedPath);
        EXPECT_TRUE(db->openFailure()->shared);
        EXPECT_TRUE(db->openFailure()->reason.contains(c.reason)) << db->openFailure()->reason.toStdString();
        EXPECT_FALSE(QFile::exists(m_paths.paths().appSupport + "/vexooffice_users.db"))
            << "no stand-in made";
        EXPECT_TRUE(logged("Fallback").isEmpty());
        // Tried again in the background, the failure is told once, not at every attempt.
        ASSERT_TRUE(test::waitUntil([&]() { return attemptsEnded >= 3; })) << "tried again in the background";
        // By now there have been the first open and at least three background attempts, all with
        // the same failure.
        EXPECT_EQ(logged("Konnte User-DB unter " + expectedPath).size(), 1);
        EXPECT_FALSE(db->isOpen());

        // The cause goes away: the file opens by itself.
        if (c.cause == Cause::ExclusiveLock) {
            holder->exec("ROLLBACK");
            holder.reset();
        } else if (c.cause == Cause::DamagedHeader) {
            QFile file(sharedFile);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // ReadWrite doesn't truncate and starts at position 0, so just the damaged bytes are
            // replaced and the rest of the database stays.
            file.write(header);
        } else {
            // The blocking file has to go first, or the folder of the same name could not be
            // created.
            QFile::remove(share + "-mount");
            QDir().mkpath(setting);
            QFile::copy(sharedFile, expectedPath);
        }
        // No second init() here: the controller's own next attempt has to find the file.
        ASSERT_TRUE(test::waitUntil([&]() { return db->isReady(); })) << "opened in the background";
        EXPECT_FALSE(db->openFailure());
        ASSERT_EQ(db->users().size(), 1);
        EXPECT_EQ(db->dbPath(), expectedPath);
        EXPECT_TRUE(runSync(db->verifyPassword("5", "pw")));
        EXPECT_EQ(logged("unter " + expectedPath + " ist wieder erreichbar").size(), 1);
        // A lower bound, since the number of attempts, and so of signals, depends on timing.
        EXPECT_GE(changed.count(), 2);
    }
}

// An empty folder setting means the local file was chosen, so the same path that counts as a
// fallback elsewhere raises no notice here.
TEST_F(SharedFileLockTest, LocalFileByChoiceIsNoFallback) {
    PatientDbController db(m_paths.paths(), logger(core::kSystemModule), shortTimings());
    runSync(db.init(QString()));
    EXPECT_EQ(db.dbPath(), localPatientFile());
    EXPECT_TRUE(db.fallbackNotice().isEmpty());
}

// The file is opened before the lock is taken, so the lock meets only the write that would replace
// the old hash. That write failing must not turn a right password into a refused sign-in.
TEST_F(SharedFileLockTest, OldFormHashSignsInOnALockedFileAndIsUpgradedLater) {
    writeUserFile(2, core::PasswordHash::legacySha256Base64("alt"));
    auto db = makeUsers();
    runSync(db->init(shareFolder()));
    {
        ForeignWriter other(userFile());
        other.write("UPDATE users SET username = 'Alt'");
        EXPECT_TRUE(runSync(db->verifyPassword("5", "alt")));
        // A wrong password has nothing to upgrade, so it adds no warning and the count below stays
        // at one.
        EXPECT_FALSE(runSync(db->verifyPassword("5", "falsch")));
        EXPECT_TRUE(core::PasswordHash::isLegacy(db->users()[0].passwordHash));
        const QStringList warnings = logged("neuer Versuch bei der nächsten Anmeldung");
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings[0].startsWith("WARN|Passwort von 'Alt' konnte nicht"))
            << warnings[0].toStdString();
        EXPECT_FALSE(warnings[0].contains("alt)")) << "never the password";
    }
    // The block above has ended and released the lock, so this sign-in can store the new form.
    EXPECT_TRUE(runSync(db->verifyPassword("5", "alt")));
    EXPECT_TRUE(db->users()[0].passwordHash.startsWith("pbkdf2_sha256$"));
}

TEST_F(SharedFileLockTest, LegacySecretSignsInOnALockedFileAndKeepsTheSecretForLater) {
    writeUserFile(2, QString());
    m_secrets.entries.insert("user_pwd_5", "geheim");
    auto db = makeUsers();
    // The migration at start-up finds the file free; the user's row is then cleared again, as an
    // older workstation would have left it.
    runSync(db->init(shareFolder()));
    {
        test::RawDb raw(userFile());
        // Puts the row back to having no hash, the state in which a sign-in has to look in the
        // secret store.
        raw.exec("UPDATE users SET passwordHash = ''");
    }
    m_secrets.entries.insert("user_pwd_5", "geheim");
    // A time 60 seconds ahead makes the file look changed to pollNow() even where file times are
    // too coarse to tell two quick writes apart.
    test::setModificationTime(userFile(), QDateTime::currentSecsSinceEpoch() + 60);
    runSync(db->pollNow());
    // Confirms the starting point: the reload took in the cleared row and did not migrate it by
    // itself. Otherwise the sign-ins below would not reach the secret.
    ASSERT_EQ(db->users()[0].passwordHash, "");
    {
        ForeignWriter other(userFile());
        other.write("UPDATE users SET username = 'Alt'");
        EXPECT_TRUE(runSync(db->verifyPassword("5", "geheim")));
        // The hash could not be stored, so the secret is still the one record of this password.
        // Removing it now would lock the user out.
        EXPECT_TRUE(m_secrets.entries.contains("user_pwd_5"));
    }
    // With the lock gone the hash can be stored, and the secret may go after that.
    EXPECT_TRUE(runSync(db->verifyPassword("5", "geheim")));
    EXPECT_FALSE(m_secrets.entries.contains("user_pwd_5"));
}

} // namespace
