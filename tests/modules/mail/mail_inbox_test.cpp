// The downloaded-file inbox: listing across inbox folders and what staff do to a file there, each file
// with its two sidecars.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/core_settings_controller.h"
#include "core/gdt/proc_mount_table.h"
#include "core/json_file.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/mail/mail_document_hand_over.h"
#include "modules/mail/mail_test_support.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "platform/write_refusal.h"
#include "support/blocking_file_layer.h"
#include "support/ci_skip.h"
#include "support/fakes.h"
#include "support/fixed_clock.h"
#include "support/mount_tables.h"
#include "support/run_sync.h"
#include "support/small_disk.h"
#include "support/test_helpers.h"

using namespace vexo;
using mail::EmailAccount;
using mail::EmailFile;
using mail::EmailFolderConfig;
using mail::VexoMailController;
using mail::VexoMailSettings;
using test::runSync;

namespace {

// Creates missing parent folders first, so a test can name a file in an inbox, an archive or a
// share that does not exist yet. WriteOnly truncates, so an existing file is replaced as a whole,
// and the bytes are on disk once the helper returns, because the QFile closes with it. A failed
// open ends only this helper: the calling test goes on with the failure recorded.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives an empty array for a file that cannot be opened as well as for an empty one. Comparing the
// result with non-empty bytes therefore also proves that the file exists.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives each test a temporary root and a controller whose saved account feeds two inbox folders. A
// test puts files there with downloaded(), calls refreshFiles() so that the controller knows them,
// then acts on them by file name and checks the disk, the list and the log. The controller goes by
// its last listing, so a file written after it has to be listed before it can be renamed, moved or
// exported.
class MailInboxTest : public test::LoggedTest {
protected:
    void SetUp() override {
        test::LoggedTest::SetUp();
        m_inbox = m_paths.root() + "/Eingang";
        m_archive = m_paths.root() + "/Archiv";
        m_ctrl = test::mailController(m_paths.paths(), m_secrets, logger("VexoMail"), {}, &m_opener);
        // The user table of AForeignMoveIntentIsSetAsideAndTouchesNothing is put into this same
        // share folder, so the path has to match there.
        runSync(m_ctrl->initialize(m_paths.root() + "/share"));
        EmailAccount first;
        first.emailUser = "empfang";
        // INBOX and Labor save into the same folder but name different archives, so the order of
        // the entries decides which archive a file in Eingang gets. Fax has a folder of its own
        // and shares the first archive.
        first.folders = {EmailFolderConfig{"INBOX", m_inbox, m_archive},
                         EmailFolderConfig{"Labor", m_inbox, m_paths.root() + "/AndereAblage"},
                         EmailFolderConfig{"Fax", m_paths.root() + "/Fax", m_archive}};
        // Starting from the controller's current settings changes the accounts alone and keeps the
        // other values as they are.
        VexoMailSettings settings = m_ctrl->settings();
        settings.accounts = {first};
        runSync(m_ctrl->saveSettings(settings));
    }
    // A downloaded file as the check leaves it.
    void downloaded(const QString& folder, const QString& name,
                    const QByteArray& meta = R"({"sender":"Labor","emailDate":"2026-02-03T09:08:07.000"})") {
        // The content carries the file's first name, so after a move or a rename a test can still
        // tell whose bytes it reads.
        write(folder + "/" + name, "%PDF " + name.toUtf8());
        // A sidecar's ending is added to the whole file name: a.pdf has a.pdf.meta and a.pdf.json,
        // while a.json would belong to another file.
        write(folder + "/" + name + ".meta", meta);
        // The name is pasted into the JSON text unescaped, so a test must not pass one with a
        // quotation mark or a backslash.
        write(folder + "/" + name + ".json",
              R"({"subject":"s","body":"","attachment":")" + name.toUtf8() +
                  R"(","sender":"Labor","download_time":"x","timestamp":null})");
    }
    // Keeps the order of files(), so comparing the result with a list checks the order as well as
    // the names.
    QStringList listed() const {
        QStringList names;
        for (const EmailFile& file : m_ctrl->files())
            names << file.fileName;
        return names;
    }

    test::MemorySecretStore m_secrets;
    test::FakeUrlLauncher m_opener;
    QString m_inbox;
    QString m_archive;
    // Declared last and so destroyed first, while the opener it was given by address still exists.
    std::unique_ptr<VexoMailController> m_ctrl;
};

