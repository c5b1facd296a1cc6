// The shared download history: real SQLite files in a temporary folder, a second real connection as
// another workstation.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "modules/mail/email_history_db.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "support/db_test_support.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using mail::EmailHistoryDb;
using mail::EmailHistoryTimings;
using mail::MailRecordResult;
using test::runSync;
using Outcome = MailRecordResult::Outcome;

namespace {

// Keeps lock waits in the range of milliseconds. The number of attempts is the one setting that
// tests vary: 3 to give up soon, 200 to outlast a lock that is released later.
EmailHistoryTimings shortTimings(int lockAttempts = 20) {
    EmailHistoryTimings timings;
    timings.file.busyTimeoutMs = 50;
    timings.file.busyRetries = 2;
    timings.file.busyPauseMs = 20;
    timings.lockAttempts = lockAttempts;
    timings.lockPauseMs = 20;
    timings.lockJitterMs = 10;
    return timings;
}

// Writes the given files into folder; a failed attempt removes what it created, newest first.
EmailHistoryDb::FileWriter writerOf(QString folder, QStringList names, int* calls = nullptr) {
    // Every call of the returned writer makes a fresh set of callbacks with its own list of
    // created files, so one attempt can't discard what another one wrote. The calls pointer is
    // kept as it is, so the counter must outlive the writer.
    return [folder, names, calls]() {
        // Shared because write and discard are separate lambdas with their own copies; a plain
        // list would leave discard with an empty one.
        auto created = std::make_shared<QStringList>();
        mail::MailFiles files;
        files.write = [folder, names, calls, created]() {
            // Counted before the first file is touched, so an attempt that fails later counts as
            // well, and 0 proves that writing was never begun.
            if (calls)
                ++*calls;
            QDir().mkpath(folder);
            for (const QString& name : names) {
                // The path is noted before the file is opened. A file that was created but failed
                // during its write is thus on the list and gets removed too.
                const QString path = folder + "/" + name;
                *created << path;
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
                    throw platform::StorageError("Schreiben fehlgeschlagen: " + path);
            }
            // This number comes back as the count of the record result: two names give 2, an empty
            // list gives 0.
            return int(names.size());
        };
        files.settle = []() {
        };
        files.discard = [created]() {
            // A path can be on the list without being a file of this mail: in the failed-writer
            // test c.pdf is a folder, noted just before its open fails. The isFile check passes
            // over it.
            for (auto it = created->crbegin(); it != created->crend(); ++it)
                if (QFileInfo(*it).isFile())
                    QFile::remove(*it);
            return QStringList();
        };
        return files;
    };
}

class EmailHistoryDbTest : public test::LoggedTest {
protected:
    // The practice's shared folder exists, as an administrator set it up.
    void SetUp() override {
        LoggedTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(share()));
    }
    QString share() const { return m_paths.root() + "/share"; }
    QString shareFile() const { return share() + "/vexooffice_email_history.db"; }
    QString inbox() const { return m_paths.root() + "/inbox"; }
    // An empty setting selects the local file in the application support folder; a folder selects
    // the history file inside it. Opening the same folder twice gives two connections to one file.
    std::unique_ptr<EmailHistoryDb> openAt(const QString& setting,
                                           EmailHistoryTimings timings = shortTimings()) {
        auto db = std::make_unique<EmailHistoryDb>(m_paths.paths(), std::make_shared<platform::SystemClock>(),
                                                   logger(core::kSystemModule), timings);
        runSync(db->open(setting));
        return db;
    }
};

TEST(EmailMailKey, CompactJsonOfFourStrings) {
    // The rows fix the normal form of a key. The server is trimmed and lower-cased, user and
    // folder are trimmed, and "INBOX" keeps its case. The id is not trimmed: its newline survives
    // as the JSON escape \n. Quotes and backslashes are escaped, while umlauts stay as they are.
    // Changing any of this would make mails already recorded look new.
    const struct {
        QString server, user, folder, id, expected;
    } cases[] = {
        {" IMAP.Praxis.de ", "empfang@praxis.de", " INBOX ", "42",
         R"(["imap.praxis.de","empfang@praxis.de","INBOX","42"])"},
        {"h", " anna ", "Befunde/Labor", "7", R"(["h","anna","Befunde/Labor","7"])"},
        {"h", "u", "Übergänge", "abc@x", R"(["h","u","Übergänge","abc@x"])"},
        {"h", "u\"q", "a\\b", "1\n", R"(["h","u\"q","a\\b","1\n"])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmailHistoryDb::mailKey(c.server, c.user, c.folder, c.id), c.expected)
            << c.expected.toStdString();
}

