/*
 * Drives the patient table through its whole life on real SQLite files: finding the file from a
 * setting, falling back to the local one, upgrading old tables, saving, batches, changes by other
 * workstations, moving and being deleted mid-work. A test usually builds a controller with
 * makeController, runs init on the share folder, and drives each coroutine to its end with
 * runSync. The controller's own list, patients(), is then compared with what a separate raw
 * connection finds in the file. Init has to come before stores, which are refused without it; a
 * second controller on the same folder plays the other workstation.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/app_logger.h"
#include "core/database/database_not_open_error.h"
#include "core/database/patient_db_controller.h"
#include "core/database/shared_sqlite_file.h"
#include "core/database/user_db_controller.h"
#include "modules/mail/email_history_db.h"
#include "platform/clock.h"
#include "platform/sqlite_worker.h"
#include "platform/write_refusal.h"
#include "support/ci_skip.h"
#include "support/db_test_support.h"
#include "support/fakes.h"
#include "support/patient_rows.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/small_disk.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::Patient;
using core::PatientDbController;
using core::SharedSqliteFile;
using test::runSync;

namespace {

using test::idsOf;
using test::P;

TEST(SharedSqliteFilePathRule, SettingsResolveToTheRightFile) {
    test::TempPaths temp;
    const QString support = temp.paths().appSupport;
    const QString root = temp.root();
    const QString name = "vexooffice_patients.db";
    const QString fallback = support + "/" + name;
    // A setting that ends in .db or .sqlite, in upper or lower case, names the file itself;
    // otherwise it is a folder and the standard name is appended. Outer blanks are trimmed from
    // the result, but a trailing blank keeps "blank.db " from counting as a file, so it becomes a
    // folder called blank.db. A setting of blanks alone means the local file.
    const struct {
        QString setting, expected;
    } cases[] = {
        {"", fallback},
        {"   ", fallback},
        {root + "/share", root + "/share/" + name},
        {" " + root + "/spaced ", root + "/spaced/" + name},
        {root + "/deep/a/b/praxis.db", root + "/deep/a/b/praxis.db"},
        {root + "/Mixed.SQLite", root + "/Mixed.SQLite"},
        {root + "/PRAXIS.Db", root + "/PRAXIS.Db"},
        {root + "/blank.db ", root + "/blank.db/" + name},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so that an error from one case cannot show up in the next.
        QString error;
        EXPECT_EQ(SharedSqliteFile::resolvePath(c.setting, name, support, &error,
                                                SharedSqliteFile::MakeFolder::Yes),
                  c.expected)
            << c.setting.toStdString();
        EXPECT_TRUE(error.isEmpty()) << c.setting.toStdString();
    }
    // With MakeFolder::Yes the folders above the file are created as a side effect of resolving,
    // although the database file itself is not opened yet.
    EXPECT_TRUE(QFileInfo(root + "/deep/a/b").isDir());
    EXPECT_TRUE(QFileInfo(root + "/blank.db").isDir());

    // A file where the folder should be stands for an unreachable share.
    QFile blocker(root + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_EQ(SharedSqliteFile::resolvePath(root + "/blocked/sub", name, support, &error,
                                            SharedSqliteFile::MakeFolder::Yes),
              fallback);
    EXPECT_FALSE(error.isEmpty());
    // Emptied so that the second call has to report its own error; the first text would otherwise
    // satisfy the check.
    error.clear();
    EXPECT_EQ(SharedSqliteFile::resolvePath(root + "/blocked/x.db", name, support, &error,
                                            SharedSqliteFile::MakeFolder::Yes),
              fallback);
    EXPECT_FALSE(error.isEmpty());
}

// At start a missing folder is a share that is not there: the local file stands in, and the folder is
// not made anew on the local disk.
TEST(SharedSqliteFilePathRule, AMissingFolderIsNotMadeAtStart) {
    test::TempPaths temp;
    const QString support = temp.paths().appSupport;
    const QString root = temp.root();
    const QString name = "vexooffice_patients.db";
    // A folder setting and a file setting that both need root/mnt/praxis, so both must give the
    // same error text, which names the folder and not the file.
    for (const QString& setting : {root + "/mnt/praxis", root + "/mnt/praxis/praxis.db"}) {
        QString error;
        EXPECT_EQ(
            SharedSqliteFile::resolvePath(setting, name, support, &error, SharedSqliteFile::MakeFolder::No),
            support + "/" + name)
            << setting.toStdString();
        EXPECT_EQ(error, "Ordner '" + root + "/mnt/praxis' fehlt") << setting.toStdString();
        // Looks at the topmost missing folder, which also catches a path that was made only in
        // part.
        EXPECT_FALSE(QFileInfo::exists(root + "/mnt")) << setting.toStdString();
    }
}

class PatientDbTest : public test::LoggedTest {
protected:
    // The practice's shared folder exists, as an administrator set it up; a missing one is its own case.
    void SetUp() override {
        LoggedTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to fall
        // back to the local file by mistake.
        ASSERT_TRUE(QDir().mkpath(shareFolder()));
    }
    // Each call gives a controller of its own that is not opened yet. Two of them on one folder
    // share nothing but the file, as two workstations do.
    std::unique_ptr<PatientDbController> makeController() {
        return std::make_unique<PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
    }
    QString shareFolder() const { return m_paths.root() + "/share"; }
    QString shareFile() const { return shareFolder() + "/vexooffice_patients.db"; }
    // The database's lines in the program's log ("level|message") that contain the text.
    QStringList logged(const QString& text) { return logLines(QStringLiteral("System")).filter(text); }
};

// The patient table on a configured folder that is missing at start works on the local file and says
// so; the folder is not made on the local disk.
TEST_F(PatientDbTest, MissingFolderFallsBackWithoutMakingIt) {
    auto db = makeController();
    const QString setting = m_paths.root() + "/mnt/praxis";
    // A missing folder is no failure of init: it ends normally on the local file, and only
    // fallbackNotice tells that the configured place is not in use.
    runSync(db->init(setting));
    EXPECT_TRUE(db->isOpen());
    EXPECT_EQ(db->dbPath(), m_paths.paths().appSupport + "/vexooffice_patients.db");
    EXPECT_FALSE(db->fallbackNotice().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_paths.root() + "/mnt"));
}

TEST_F(PatientDbTest, NewFileHasVersionTwoAndStoresInLastNameOrder) {
    auto db = makeController();
    runSync(db->init(shareFolder()));
    EXPECT_TRUE(db->isOpen());
    EXPECT_EQ(db->dbPath(), shareFile());
    // Created after init, so the signal of the first load is not counted.
    QSignalSpy changed(db.get(), &PatientDbController::changed);
    // Saved in an order that differs from the sorted one. By first byte the names rank Alpha (41),
    // Zeta (5A), zeta (7A), Äbel (C3 in UTF-8), which gives the ids 4, 1, 2, 3.
    runSync(db->savePatient(P("2", "Eva", "zeta")));
    runSync(db->savePatient(P("1", "Max", "Zeta")));
    runSync(db->savePatient(P("3", "Ida", "Äbel")));
    runSync(db->savePatient(P("4", "Udo", "Alpha")));
    EXPECT_EQ(changed.count(), 4);
    // Byte order: upper case before lower case, umlauts after z.
    EXPECT_EQ(idsOf(db->patients()), (QStringList{"4", "1", "2", "3"}));
    // Saving a known id replaces the row instead of adding one. The last name stays the same, so
    // the patient keeps index 1.
    runSync(db->savePatient(P("1", "Max", "Zeta", "", "0301")));
    EXPECT_EQ(db->patients().size(), 4);
    EXPECT_EQ(db->patients()[1].phone, "0301");

    test::RawDb raw(shareFile());
    EXPECT_EQ(raw.scalar("PRAGMA user_version").toInt(), 2);
    // The write-ahead log needs memory shared between all processes that use the file, which does
    // not work across a network share. The file therefore has to stay with the rollback journal.
    EXPECT_EQ(raw.scalar("PRAGMA journal_mode").toString(), "delete");
}

// The shared patient table on a share that ran full: saving says so in German, naming the folder, and
// the patients stored before are still there.
TEST_F(PatientDbTest, AFullShareIsToldInGermanAndKeepsTheTable) {
    test::SmallDisk disk;
    // Mounting needs rights an ordinary user may lack, so outside CI the test is skipped instead
    // of failing.
    if (!disk.mount())
        VEXO_SKIP_OUTSIDE_CI("mounting a small file system is not allowed here");
    auto db = makeController();
    runSync(db->init(disk.folder()));
    // Had init fallen back to the local file, the full disk would have no effect and the rest
    // would prove nothing.
    ASSERT_EQ(db->dbPath(), disk.folder() + "/vexooffice_patients.db");
    runSync(db->savePatient(P("1", "Anna", "Muster")));
    disk.fill();
    Patient big = P("2", "Bernd", "Beispiel");
    // A short row might still fit into a page the file already has. 200000 characters need new
    // pages, so the file must grow and the write is refused.
    big.email = QString(200000, 'e');
    try {
        runSync(db->savePatient(big));
        // Records the failure without leaving the test, so the table is still checked below.
        ADD_FAILURE() << "the save went through";
    } catch (const platform::StorageError& e) {
        // The text is built from the folder and ENOSPC, so the user reads which place is full and
        // not SQLite's own wording.
        EXPECT_EQ(e.message(), platform::writeRefusalText(disk.folder(), ENOSPC));
    }
    EXPECT_EQ(idsOf(db->patients()), QStringList{"1"});
}

TEST_F(PatientDbTest, OlderFileGainsItsColumnsAndKeepsItsRows) {
    QDir().mkpath(shareFolder());
    {
        // The raw connection lives in its own block so that it is closed before the controller
        // opens and upgrades the file.
        test::RawDb raw(shareFile());
        raw.exec("CREATE TABLE patients (id TEXT PRIMARY KEY, firstName TEXT, lastName TEXT, dob TEXT)");
        raw.exec("INSERT INTO patients VALUES (?, ?, ?, ?)", {"10", "Alt", "Bestand", "1950-01-01"});
        raw.exec("PRAGMA user_version = 1");
    }
    auto db = makeController();
    runSync(db->init(shareFolder()));
    ASSERT_EQ(db->patients().size(), 1);
    // The added columns are empty for the old row and read as empty strings, so it equals a
    // patient made without mail and phone.
    EXPECT_EQ(db->patients()[0], P("10", "Alt", "Bestand", "1950-01-01"));
    runSync(db->savePatient(P("11", "Neu", "Bestand", "", "030", "a@b.de")));
    EXPECT_EQ(db->patients().size(), 2);
    test::RawDb raw(shareFile());
    EXPECT_EQ(raw.scalar("PRAGMA user_version").toInt(), 2);
    // New columns are appended behind the old ones, so an upgraded file has email and phone last.
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('patients')"),
              (QStringList{"id", "firstName", "lastName", "dob", "email", "phone"}));
}

TEST_F(PatientDbTest, CurrentVersionFileWithoutPhoneGainsIt) {
    QDir().mkpath(shareFolder());
    {
        test::RawDb raw(shareFile());
        raw.exec("CREATE TABLE patients (id TEXT PRIMARY KEY, firstName TEXT, lastName TEXT, dob TEXT, email "
                 "TEXT)");
        raw.exec("INSERT INTO patients VALUES ('1', 'A', 'B', '', 'x@y.de')");
        // The version already says 2 while phone is missing, so an upgrade that trusted the number
        // alone would skip this file. The columns have to be looked at as well.
        raw.exec("PRAGMA user_version = 2");
    }
    auto db = makeController();
    runSync(db->init(shareFolder()));
    ASSERT_EQ(db->patients().size(), 1);
    EXPECT_EQ(db->patients()[0].email, "x@y.de");
    EXPECT_EQ(db->patients()[0].phone, "");
}

TEST_F(PatientDbTest, WhoWaitsForTheTableIsLetGoOnceTheFirstInitEndedLoadedOrNot) {
    {
        auto seed = makeController();
        runSync(seed->init(shareFolder()));
        runSync(seed->savePatient(P("7", "Eva", "Zeta")));
    }
    auto db = makeController();
    qsizetype seen = -1;
    // The controller and the result are parameters and not captures: parameters are kept in the
    // coroutine's frame, while captures stay in the lambda object.
    auto waiting = [](PatientDbController& db, qsizetype& seen) -> QCoro::Task<> {
        QCoro::Task<> loading = db.whenLoaded();
        co_await std::move(loading);
        seen = db.patients().size();
    };
    // A QCoro task starts running when it is called, so the waiter is already suspended in
    // whenLoaded before init begins.
    QCoro::Task<> waiter = waiting(*db, seen);
    EXPECT_FALSE(db->isLoaded());
    runSync(db->init(shareFolder()));
    runSync(std::move(waiter));
    EXPECT_EQ(seen, 1) << "the waiter saw the loaded table";
    runSync(db->whenLoaded()); // already loaded: at once

    // Neither the configured file nor the local one opens: init fails, and a waiter still goes on.
    QDir().mkpath(m_paths.root() + "/kaputt/vexooffice_patients.db");
    QDir().mkpath(m_paths.paths().appSupport + "/vexooffice_patients.db");
    auto broken = makeController();
    bool released = false;
    auto marking = [](PatientDbController& db, bool& released) -> QCoro::Task<> {
        QCoro::Task<> loading = db.whenLoaded();
        co_await std::move(loading);
        released = true;
    };
    QCoro::Task<> marked = marking(*broken, released);
    EXPECT_ANY_THROW(runSync(broken->init(m_paths.root() + "/kaputt")));
    runSync(std::move(marked));
    EXPECT_TRUE(released);
    // Loaded here means that the first init has ended, not that there is a table. Code that waits
    // for it must still be ready for a closed database.
    EXPECT_TRUE(broken->isLoaded());
}

TEST_F(PatientDbTest, UnopenableFileFallsBackToTheLocalFile) {
    QDir().mkpath(shareFolder());
    QFile garbage(shareFile());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // Resolving the path succeeds, since folder and file exist. Only opening fails, because these
    // bytes are no SQLite header, so this fallback happens a step later than the one for a missing
    // folder.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    auto db = makeController();
    runSync(db->init(shareFolder()));
    EXPECT_TRUE(db->isOpen());
    EXPECT_EQ(db->dbPath(), m_paths.paths().appSupport + "/vexooffice_patients.db");
    // An administrator finds the fallback in the log.
    const QStringList warnings = logged("Konnte Patient-DB unter ");
    // One fallback, one line: the warning must not be repeated for further attempts on the same
    // file.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("WARN|Konnte Patient-DB unter " + shareFile() + " nicht öffnen: "))
        << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].endsWith(". Fallback auf lokale DB.")) << warnings[0].toStdString();
    // The damaged file is left alone.
    EXPECT_EQ(QFileInfo(shareFile()).size(), 4096);
}

TEST_F(PatientDbTest, UnreachableFolderLogsAndUsesTheLocalFile) {
    QFile blocker(m_paths.root() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto db = makeController();
    const QString setting = m_paths.root() + "/blocked/praxis";
    runSync(db->init(setting));
    EXPECT_EQ(db->dbPath(), m_paths.paths().appSupport + "/vexooffice_patients.db");
    // Here the path itself cannot be resolved, because a file blocks the folder. The warning
    // therefore names the setting as it was given, while a file that fails to open is named by its
    // full path.
    const QStringList warnings = logged("PatientDb: Netzwerkpfad '");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("WARN|PatientDb: Netzwerkpfad '" + setting + "' nicht erreichbar ("))
        << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].endsWith("). Nutze lokalen Pfad.")) << warnings[0].toStdString();
}

// The controller, its file and the file's schema hooks write through the logger handed to the controller.
TEST_F(PatientDbTest, TheControllerAndItsFileWriteToTheLoggerTheyAreHanded) {
    auto [log, recorded] = test::recordingLogger(QStringLiteral("System"));
    QFile blocker(m_paths.root() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PatientDbController here(m_paths.paths(), log);
    // The blocked folder sends this controller to the local file. The empty setting below leads
    // the other one to the same file, so its save is a foreign write for this one.
    runSync(here.init(m_paths.root() + "/blocked/praxis"));
    auto there = makeController();
    runSync(there->init(QString()));
    runSync(there->savePatient(P("2", "Fremd", "Schrift")));
    // File times can be too coarse to tell two writes apart that follow closely. A time a minute
    // ahead makes the change visible to the poll without waiting.
    test::setModificationTime(here.dbPath(), QDateTime::currentSecsSinceEpoch() + 60);
    runSync(here.pollNow());
    for (const char* line : {"WARN|PatientDb: Netzwerkpfad '",
                             "INFO|Änderung in der Patienten-Datenbank erkannt. Lade Daten neu..."}) {
        const QString text = QString::fromUtf8(line);
        // The two lines come from different stages, finding the path and reloading after a poll.
        // Each must be in the handed logger once and be absent from the fixture's logger, which
        // the other controller uses.
        EXPECT_EQ(recorded->lines(QStringLiteral("System")).filter(text).size(), 1) << line;
        EXPECT_TRUE(logged(text).isEmpty()) << line;
    }
}

// The files of this workstation alone (patients, the log) are readable by their owner only, an older
// one too. The files in the shared folder (patients, users, mail history, log) follow one rule whatever
// the umask: the folder's group may read and write them, so the other workstations' users open them,
// and nobody else may.
TEST_F(PatientDbTest, LocalFilesAreTheOwnersAloneSharedOnesTheFoldersGroups) {
    // The owner's rights are left out, so masking with this gives zero exactly when neither the
    // group nor others may read or write.
    constexpr auto others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    const QString local = m_paths.paths().appSupport + "/vexooffice_patients.db";
    ASSERT_TRUE(QDir().mkpath(m_paths.paths().appSupport));
    // An empty file is a valid new database to SQLite, so init opens it and has to tighten its
    // permissions instead of creating it with the right ones.
    QFile older(local);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.close();
    ASSERT_TRUE(QFile::setPermissions(local, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ReadOther));
    auto db = makeController();
    runSync(db->init(QString()));
    ASSERT_EQ(db->dbPath(), local);
    EXPECT_EQ(QFile::permissions(local) & others, 0);
    EXPECT_EQ(QFile::permissions(m_paths.paths().appSupport + "/vexooffice_logs.db") & others, 0);

    ASSERT_TRUE(QDir().mkpath(shareFolder()));
    // The practice's group owns the shared folder; a file this workstation made earlier under the
    // umask's rule (readable by all) is brought to the rule as well.
    gid_t practice = ::getegid();
    // Only root may give the folder to a foreign group. With one, the check on st_gid shows that
    // files take the folder's group and not that of the process; without root both are the same.
    // The uid of -1 leaves the owner unchanged.
    if (::geteuid() == 0) {
        practice = 65534;
        ASSERT_EQ(::chown(QFile::encodeName(shareFolder()).constData(), uid_t(-1), practice), 0);
    }
    {
        test::RawDb earlier(shareFolder() + "/vexooffice_users.db");
        earlier.exec("CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT, hasPassword INTEGER, "
                     "passwordHash TEXT)");
    }
    ASSERT_TRUE(QFile::setPermissions(shareFolder() + "/vexooffice_users.db",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Left to the umask, SQLite's usual mode 0644 would stay 0644 under 022 and become 0600 under
    // 077. Both rounds must end at 0660, so the mode has to be set explicitly.
    for (const mode_t umask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(umask);
        // The umask belongs to the whole process, so the old one is put back before the
        // assertions, one of which can leave the test early.
        const mode_t previous = ::umask(umask);
        // Removed so that the second round creates the patient file anew under its own umask and
        // does not find the one from the first.
        QFile::remove(shareFile());
        auto shared = makeController();
        runSync(shared->init(shareFolder()));
        test::MemorySecretStore secrets;
        test::MemoryPreferences preferences;
        core::UserDbController users(secrets, preferences, m_paths.paths(),
                                     std::make_shared<platform::SystemClock>(), logger(core::kSystemModule));
        runSync(users.init(shareFolder()));
        mail::EmailHistoryDb history(m_paths.paths(), std::make_shared<platform::SystemClock>(),
                                     logger(core::kSystemModule));
        runSync(history.open(shareFolder()));
        runSync(m_logDatabase->changeDbPath(shareFolder()));
        ::umask(previous);
        for (const char* name : {"vexooffice_patients.db", "vexooffice_users.db", "vexooffice_logs.db",
                                 mail::EmailHistoryDb::kFileName}) {
            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(shareFolder() + "/" + name).constData(), &info), 0) << name;
            // The mask 07777 includes the setuid, setgid and sticky bits, so the mode must be 0660
            // and nothing more.
            EXPECT_EQ(info.st_mode & 07777, 0660u) << name;
            EXPECT_EQ(info.st_gid, practice) << name;
        }
        // Takes the log off the share again, so the next round moves it there under the other
        // umask.
        runSync(m_logDatabase->changeDbPath(QString()));
    }
}

TEST_F(PatientDbTest, LegacyFileBesideTheProgramIsCopiedOnlyWhenNoTargetExists) {
    {
        // Written into the program's folder before the first init, because init is the moment when
        // a file found there is copied to the configured place.
        test::RawDb raw(m_paths.paths().executableDir + "/vexooffice_patients.db");
        raw.exec("CREATE TABLE patients (id TEXT PRIMARY KEY, firstName TEXT, lastName TEXT, dob TEXT, "
                 "phone TEXT, email TEXT)");
        raw.exec("INSERT INTO patients VALUES ('L1', 'Alt', 'Legacy', '', '', '')");
    }
    {
        auto db = makeController();
        runSync(db->init(shareFolder()));
        EXPECT_EQ(idsOf(db->patients()), QStringList{"L1"});
        // Leaves an empty table in an existing file. The second init must go by the file and not
        // by the number of rows, or the deleted patient would come back from the old copy.
        runSync(db->deletePatient("L1"));
        EXPECT_TRUE(db->patients().isEmpty());
    }
    auto again = makeController();
    runSync(again->init(shareFolder()));
    EXPECT_TRUE(again->patients().isEmpty());
}

TEST_F(PatientDbTest, BatchWritesAreAllOrNothing) {
    auto db = makeController();
    runSync(db->init(shareFolder()));
    // Id 1 appears twice in one batch. The rows are written in order, so the later one wins and
    // the table holds two patients, with A2 as the first name of id 1.
    runSync(db->savePatients({P("1", "A", "Eins"), P("2", "B", "Zwei"), P("1", "A2", "Eins")}));
    EXPECT_EQ(idsOf(db->patients()), (QStringList{"1", "2"}));
    EXPECT_EQ(db->patients()[0].firstName, "A2");

    QSignalSpy changed(db.get(), &PatientDbController::changed);
    // With nothing to delete or store the call ends without a signal, so views are not refreshed
    // for nothing.
    runSync(db->syncPatientsBatch({}, {}));
    EXPECT_EQ(changed.count(), 0);

    // Deletions run before stores: id 1 is in both lists and survives with its new values. The
    // unknown id is passed over, and the whole batch gives one signal. Drei sorts before Eins,
    // hence 3 before 1.
    runSync(db->syncPatientsBatch({"2", "1", "nix"}, {P("1", "Neu", "Eins"), P("3", "C", "Drei")}));
    EXPECT_EQ(idsOf(db->patients()), (QStringList{"3", "1"}));
    EXPECT_EQ(changed.count(), 1);

    // A broken batch leaves the table as it was.
    {
        test::RawDb raw(shareFile());
        // The trigger sits in the file, so it also acts on the controller's connection. Id 4 is
        // inserted first and goes through, then bad aborts, and the rollback has to take 4 out
        // again.
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON patients WHEN NEW.id = 'bad' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_THROW(runSync(db->savePatients({P("4", "D", "Vier"), P("bad", "E", "Fuenf")})),
                 platform::SqlError);
    test::RawDb raw(shareFile());
    EXPECT_EQ(raw.column("SELECT id FROM patients ORDER BY id"), (QStringList{"1", "3"}));
}

TEST_F(PatientDbTest, UnopenedControllerRefusesStoresAndIgnoresDeletes) {
    auto db = makeController();
    try {
        runSync(db->savePatient(P("1", "A", "B")));
        FAIL() << "no error";
    } catch (const core::DatabaseNotOpenError& e) {
        EXPECT_EQ(e.message(), "Patienten-Datenbank ist nicht initialisiert.");
    }
    // Even an empty batch is refused, so the check for an open database comes before the shortcut
    // for having nothing to do.
    EXPECT_THROW(runSync(db->savePatients({})), core::DatabaseNotOpenError);
    EXPECT_THROW(runSync(db->syncPatientsBatch({}, {})), core::DatabaseNotOpenError);
    // Deleting returns quietly on a closed database: no row can be there to remove, while a lost
    // store has to be reported.
    runSync(db->deletePatient("1"));
    EXPECT_TRUE(db->patients().isEmpty());
}

TEST_F(PatientDbTest, ForeignWriteIsPickedUpOwnWriteIsNot) {
    auto here = makeController();
    auto there = makeController();
    runSync(here->init(shareFolder()));
    runSync(there->init(shareFolder()));
    QSignalSpy hereChanged(here.get(), &PatientDbController::changed);

    runSync(here->savePatient(P("1", "Eigen", "Schrift")));
    EXPECT_EQ(hereChanged.count(), 1);
    // The controller's own save changed the file too. The poll must know that state already, or
    // each save would load the table twice.
    runSync(here->pollNow());
    EXPECT_EQ(hereChanged.count(), 1) << "own write reloaded twice";

    runSync(there->savePatient(P("2", "Fremd", "Schrift")));
    test::setModificationTime(shareFile(), QDateTime::currentSecsSinceEpoch() + 60);
    runSync(here->pollNow());
    EXPECT_EQ(hereChanged.count(), 2);
    EXPECT_EQ(idsOf(here->patients()), (QStringList{"1", "2"}));
    EXPECT_EQ(logged("Änderung in der Patienten-Datenbank"),
              QStringList{"INFO|Änderung in der Patienten-Datenbank erkannt. Lade Daten neu..."});
    // The file time still lies in the future, yet nothing is reloaded. The poll compares with the
    // state it saw last and not with the clock.
    runSync(here->pollNow());
    EXPECT_EQ(hereChanged.count(), 2);
}

TEST_F(PatientDbTest, TheTimerPollsOnItsOwn) {
    core::SharedSqliteFileTimings timings;
    // Short enough for the test to see a poll soon. The timings go in through the constructor, so
    // they are fixed before init.
    timings.pollIntervalMs = 20;
    PatientDbController here(m_paths.paths(), logger(core::kSystemModule), timings);
    auto there = makeController();
    runSync(here.init(shareFolder()));
    runSync(there->init(shareFolder()));
    runSync(there->savePatient(P("9", "Timer", "Test")));
    test::setModificationTime(shareFile(), QDateTime::currentSecsSinceEpoch() + 60);
    // The table was empty when this controller opened it and pollNow is not called, so the one
    // patient can only arrive through the timer.
    EXPECT_TRUE(test::waitUntil([&]() { return here.patients().size() == 1; }));
}

TEST_F(PatientDbTest, MoveToAnEmptyFolderCarriesTheFile) {
    auto db = makeController();
    runSync(db->init(shareFolder()));
    runSync(db->savePatient(P("1", "A", "Umzug")));
    const QString target = m_paths.root() + "/neu";
    // The target folder does not exist yet. A move is an explicit choice by the user, so the
    // folder is made here, unlike at start.
    runSync(db->changeDbPath(target));
    EXPECT_EQ(db->dbPath(), target + "/vexooffice_patients.db");
    EXPECT_EQ(idsOf(db->patients()), QStringList{"1"});
    EXPECT_FALSE(QFileInfo::exists(shareFile()));
    // Neither a journal nor a temporary copy may be left behind: the moved file has to be complete
    // by itself.
    EXPECT_EQ(QDir(target).entryList(QDir::Files), QStringList{"vexooffice_patients.db"});
    // Saving again shows that the controller is connected to the moved file and not merely showing
    // the list it had before.
    runSync(db->savePatient(P("2", "B", "Umzug")));
    EXPECT_EQ(db->patients().size(), 2);
}

TEST_F(PatientDbTest, MoveToAFolderWithADatabaseOpensItUntouched) {
    const QString target = m_paths.root() + "/vorhanden";
    ASSERT_TRUE(QDir().mkpath(target));
    {
        auto other = makeController();
        runSync(other->init(target));
        runSync(other->savePatient(P("X", "Dort", "Schon")));
    }
    auto db = makeController();
    runSync(db->init(shareFolder()));
    runSync(db->savePatient(P("1", "Hier", "Bisher")));
    runSync(db->changeDbPath(target));
    // A database already in the target wins, and the two tables are not merged: X is shown, and
    // patient 1 stays in the old file, which is not deleted.
    EXPECT_EQ(idsOf(db->patients()), QStringList{"X"});
    EXPECT_TRUE(QFileInfo::exists(shareFile()));
    test::RawDb raw(shareFile());
    EXPECT_EQ(raw.column("SELECT id FROM patients"), QStringList{"1"});
}

// A controller that goes away (sign-out, storage move, end of the program) while its database work
// is pending: the work still reaches the file, and nothing of the controller's runs afterwards.
TEST_F(PatientDbTest, AControllerDeletedWhileItsWorkIsPendingLeavesTheWorkDoneAndNeverResumes) {
    using Operation = std::function<QCoro::Task<>(PatientDbController&, const QString& root)>;
    // Each row names an operation, whether the controller is opened beforehand, and the ids its
    // file must hold at the end. The seed is patient 1, so the batch that deletes 1 and stores 3
    // must leave 3 alone, and the move must leave 1 in the new folder.
    const struct {
        const char* label;
        bool opened;
        Operation operation;
        QString file; // relative to the test folder
        QStringList ids;
    } cases[] = {
        {"init",
         false,
         [](auto& db, const QString& root) { return db.init(root + "/share"); },
         "share/vexooffice_patients.db",
         {"1"}},
        {"save",
         true,
         [](auto& db, const QString&) { return db.savePatient(P("2", "B", "Neu")); },
         "share/vexooffice_patients.db",
         {"1", "2"}},
        {"batch",
         true,
         [](auto& db, const QString&) { return db.syncPatientsBatch({"1"}, {P("3", "C", "Neu")}); },
         "share/vexooffice_patients.db",
         {"3"}},
        {"delete",
         true,
         [](auto& db, const QString&) { return db.deletePatient("1"); },
         "share/vexooffice_patients.db",
         {}},
        {"poll",
         true,
         [](auto& db, const QString&) { return db.pollNow(); },
         "share/vexooffice_patients.db",
         {"1"}},
        {"move",
         true,
         [](auto& db, const QString& root) { return db.changeDbPath(root + "/neu"); },
         "neu/vexooffice_patients.db",
         {"1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has folders of its own, so a file written or moved by one cannot change the
        // expected ids of the next.
        test::TempPaths paths;
        ASSERT_TRUE(QDir().mkpath(paths.root() + "/share"));
        {
            PatientDbController seed(paths.paths(), logger(core::kSystemModule));
            runSync(seed.init(paths.root() + "/share"));
            runSync(seed.savePatient(P("1", "A", "Alt")));
        }
        auto db = std::make_unique<PatientDbController>(paths.paths(), logger(core::kSystemModule));
        if (c.opened)
            runSync(db->init(paths.root() + "/share"));
        // Calling the operation runs it up to its first wait, so its database work is already
        // handed over when the controller is deleted below. The task is kept in order to see
        // whether it ever finishes.
        QCoro::Task<> pending = c.operation(*db, paths.root());
        // Deleting the controller ends its worker after the queued jobs: every result is on its way
        // once it returns, and handing out what is posted delivers it.
        db.reset();
        // Results come back as posted events. Without this call they would still lie in the queue,
        // and the check below would pass without having tested anything.
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(pending.isReady()) << "a coroutine of the deleted controller took its result";
        // Opened after the controller is gone, so it shows what reached the disk and not what the
        // controller held in memory.
        test::RawDb raw(paths.root() + "/" + c.file);
        EXPECT_EQ(raw.column("SELECT id FROM patients ORDER BY id"), c.ids);
    }
}

} // namespace