// Eingang is the folder of two mailboxes, so a listing that simply walked the mailboxes would show
// its files twice.
TEST_F(MailInboxTest, ASharedInboxIsListedOnceAndSidecarsNever) {
    downloaded(m_inbox, "b.pdf");
    downloaded(m_inbox, "A.wav", R"({"sender":"Anrufer"})");
    // Endings in capitals count as sidecars too, even with no main file beside them: neither
    // brief.JSON nor x.pdf.META may appear in the list below.
    write(m_inbox + "/brief.JSON", "{}");
    write(m_inbox + "/x.pdf.META", "{}");
    downloaded(m_paths.root() + "/Fax", "c.pdf");
    runSync(m_ctrl->refreshFiles());

    EXPECT_EQ(listed(), (QStringList{"A.wav", "b.pdf", "c.pdf"}));
    const EmailFile& wav = m_ctrl->files()[0];
    EXPECT_EQ(wav.sender, "Anrufer");
    EXPECT_FALSE(wav.emailDate.isValid()) << "no emailDate in its .meta";
    EXPECT_EQ(wav.archiveFolder, m_archive) << "the first mailbox naming the inbox gives the archive";
    const EmailFile& pdf = m_ctrl->files()[1];
    // The text in the .meta names no time zone and is taken as local time, which is also what this
    // QDateTime constructor assumes.
    EXPECT_EQ(pdf.emailDate, QDateTime(QDate(2026, 2, 3), QTime(9, 8, 7)));
    // A .meta without a patientId shows as "-", and without a description the file name minus its
    // ending stands in, here "b" for b.pdf.
    EXPECT_EQ(pdf.patientId, "-");
    EXPECT_EQ(pdf.description, "b");

    // The Fax mailbox stays in the settings, so the next listing still looks for the folder that
    // is now gone.
    QDir(m_paths.root() + "/Fax").removeRecursively();
    runSync(m_ctrl->refreshFiles());
    EXPECT_EQ(listed(), (QStringList{"A.wav", "b.pdf"})) << "a missing folder is skipped, not the listing";
}