TEST_F(EmailHistoryDbTest, RecordsOnceAcrossWorkstations) {
    auto first = openAt(share());
    auto second = openAt(share());
    ASSERT_EQ(first->path(), shareFile());
    ASSERT_EQ(second->path(), shareFile());
    const QString key = EmailHistoryDb::mailKey("h", "u", "INBOX", "1");
    // Built without a time zone, so it is local time, and the stored text expected below repeats
    // the same clock time with milliseconds and no offset.
    const QDateTime received(QDate(2026, 3, 4), QTime(5, 6, 7));

    int calls = 0;
    const MailRecordResult done =
        runSync(first->recordMail(key, received, writerOf(inbox(), {"a.pdf", "a.pdf.meta"}, &calls)));
    EXPECT_EQ(done.outcome, Outcome::Recorded);
    EXPECT_EQ(done.count, 2);
    // The second writer names a different file, b.pdf. If it ran in spite of the existing record,
    // the file would give it away, as would the shared counter going to 2.
    const MailRecordResult again =
        runSync(second->recordMail(key, received, writerOf(inbox(), {"b.pdf"}, &calls)));
    EXPECT_EQ(again.outcome, Outcome::AlreadyRecorded);
    EXPECT_EQ(calls, 1) << "the second workstation writes nothing";
    EXPECT_FALSE(QFile::exists(inbox() + "/b.pdf"));
    EXPECT_EQ(runSync(second->keys()), QSet<QString>{key});

    const auto rows = runSync(second->history(""));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].emailDate, "2026-03-04T05:06:07.000");
    // The processing time is the current one and can't be compared, but its form can: date 10, "T"
    // 1 and time with milliseconds 12 characters make 23.
    EXPECT_EQ(rows[0].processedAt.size(), 23);
}

TEST_F(EmailHistoryDbTest, MailWithoutDateOrFilesIsRecordedWithNullDate) {
    auto db = openAt("");
    EXPECT_EQ(db->path(), m_paths.paths().appSupport + "/vexooffice_email_history.db");
    const MailRecordResult done = runSync(db->recordMail("k", QDateTime(), writerOf(inbox(), {})));
    EXPECT_EQ(done.outcome, Outcome::Recorded);
    EXPECT_EQ(done.count, 0);
    test::RawDb raw(db->path());
    // Asked through a raw connection, because an empty text and NULL could look the same once read
    // back through the history.
    EXPECT_TRUE(raw.scalar("SELECT email_date IS NULL FROM processed_emails WHERE id = 'k'").toBool());
}

TEST_F(EmailHistoryDbTest, FailedWriterLeavesNoFilesAndNoRow) {
    auto db = openAt(share());
    QDir().mkpath(inbox());
    // A folder where the third file should go makes its write fail after two files were written.
    QDir().mkpath(inbox() + "/c.pdf");
    // The exception thrown inside write has to arrive as the outcome Failed with its text, not as
    // an exception out of recordMail.
    const MailRecordResult failed =
        runSync(db->recordMail("k", QDateTime(), writerOf(inbox(), {"a.pdf", "a.pdf.json", "c.pdf"})));
    EXPECT_EQ(failed.outcome, Outcome::Failed);
    EXPECT_TRUE(failed.error.contains("Schreiben fehlgeschlagen")) << failed.error.toStdString();
    EXPECT_FALSE(QFile::exists(inbox() + "/a.pdf"));
    EXPECT_FALSE(QFile::exists(inbox() + "/a.pdf.json"));
    EXPECT_TRUE(QDir(inbox() + "/c.pdf").exists()) << "only what this mail created is removed";
    EXPECT_TRUE(runSync(db->keys()).isEmpty());
    // The next check tries the mail again.
    QDir(inbox() + "/c.pdf").removeRecursively();
    // The same key must be accepted now, which shows that the failed attempt left neither a row
    // nor an open transaction.
    EXPECT_EQ(runSync(db->recordMail("k", QDateTime(), writerOf(inbox(), {"a.pdf", "c.pdf"}))).outcome,
              Outcome::Recorded);
}

TEST_F(EmailHistoryDbTest, LockHeldThroughEveryAttemptLeavesNothingBehind) {
    auto db = openAt(share(), shortTimings(3));
    test::RawDb other(shareFile());
    // An exclusive SQLite transaction on a second connection stops others from writing, just as a
    // busy workstation would.
    other.exec("BEGIN EXCLUSIVE");
    int calls = 0;
    const MailRecordResult locked =
        runSync(db->recordMail("k", QDateTime(), writerOf(inbox(), {"a.pdf"}, &calls)));
    // Released before the checks, since the query for the keys needs the database too.
    other.exec("ROLLBACK");
    EXPECT_EQ(locked.outcome, Outcome::Locked);
    // The writer is called only once the lock is held. Writing first would leave files in the
    // inbox that no history row accounts for.
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(QFile::exists(inbox() + "/a.pdf"));
    EXPECT_TRUE(runSync(db->keys()).isEmpty());
}

TEST_F(EmailHistoryDbTest, LockReleasedMeanwhileIsWaitedFor) {
    // 200 attempts with 20 ms between them come to about 4 s of pauses, far more than the 300 ms
    // the lock is held.
    auto db = openAt(share(), shortTimings(200));
    test::RawDb other(shareFile());
    other.exec("BEGIN EXCLUSIVE");
    // The timer fires in this thread's event loop, so the commit depends on runSync keeping that
    // loop running while it waits. A blocking wait would never see the lock released.
    QTimer::singleShot(300, [&other]() { other.exec("COMMIT"); });
    const MailRecordResult done = runSync(db->recordMail("k", QDateTime(), writerOf(inbox(), {"a.pdf"})));
    EXPECT_EQ(done.outcome, Outcome::Recorded);
    EXPECT_TRUE(QFile::exists(inbox() + "/a.pdf"));
}

TEST_F(EmailHistoryDbTest, OlderFileGainsTheDateColumnAndKeepsItsRows) {
    QDir().mkpath(share());
    {
        // The inner scope closes this connection before the history opens the file, so the upgrade
        // meets no competing connection.
        test::RawDb raw(shareFile());
        raw.exec("CREATE TABLE processed_emails (id TEXT PRIMARY KEY, processed_at TEXT)");
        raw.exec("INSERT INTO processed_emails VALUES ('alt', '2025-01-01T00:00:00.000')");
    }
    auto db = openAt(share());
    EXPECT_EQ(runSync(db->keys()), QSet<QString>{"alt"});
    test::RawDb raw(shareFile());
    // Columns are listed in table order. The added date column comes last, which the inserts
    // without column names in the next test rely on.
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('processed_emails')"),
              (QStringList{"id", "processed_at", "email_date"}));
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('email_attachments')"),
              (QStringList{"email_id", "source_file"}));
}

TEST_F(EmailHistoryDbTest, HistorySearchDeleteAndRename) {
    auto db = openAt(share());
    test::RawDb raw(shareFile());
    // Inserted after opening, when the tables exist. The values are the id, the processing time
    // and the mail's date.
    raw.exec("INSERT INTO processed_emails VALUES ('a1', '2026-01-01T10:00:00.000', NULL)");
    raw.exec(
        "INSERT INTO processed_emails VALUES ('b2', '2026-01-02T10:00:00.000', '2025-12-31T08:00:00.000')");
    raw.exec("INSERT INTO processed_emails VALUES ('c3', '2026-01-03T10:00:00.000', NULL)");

    const auto ids = [&db](const QString& search) {
        QStringList out;
        for (const auto& row : runSync(db->history(search)))
            out << row.id;
        return out;
    };
    // The latest processing time comes first: 3, 2, then 1 January.
    EXPECT_EQ(ids(""), (QStringList{"c3", "b2", "a1"}));
    // All three were processed in 2026, so "2025-12" can match only through the mail date of b2.
    // The search therefore covers that column as well as the id.
    EXPECT_EQ(ids("2025-12"), (QStringList{"b2"}));
    EXPECT_EQ(ids("a1"), (QStringList{"a1"}));
    EXPECT_EQ(ids("'%"), QStringList{}) << "the search text is bound, not spliced";

    // The id is the primary key, so a rename onto b2 would collide. It is answered with false, and
    // a1 must still be there for the rename that follows.
    EXPECT_FALSE(runSync(db->updateEntry("a1", "b2"))) << "an id in use stays as it is";
    EXPECT_TRUE(runSync(db->updateEntry("a1", "z9")));
    // a1 became z9 one line earlier; a rename or a delete that finds no row answers false.
    EXPECT_FALSE(runSync(db->updateEntry("a1", "y8")));
    EXPECT_TRUE(runSync(db->deleteEntry("z9")));
    EXPECT_FALSE(runSync(db->deleteEntry("z9")));
    EXPECT_EQ(ids(""), (QStringList{"c3", "b2"}));
    runSync(db->reset());
    EXPECT_TRUE(ids("").isEmpty());
}

// A history file on the share that can't be opened: the local one stands in, said in the log line of
// the mail history.
TEST_F(EmailHistoryDbTest, AnUnopenableSharedFileFallsBackToTheLocalOneWithItsOwnLine) {
    QDir().mkpath(share());
    QFile garbage(shareFile());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // SQLite files begin with a fixed header text, which 4096 times "x" lacks, so the file exists
    // and is readable but is no database.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    const auto db = openAt(share());
    const QStringList lines = logLines(QStringLiteral("System")).filter("Email-DB");
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("WARN|Konnte Email-DB im Netzwerk nicht öffnen ("))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("). Fallback auf lokal.")) << lines[0].toStdString();
    // The fallback must leave the shared file alone: an unchanged size shows that it was neither
    // replaced nor set up anew.
    EXPECT_EQ(QFileInfo(shareFile()).size(), 4096);
}

// open is never called here. Queries and changes must then answer empty or false instead of
// failing, and reset just has to complete.
TEST_F(EmailHistoryDbTest, ClosedHistoryAnswersEmpty) {
    EmailHistoryDb db(m_paths.paths(), std::make_shared<platform::SystemClock>(), logger(core::kSystemModule),
                      shortTimings());
    EXPECT_TRUE(runSync(db.history("")).isEmpty());
    EXPECT_FALSE(runSync(db.deleteEntry("x")));
    EXPECT_FALSE(runSync(db.updateEntry("x", "y")));
    runSync(db.reset());
}

} // namespace