// A FIFO or a huge file under a sidecar's name beside a downloaded file is skipped with one log line
// each, and the file worker every module shares goes on meanwhile: the organizer lists a document
// dropped into its folder while the mail inbox is listed again and again.
TEST_F(MailInboxTest, AFifoOrAHugeSidecarIsSkippedOnceAndNeverHoldsTheSharedFileWorker) {
    // Both controllers get this one worker. A read that blocked in the mail listing would
    // therefore also hold up the organizer, which is what the loop below would notice.
    auto worker = std::make_shared<platform::FileWorker>();
    VexoMailController inbox(m_paths.paths(), m_secrets, worker, std::make_shared<platform::SystemClock>(),
                             logger("VexoMail"), m_opener);
    runSync(inbox.initialize(m_paths.root() + "/share"));
    // Takes over the fixture's accounts, so this second controller lists the same Eingang folder
    // through the shared worker.
    runSync(inbox.saveSettings(m_ctrl->settings()));
    test::FakeUrlLauncher docsOpener;
    test::FakeProcessRunner docsProcesses;
    documents::VexoDocsController docs(m_paths.paths(), worker, std::make_shared<platform::SystemClock>(),
                                       std::make_shared<test::NoMounts>(), logger("VexoDocs"), docsOpener,
                                       docsProcesses);
    runSync(docs.initialize());

    downloaded(m_inbox, "m.pdf");
    const QString fifo = m_inbox + "/m.pdf.meta";
    // mkfifo fails when the name is already taken, so the ordinary .meta written by downloaded()
    // has to go first.
    ASSERT_TRUE(QFile::remove(fifo));
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does so during the test. A listing that simply opened this sidecar would never come back.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
    // Whatever happens, a reader waiting on the FIFO is let go before the worker is ended.
    const auto release = qScopeGuard([&fifo]() {
        // With O_NONBLOCK this open succeeds only while a reader has the FIFO open, and otherwise
        // fails at once instead of waiting itself. A negative descriptor thus means that nobody
        // has to be let go.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    downloaded(m_inbox, "n.pdf");
    const QString huge = m_inbox + "/n.pdf.meta";
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file begins with readable JSON holding patient 42, and the resize fills the rest
        // with zero bytes. If the listing took over anything from it, the check for "-" further
        // down would fail.
        file.write(R"({"sender":"Labor","patientId":"42"})");
        ASSERT_TRUE(file.resize(150LL * 1024 * 1024)); // sparse: 150 MB that take no room
    }

    // Several passes show that the odd sidecars are met again on each listing, while the log lines
    // counted at the end stay at one each.
    for (int pass = 0; pass < 3; ++pass) {
        // A QCoro task starts running when it is called, not when it is awaited, so the mail
        // listing is already under way when the organizer's listing is started below.
        QCoro::Task<> mailListing = inbox.refreshFiles();
        // Each pass drops a new name, so findFile() cannot be satisfied by a document from an
        // earlier pass.
        const QString dropped = QStringLiteral("Neu%1.pdf").arg(pass);
        write(QDir(docs.settings().arztFolder).filePath(dropped), "%PDF");
        QCoro::Task<> docsListing = docs.refreshFiles();
        ASSERT_TRUE(test::waitUntil([&]() { return docs.findFile(dropped) != nullptr; }))
            << "the organizer lists " << dropped.toStdString() << " while the mail inbox is listed";
        // Both listings are finished before the next pass starts, so no listing from one pass runs
        // on into another.
        runSync(std::move(mailListing));
        runSync(std::move(docsListing));
    }

    QStringList names;
    for (const EmailFile& file : inbox.files())
        names << file.fileName;
    EXPECT_EQ(names, (QStringList{"m.pdf", "n.pdf"}))
        << "their files are listed, without what the sidecars hold";
    EXPECT_EQ(inbox.files()[1].patientId, "-");
    // Filtering by the message and then by the path counts this sidecar's lines alone. One line
    // after three listings shows that a skipped file is not reported again.
    EXPECT_EQ(inbox.logs().filter("Datei übersprungen, keine reguläre Datei").filter(fifo).size(), 1)
        << inbox.logs().join('\n').toStdString();
    // The size is the resized length, 150 * 1024 * 1024 = 157286400 bytes, and the limit of
    // 1048576 is 1024 * 1024.
    EXPECT_EQ(
        inbox.logs()
            .filter(QStringLiteral("Datei übersprungen, zu groß (157286400 Bytes, höchstens 1048576): ") +
                    huge)
            .size(),
        1);
}

TEST_F(MailInboxTest, RenameCarriesBothSidecarsAndRewritesTheMailInformation) {
    downloaded(m_inbox, "a.pdf");
    downloaded(m_inbox, "taken.pdf");
    runSync(m_ctrl->refreshFiles());

    // A name already taken in the folder refuses the whole rename. Neither the other file nor its
    // content is touched, and unlike a move no free name is looked for.
    EXPECT_FALSE(runSync(m_ctrl->renameFile("a.pdf", "taken.pdf", "Anna", {{"lastName", "X"}})));
    EXPECT_EQ(read(m_inbox + "/taken.pdf"), "%PDF taken.pdf") << "nothing changes";
    EXPECT_FALSE(runSync(m_ctrl->renameFile("fehlt.pdf", "neu.pdf", "Anna", {})));

    // ordered_json keeps keys in the order they were added, which makes the exact text comparison
    // of the .meta below possible.
    const nlohmann::ordered_json updates{{"lastName", "Müller"}, {"manuallyRenamed", true}};
    ASSERT_TRUE(runSync(m_ctrl->renameFile("a.pdf", "Müller_Befund.pdf", "Anna", updates)));
    EXPECT_FALSE(QFile::exists(m_inbox + "/a.pdf.meta"));
    EXPECT_FALSE(QFile::exists(m_inbox + "/a.pdf.json"));
    // The keys from the download keep their places and the updates follow in the order given. The
    // comparison would fail if the .meta were rebuilt from the updates alone.
    EXPECT_EQ(
        core::readJsonFile(m_inbox + "/Müller_Befund.pdf.meta")->dump(),
        R"({"sender":"Labor","emailDate":"2026-02-03T09:08:07.000","lastName":"Müller","manuallyRenamed":true})");
    // The .json names its file in "attachment", so that value has to change together with the file
    // name.
    EXPECT_EQ((*core::readJsonFile(m_inbox + "/Müller_Befund.pdf.json"))["attachment"], "Müller_Befund.pdf");
    EXPECT_TRUE(listed().contains("Müller_Befund.pdf"));
    EXPECT_TRUE(logLines("VexoMail").contains("Anna|Datei umbenannt: a.pdf -> Müller_Befund.pdf"));

    // Renaming a file to its own name is not refused as taken. It is the way to change the mail
    // information alone, here by adding a description.
    ASSERT_TRUE(runSync(m_ctrl->renameFile("taken.pdf", "taken.pdf", "Anna", {{"description", "Labor"}})));
    EXPECT_EQ((*core::readJsonFile(m_inbox + "/taken.pdf.meta"))["description"], "Labor");
}

// moveFiles() returns what could not be moved. A name that is not in the list is reported there
// and does not stop the others from moving.
TEST_F(MailInboxTest, MovingIntoAFolderThatHoldsTheNameTakesTheNextFree) {
    downloaded(m_inbox, "Befund.pdf");
    // Only the main file is in the archive, without sidecars. That alone makes the name taken for
    // the whole set.
    write(m_archive + "/Befund.pdf", "old");
    runSync(m_ctrl->refreshFiles());
    EXPECT_EQ(runSync(m_ctrl->moveFiles({"Befund.pdf", "fehlt.pdf"}, "Anna", m_archive)).names,
              QStringList{"fehlt.pdf"});
    EXPECT_EQ(read(m_archive + "/Befund.pdf"), "old");
    // The number goes before the ending, so Befund.pdf becomes Befund_1.pdf, and both sidecars
    // take the new name too: Befund_1.pdf.meta and Befund_1.pdf.json.
    EXPECT_EQ(read(m_archive + "/Befund_1.pdf"), "%PDF Befund.pdf");
    EXPECT_TRUE(QFile::exists(m_archive + "/Befund_1.pdf.meta"));
    EXPECT_TRUE(QFile::exists(m_archive + "/Befund_1.pdf.json"));
    // Nothing may stay behind, neither a sidecar nor a .moving note, which a later listing would
    // act on.
    EXPECT_TRUE(QDir(m_inbox).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(listed().isEmpty());
    // The log gives the name the file has in the archive, not the one staff chose it by.
    EXPECT_TRUE(logLines("VexoMail").contains("Anna|Datei verschoben nach " + m_archive + ": Befund_1.pdf"));
}

// A move cut short after the file left (the program killed) is finished by the next listing: the
// sidecars follow it, another file's .json stays, and the file is listed in neither folder twice.
TEST_F(MailInboxTest, AMoveCutShortIsSettledByTheNextListing) {
    downloaded(m_inbox, "Befund.pdf");
    write(m_inbox + "/Befund.json", "{}"); // another file's name, not a sidecar of Befund.pdf
    // The .moving note lies beside the file and says what was under way: "from" is the name in
    // this folder, while "toFolder" and "to" give the place it was going to.
    write(m_inbox + "/Befund.pdf.moving", QJsonDocument(QJsonObject{{"from", "Befund.pdf"},
                                                                    {"toFolder", m_archive},
                                                                    {"to", "Befund.pdf"},
                                                                    {"sidecars", "move"},
                                                                    {"set", "attachment"}})
                                              .toJson(QJsonDocument::Compact));
    // Builds the state between the two halves of a move: the file is already in the archive, while
    // its sidecars and the note are still in the inbox. The copy is written first because it reads
    // its bytes from the source that is then removed.
    write(m_archive + "/Befund.pdf", read(m_inbox + "/Befund.pdf"));
    QFile::remove(m_inbox + "/Befund.pdf");

    runSync(m_ctrl->refreshFiles());
    EXPECT_TRUE(listed().isEmpty());
    // The note and both sidecars have left the inbox. Befund.json stays because a sidecar of
    // Befund.pdf would be called Befund.pdf.json.
    EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files), QStringList{"Befund.json"});
    EXPECT_EQ(QDir(m_archive).entryList(QDir::Files, QDir::Name),
              (QStringList{"Befund.pdf", "Befund.pdf.json", "Befund.pdf.meta"}));
}

// A move intent someone left in the inbox naming the shared user table as the target is set aside with one
// log line, also with nobody signed in; the table and the file stay.
TEST_F(MailInboxTest, AForeignMoveIntentIsSetAsideAndTouchesNothing) {
    const QString users = m_paths.root() + "/share/vexooffice_users.db";
    write(users, "users");
    downloaded(m_inbox, "Befund.pdf");
    // The note is well formed and names a file that really is in the inbox. Followed to the
    // letter, it would put Befund.pdf in the place of the user table.
    write(m_inbox + "/Befund.pdf.moving", QJsonDocument(QJsonObject{{"from", "Befund.pdf"},
                                                                    {"toFolder", m_paths.root() + "/share"},
                                                                    {"to", "vexooffice_users.db"},
                                                                    {"sidecars", "move"},
                                                                    {"set", "attachment"}})
                                              .toJson(QJsonDocument::Compact));
    runSync(m_ctrl->refreshFiles());
    // The second listing shows that the note is really out of the way: if it were read again, a
    // second warning would be logged.
    runSync(m_ctrl->refreshFiles());
    EXPECT_EQ(read(users), "users");
    EXPECT_EQ(listed(), QStringList{"Befund.pdf"});
    // The refused note no longer lies in the inbox under its own name, while the file it named
    // keeps both sidecars.
    EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files, QDir::Name),
              (QStringList{"Befund.pdf", "Befund.pdf.json", "Befund.pdf.meta"}));
    const QStringList lines = logLines("VexoMail").filter("Verschiebe-Notiz");
    // Has to be an ASSERT, because the next check reads lines[0].
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("WARN|Verschiebe-Notiz " + m_inbox + "/Befund.pdf.moving nicht befolgt"))
        << lines[0].toStdString();
}

// Archiving onto a share the practice may only read says which folder refuses; the file stays listed
// with its sidecars.
TEST_F(MailInboxTest, AMoveOntoARefusingShareSaysWhyAndKeepsTheFile) {
    // A real mount is needed: a read-only file system answers a write with EROFS, while a folder
    // without write permission would give EACCES and so another reason.
    test::SmallDisk disk;
    if (!disk.mount())
        VEXO_SKIP_OUTSIDE_CI("mounting a small file system is not allowed here");
    ASSERT_TRUE(disk.makeReadOnly());
    downloaded(m_inbox, "Befund.pdf");
    runSync(m_ctrl->refreshFiles());
    const core::files::FileFailures failed =
        runSync(m_ctrl->moveFiles({"Befund.pdf"}, "Anna", disk.folder()));
    // The first line collects the names that failed, and the reason for each follows. The expected
    // reason is built by writeRefusalText() itself, so the test pins the folder and the error
    // code, not the wording.
    EXPECT_EQ(failed.text(), "Fehler bei: Befund.pdf\nDie Datei Befund.pdf konnte nicht verschoben werden. " +
                                 platform::writeRefusalText(disk.folder(), EROFS));
    EXPECT_EQ(listed(), QStringList{"Befund.pdf"});
    // A failed move also takes back its preparations: the inbox holds the same three files as
    // before, with no .moving note among them.
    EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files, QDir::Name),
              (QStringList{"Befund.pdf", "Befund.pdf.json", "Befund.pdf.meta"}));
}

TEST_F(MailInboxTest, DeleteTakesTheSidecarsAlong) {
    downloaded(m_inbox, "weg.pdf");
    write(m_inbox + "/weg.json", "{}"); // another file's name, not a sidecar of weg.pdf
    runSync(m_ctrl->refreshFiles());
    EXPECT_TRUE(runSync(m_ctrl->deleteFiles({"weg.pdf"}, "Anna")).isEmpty());
    EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files), QStringList{"weg.json"});
    // Deleting also takes the file out of the controller's list without another refreshFiles(), so
    // asking again reports the name as failed.
    EXPECT_EQ(runSync(m_ctrl->deleteFiles({"weg.pdf"}, "Anna")).names, QStringList{"weg.pdf"})
        << "no longer listed";
}

TEST_F(MailInboxTest, PatientIdKeepsTheOtherKeysAndABrokenMetaIsLeftAlone) {
    downloaded(m_inbox, "a.pdf");
    // This sidecar is not valid JSON. The file itself is still listed, so the change to its
    // patient number gets as far as the .meta.
    downloaded(m_inbox, "kaputt.pdf", "{nicht json");
    runSync(m_ctrl->refreshFiles());
    ASSERT_TRUE(runSync(m_ctrl->updatePatientId("a.pdf", "4711", "Anna")));
    // The new key is added after the existing ones, and sender and date stay as downloaded.
    EXPECT_EQ(core::readJsonFile(m_inbox + "/a.pdf.meta")->dump(),
              R"({"sender":"Labor","emailDate":"2026-02-03T09:08:07.000","patientId":"4711"})");
    // The list entry changes with the file on disk, without a new listing. Index 0 is a.pdf, which
    // sorts before kaputt.pdf.
    EXPECT_EQ(m_ctrl->files()[0].patientId, "4711");
    // A .meta that cannot be read is not replaced by a new one holding only the patient number,
    // since that would lose whatever it still contains. The call fails and the bytes stay.
    EXPECT_FALSE(runSync(m_ctrl->updatePatientId("kaputt.pdf", "4711", "Anna")));
    EXPECT_EQ(read(m_inbox + "/kaputt.pdf.meta"), "{nicht json");
}

// The program for viewing gets a copy, so whatever it does to the file it opened does not reach
// the one in the inbox.
TEST_F(MailInboxTest, OpeningShowsACopyInTheTempFolder) {
    downloaded(m_inbox, "Brief (1).pdf");
    runSync(m_ctrl->refreshFiles());
    runSync(m_ctrl->openFile("Brief (1).pdf", "Anna"));
    ASSERT_EQ(m_opener.opened.size(), 1);
    const QString copy = m_opener.opened[0].toLocalFile();
    EXPECT_TRUE(copy.startsWith(m_paths.paths().documents + "/Vexooffice/Temp/email_")) << copy.toStdString();
    // The blank and both brackets each become an underscore, so "Brief (1).pdf" ends up as
    // "Brief__1_.pdf". The underscore in front of it separates the name from the number.
    EXPECT_TRUE(copy.endsWith("_Brief__1_.pdf")) << copy.toStdString();
    EXPECT_EQ(read(copy), "%PDF Brief (1).pdf");
    // A name that is not listed opens nothing, so the count of opened files stays at one.
    runSync(m_ctrl->openFile("fehlt.pdf", "Anna"));
    EXPECT_EQ(m_opener.opened.size(), 1);
}

// The inbox folders may be dead shares: listing and copying wait on the file worker handed in, never
// in the window, and the viewing copy is named and its old siblings cleared by the clock handed in.
class MailInboxOnTheFileWorker : public test::LoggedTest {};

TEST_F(MailInboxOnTheFileWorker, ListingWaitsOffTheWindowAndCopiesFollowTheClock) {
    const test::TempPaths& paths = m_paths;
    test::MemorySecretStore secrets;
    test::FakeUrlLauncher opener;
    auto layer = std::make_shared<test::BlockingFileLayer>();
    auto files = std::make_shared<platform::FileWorker>(layer);
    // The clock stands in 2030, so a file whose time stamp comes from the real disk counts as old,
    // and the name of the viewing copy can be worked out exactly.
    const QDateTime now(QDate(2030, 5, 6), QTime(7, 8, 9));
    VexoMailController ctrl(paths.paths(), secrets, files, std::make_shared<test::FixedClock>(now),
                            logger("VexoMail"), opener);
    runSync(ctrl.initialize(QString()));
    const QString inbox = paths.root() + "/Eingang";
    EmailAccount account;
    account.emailUser = "empfang";
    account.folders = {EmailFolderConfig{"INBOX", inbox, paths.root() + "/Archiv"}};
    VexoMailSettings settings = ctrl.settings();
    settings.accounts = {account};
    runSync(ctrl.saveSettings(settings));
    write(inbox + "/a.pdf", "%PDF a");
    const QString temp = paths.paths().documents + "/Vexooffice/Temp";
    write(temp + "/email_1_alt.pdf", "alt"); // written now, which is long before the clock's time

    // The layer is closed only after the setup, because saving the settings would otherwise be
    // held by it as well.
    layer->close();
    QCoro::Task<> listing = ctrl.refreshFiles();
    // One held call means that the listing has reached the file layer and waits there. Only from
    // then on does a running window loop prove anything.
    ASSERT_TRUE(test::waitUntil([&layer]() { return layer->held() == 1; }));
    test::expectUiLoopRuns();
    // Has to come before the runSync() below, which would otherwise wait for a listing that can
    // never finish.
    layer->open();
    runSync(std::move(listing));
    ASSERT_EQ(ctrl.files().size(), 1);

    runSync(ctrl.openFile("a.pdf", "Anna"));
    ASSERT_EQ(opener.opened.size(), 1);
    // The number in the name is the clock's time in milliseconds since 1970, followed by the
    // cleaned file name.
    const QString copy = temp + "/email_" + QString::number(now.toMSecsSinceEpoch()) + "_a.pdf";
    EXPECT_EQ(opener.opened[0].toLocalFile(), copy);
    EXPECT_EQ(read(copy), "%PDF a") << "the fresh copy itself is never cleared away";
    EXPECT_FALSE(QFileInfo::exists(temp + "/email_1_alt.pdf")) << "older than an hour by the clock";
    // Both calls were seen passing through the layer, so the zero for the window's thread below is
    // not merely the result of nothing having been counted.
    EXPECT_GT(layer->passed("listFileVersions"), 0);
    EXPECT_GT(layer->passed("copy"), 0);
    EXPECT_EQ(layer->uiThreadCalls(), 0);
}

TEST_F(MailInboxTest, AHandOverKeepsTheFileTypeAndRemovesTheFileOnlyAfterTheWrite) {
    test::RecordingHandOver handOver;
    downloaded(m_inbox, "voicemail_1.wav");
    downloaded(m_inbox, "Befund.pdf");
    runSync(m_ctrl->refreshFiles());
    // Until setHandOver() is called an export simply returns false, and the file stays for the
    // next step.
    EXPECT_FALSE(runSync(m_ctrl->exportAsGdt("Befund.pdf", "4711", "Anna"))) << "no hand-over set up";
    m_ctrl->setHandOver(&handOver);

    // With the write failing, the file and both sidecars have to stay: the inbox may still hold
    // the only copy of the document.
    handOver.fail = true;
    EXPECT_FALSE(runSync(m_ctrl->exportAsFhir("Befund.pdf", "Patient/1", "Anna")));
    EXPECT_TRUE(QFile::exists(m_inbox + "/Befund.pdf"));
    EXPECT_TRUE(QFile::exists(m_inbox + "/Befund.pdf.meta"));
    EXPECT_TRUE(QFile::exists(m_inbox + "/Befund.pdf.json"));
    EXPECT_TRUE(logLines("VexoMail")
                    .contains("ERROR|FHIR EXPORT FEHLER bei Befund.pdf: Dokument konnte nicht geschrieben "
                              "werden (HTTP 500)."));

    handOver.fail = false;
    ASSERT_TRUE(runSync(m_ctrl->exportAsGdt("voicemail_1.wav", "4711", "Anna")));
    ASSERT_EQ(handOver.documents.size(), 1);
    EXPECT_EQ(handOver.documents[0].extension, "wav");
    // Only the beginning of the type is checked, which leaves open the exact name used for wav
    // files.
    EXPECT_TRUE(handOver.documents[0].contentType.startsWith("audio/"))
        << handOver.documents[0].contentType.toStdString();
    EXPECT_EQ(handOver.documents[0].title, "voicemail_1");
    EXPECT_EQ(handOver.documents[0].archiveFolder, m_archive);
    // Only the successful export is recorded: neither the call before setHandOver() nor the failed
    // FHIR write left a patient here.
    EXPECT_EQ(handOver.patients, QStringList{"4711"});
    // Only the exported file has left the inbox, together with its sidecars. The one whose export
    // failed is complete and still listed.
    EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files),
              (QStringList{"Befund.pdf", "Befund.pdf.json", "Befund.pdf.meta"}));
    EXPECT_EQ(listed(), QStringList{"Befund.pdf"});
    EXPECT_TRUE(logLines("VexoMail").contains("Anna|GDT Export: voicemail_1.wav für Pat-ID 4711 gesendet."));
}

// The real hand-over: a voice message goes to the practice system as a .wav beside the GDT record.
TEST_F(MailInboxTest, GdtHandOverKeepsTheFilesOwnTypeAndEmptiesTheInbox) {
    core::CoreSettingsController settings(
        m_paths.paths(), m_secrets, std::make_shared<platform::FileWorker>(), logger(core::kSystemModule));
    runSync(settings.load());
    const QString gdtIn = m_paths.root() + "/gdt-in";
    runSync(settings.update([gdtIn](core::CoreSettings& s) { s.gdt_import_dir = gdtIn; }));
    auto files = std::make_shared<platform::FileWorker>();
    // The null argument leaves the hand-over without a practice-system session. GDT works without
    // one, and the FHIR attempt at the end relies on it being absent.
    mail::MailDocumentHandOver handOver(files, settings, nullptr, m_paths.root() + "/programm-archiv",
                                        std::make_shared<gdt::ProcMountTable>(),
                                        std::make_shared<platform::SystemClock>());
    handOver.unlockTimeoutMs = 500;
    m_ctrl->setHandOver(&handOver);
    downloaded(m_inbox, "voicemail_1.wav");
    runSync(m_ctrl->refreshFiles());

    ASSERT_TRUE(runSync(m_ctrl->exportAsGdt("voicemail_1.wav", "4711", "Anna")));
    // The mailbox names an archive, so the file goes there and the hand-over's own archive folder
    // is not even created.
    EXPECT_TRUE(QFile::exists(m_archive + "/voicemail_1.wav"));
    EXPECT_FALSE(QDir(m_paths.root() + "/programm-archiv").exists()) << "no second copy";
    EXPECT_TRUE(QDir(m_inbox).entryList(QDir::Files).isEmpty());
    const QStringList records = QDir(gdtIn).entryList({"GDTIMP_*.GDT"}, QDir::Files);
    ASSERT_EQ(records.size(), 1);
    QFile record(gdtIn + "/" + records.first());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray bytes = record.readAll();
    // A field number is followed directly by its value: 6302 carries the name without its ending,
    // 6303 the ending itself, and 3000 the patient number passed to exportAsGdt(). The searches
    // leave out what precedes the field number on each line.
    EXPECT_TRUE(bytes.contains("6302voicemail_1\r\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("6303wav\r\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("30004711\r\n")) << bytes.toStdString();
    EXPECT_TRUE(m_ctrl->files().isEmpty());

    // Without a practice-system session the FHIR road refuses and the file stays.
    downloaded(m_inbox, "Befund.pdf");
    // The controller does not know the new file before this listing, and the export below would
    // then fail for that reason instead of the missing session.
    runSync(m_ctrl->refreshFiles());
    EXPECT_FALSE(runSync(m_ctrl->exportAsFhir("Befund.pdf", "p-1", "Anna")));
    EXPECT_TRUE(QFile::exists(m_inbox + "/Befund.pdf"));
}

// Names follow the documents' rules: the grammar of the file name, the .meta, the four switches.
TEST_F(MailInboxTest, DisplayNameFollowsTheDocumentRulesAndTheMailSwitches) {
    // The name is split at the underscores into last name, first name, birth date and description.
    // The blank inside the description is shown as a hyphen.
    downloaded(m_inbox, "Meier_Hans_01.02.1960_Befund Labor.pdf");
    // Last name and birth date come from the .meta. There is no first name, and its place is left
    // out instead of showing as an empty piece, giving Müller_03.04.1970_scan.pdf.
    downloaded(m_inbox, "scan.pdf", R"({"lastName":"Müller","dob":"03.04.1970","sender":"Labor"})");
    runSync(m_ctrl->refreshFiles());
    // Keyed by file name, so the checks do not depend on the order of the list.
    QMap<QString, QString> shown;
    for (const EmailFile& file : m_ctrl->files())
        shown.insert(file.fileName, m_ctrl->formatFilename(file));
    EXPECT_EQ(shown.value("Meier_Hans_01.02.1960_Befund Labor.pdf"),
              "Meier_Hans_01.02.1960_Befund-Labor.pdf");
    EXPECT_EQ(shown.value("scan.pdf"), "Müller_03.04.1970_scan.pdf");

    VexoMailSettings settings = m_ctrl->settings();
    settings.defaultIncludeDob = false;
    settings.defaultIncludeFirstName = false;
    // The files are not listed again after saving, so formatFilename() has to go by the settings
    // in force when it is called. With birth date and first name off, Meier and the description
    // remain.
    runSync(m_ctrl->saveSettings(settings));
    for (const EmailFile& file : m_ctrl->files()) {
        if (file.fileName.startsWith("Meier")) {
            EXPECT_EQ(m_ctrl->formatFilename(file), "Meier_Befund-Labor.pdf");
        }
    }
}

} // namespace
