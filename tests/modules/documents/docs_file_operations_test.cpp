/*
 * Runs the documents controller's file operations against real folders and judges them by what is
 * left: folder listings, exact file bytes, log lines, and the calls recorded by the fake launcher
 * and process runner. Tests plant files directly on disk, and refresh() makes the controller list
 * the folders again. The operations are tasks, so runSync() finishes each one before the next
 * check reads the disk. Much of the checking concerns sidecars, the files that belong to a
 * document by name: Brief.pdf.meta, Brief.pdf.json and Brief.json all go with Brief.pdf. They have
 * to follow, vanish or stay together with their document, also when an operation is refused or cut
 * short.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

#include "core/database/patient.h"
#include "core/files/file_size_limit.h"
#include "modules/documents/docs_test_support.h"
#include "modules/documents/vexo_docs_controller.h"
#include "platform/file_worker.h"
#include "support/fakes.h"
#include "support/mount_tables.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::documents {
namespace {

using json = nlohmann::ordered_json;

// Fixture with one controller over the test's own paths. The fakes are declared before m_docs
// because members are initialised in declaration order and m_docs is built from both; on
// destruction the controller goes first.
class DocsFileOperationsTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Creates the inbox and export folders. put() opens files in them without creating any
        // directory, so this has to run before the first put().
        test::runSync(m_docs.initialize());
    }
    QString in(const QString& folder, const QString& name) const { return QDir(folder).filePath(name); }
    QString inbox() const { return m_docs.settings().arztFolder; }
    // The failed assertion leaves only this helper, not the calling test, so the path in the
    // message tells which file is absent later. The QFile closes on return, which flushes the
    // bytes before the controller looks at the file.
    void put(const QString& path, const QByteArray& bytes = "%PDF") const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }
    // The marker text keeps a file that cannot be opened apart from an empty one, so a comparison
    // with empty content cannot pass on a missing file.
    QByteArray bytes(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Sorted by name, so whole lists can be compared. Hidden files are left out by this filter; a
    // name with a leading dot has to be checked with QFile::exists instead.
    QStringList entries(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }
    void refresh() { test::runSync(m_docs.refreshFiles()); }

    std::shared_ptr<test::FakeUrlLauncher> m_launcher = std::make_shared<test::FakeUrlLauncher>();
    test::FakeProcessRunner m_processes;
    VexoDocsController m_docs{m_paths.paths(),
                              std::make_shared<platform::FileWorker>(),
                              std::make_shared<platform::SystemClock>(),
                              std::make_shared<test::NoMounts>(),
                              logger("VexoDocs"),
                              *m_launcher,
                              m_processes};
};

// The free number is found by counting up: Brief.pdf and Brief_1.pdf are taken in the target, so
// the document becomes Brief_2.pdf. Its sidecars take the same number, Brief.pdf.meta as
// Brief_2.pdf.meta and Brief.json as Brief_2.json, otherwise they would no longer belong to it by
// name.
TEST_F(DocsFileOperationsTest, MoveToTheOtherInboxTakesSidecarsAndAFreeName) {
    const QString staff = m_docs.settings().personalFolder;
    put(in(inbox(), QStringLiteral("Brief.pdf")), "neu");
    put(in(inbox(), QStringLiteral("Brief.pdf.meta")), R"({"patientId":"1"})");
    put(in(inbox(), QStringLiteral("Brief.json")), R"({"diagnoses":[]})");
    put(in(staff, QStringLiteral("Brief.pdf")), "alt");
    put(in(staff, QStringLiteral("Brief_1.pdf")), "alt1");
    refresh();
    const QStringList failed =
        test::runSync(m_docs.moveFiles({QStringLiteral("Brief.pdf"), QStringLiteral("Weg.pdf")},
                                       QStringLiteral("Anna"), QStringLiteral("personal")))
            .names;
    // Weg.pdf was never put down, yet it is not reported as failed: a document that is already
    // gone does not spoil the batch.
    EXPECT_TRUE(failed.isEmpty()) << failed.join(',').toStdString();
    EXPECT_TRUE(entries(inbox()).isEmpty());
    EXPECT_EQ(entries(staff), (QStringList{QStringLiteral("Brief.pdf"), QStringLiteral("Brief_1.pdf"),
                                           QStringLiteral("Brief_2.json"), QStringLiteral("Brief_2.pdf"),
                                           QStringLiteral("Brief_2.pdf.meta")}));
    // The distinct contents prove which file is which. The listing alone would look the same if
    // the new document had replaced an old one.
    EXPECT_EQ(bytes(in(staff, QStringLiteral("Brief_2.pdf"))), "neu");
    EXPECT_EQ(bytes(in(staff, QStringLiteral("Brief.pdf"))), "alt");
    // The line carries the user, the target folder and the name the document received there,
    // Brief_2.pdf, not the name it was moved from.
    EXPECT_TRUE(logLines(QStringLiteral("VexoDocs"))
                    .contains(QStringLiteral("Anna|Datei verschoben nach ") + staff +
                              QStringLiteral(": Brief_2.pdf")));
}

// Whoever can write into the inbox can leave a move intent there: one naming the program's own settings
// file as the target of a cut-short move is set aside at the listing with one log line, and the settings
// file stays.
TEST_F(DocsFileOperationsTest, AForeignMoveIntentInTheInboxIsSetAsideAndTouchesNothing) {
    // The target lies outside the document folders. Its known content shows whether following the
    // note would have overwritten it.
    const QString settings = in(m_paths.paths().appSupport, QStringLiteral("core.settings.json"));
    put(settings, "settings");
    put(in(inbox(), QStringLiteral("a.pdf")), "document");
    // A move note lies beside its document as the document's name plus .moving. It is JSON holding
    // the source name, the target folder, the target name and what to do with the sidecars.
    put(in(inbox(), QStringLiteral("a.pdf.moving")),
        QByteArray::fromStdString(json{
            {"from", "a.pdf"},
            {"toFolder", m_paths.paths().appSupport.toStdString()},
            {"to", "core.settings.json"},
            {"sidecars", "move"}}.dump()));
    // Listed twice on purpose: the first pass renames the note, so the second no longer finds it
    // and must not log it again.
    refresh();
    refresh();
    EXPECT_EQ(bytes(settings), "settings");
    EXPECT_EQ(bytes(in(inbox(), QStringLiteral("a.pdf"))), "document");
    // The document is still offered. The renamed note begins with a dot and so does not show up in
    // entries(), which is why the next check asks for it by its full path.
    EXPECT_EQ(entries(inbox()), QStringList{QStringLiteral("a.pdf")});
    EXPECT_TRUE(QFile::exists(in(inbox(), QStringLiteral(".a.pdf.moving.abgelehnt"))));
    const QStringList lines = logLines(QStringLiteral("VexoDocs")).filter(QStringLiteral("Verschiebe-Notiz"));
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("WARN|Verschiebe-Notiz ") +
                                    in(inbox(), QStringLiteral("a.pdf.moving")) +
                                    QStringLiteral(" nicht befolgt")))
        << lines[0].toStdString();
}

// The export name is built from the meta as last name, first name and description, joined by
// underscores. The description "../../Befund 01/2024" loses its slashes and gets a hyphen for the
// space, giving "....Befund-012024", so it cannot lead out of the export folder. A document marked
// manuallyRenamed keeps its own name although its meta has a last name.
TEST_F(DocsFileOperationsTest, MoveToExportUsesTheExportNameAndDropsSidecars) {
    const QString pvs = m_docs.settings().pvsFolder;
    put(in(inbox(), QStringLiteral("Scan.pdf")));
    put(in(inbox(), QStringLiteral("Scan.pdf.meta")),
        R"({"lastName":"Meyer","firstName":"Eva","description":"../../Befund 01/2024"})");
    put(in(inbox(), QStringLiteral("Scan.pdf.json")), R"({"diagnoses":[{"icd10":"I10"}]})");
    put(in(inbox(), QStringLiteral("Eigen.pdf")));
    put(in(inbox(), QStringLiteral("Eigen.pdf.meta")), R"({"lastName":"Meyer","manuallyRenamed":true})");
    refresh();
    const QStringList failed =
        test::runSync(m_docs.moveFiles({QStringLiteral("Scan.pdf"), QStringLiteral("Eigen.pdf")},
                                       QStringLiteral("Anna"), QStringLiteral("pvs")))
            .names;
    EXPECT_TRUE(failed.isEmpty());
    // The sidecars are neither left behind nor exported: the export folder below holds just the
    // two documents.
    EXPECT_TRUE(entries(inbox()).isEmpty());
    EXPECT_EQ(entries(pvs),
              (QStringList{QStringLiteral("Eigen.pdf"), QStringLiteral("Meyer_Eva_....Befund-012024.pdf")}));
}

// A move picks a free number for a taken name, but a rename is refused. The refusal also covers
// the meta: the last name passed along must not be merged into a document that kept its old name.
TEST_F(DocsFileOperationsTest, RenameOntoATakenNameChangesNothing) {
    put(in(inbox(), QStringLiteral("A.pdf")), "a");
    put(in(inbox(), QStringLiteral("A.pdf.meta")), R"({"x":1})");
    put(in(inbox(), QStringLiteral("B.pdf")), "b");
    refresh();
    EXPECT_FALSE(test::runSync(m_docs.renameFile(QStringLiteral("A.pdf"), QStringLiteral("B.pdf"),
                                                 QStringLiteral("Anna"), json{{"lastName", "Z"}})));
    EXPECT_EQ(entries(inbox()),
              (QStringList{QStringLiteral("A.pdf"), QStringLiteral("A.pdf.meta"), QStringLiteral("B.pdf")}));
    EXPECT_EQ(bytes(in(inbox(), QStringLiteral("A.pdf.meta"))), R"({"x":1})");
}

// Each of these names would take the document out of the list: no base name, a leading dot, no
// .pdf suffix, or the name of a sidecar. The rename has to be refused before the document or its
// sidecar is touched.
TEST_F(DocsFileOperationsTest, RenameRefusesANameTheListWouldNotShow) {
    put(in(inbox(), QStringLiteral("A.pdf")), "a");
    put(in(inbox(), QStringLiteral("A.pdf.meta")), R"({"x":1})");
    refresh();
    for (const char* name : {".pdf", "..pdf", "pdf", "A", ".", "Brief.pdf.meta"}) {
        EXPECT_FALSE(test::runSync(m_docs.renameFile(QStringLiteral("A.pdf"), QString::fromUtf8(name),
                                                     QStringLiteral("Anna"), json{{"lastName", "Z"}})))
            << name;
        // Checked inside the loop, since every round needs A.pdf back under its old name to be a
        // test of its own.
        EXPECT_EQ(entries(inbox()), (QStringList{QStringLiteral("A.pdf"), QStringLiteral("A.pdf.meta")}));
    }
    // The size is asserted first because front() on an empty list is undefined.
    ASSERT_EQ(m_docs.files().size(), 1u);
    EXPECT_EQ(m_docs.files().front().fileName, "A.pdf");
}

// The new name is cleaned before use: "../Meyer/Brief.pdf" loses its slashes and then its leading
// dots and becomes MeyerBrief.pdf, so a rename stays within the inbox. The sidecars get the
// cleaned name too.
TEST_F(DocsFileOperationsTest, RenameCarriesSidecarsAndMergesTheMeta) {
    put(in(inbox(), QStringLiteral("Scan.pdf")), "a");
    put(in(inbox(), QStringLiteral("Scan.pdf.meta")), R"({"sender":"x@y.de"})");
    put(in(inbox(), QStringLiteral("Scan.pdf.json")), R"({"diagnoses":[{"icd10":"I10"}]})");
    refresh();
    ASSERT_TRUE(test::runSync(m_docs.renameFile(QStringLiteral("Scan.pdf"),
                                                QStringLiteral("../Meyer/Brief.pdf"), QStringLiteral("Anna"),
                                                json{{"lastName", "Meyer"}, {"manuallyRenamed", true}})));
    EXPECT_EQ(entries(inbox()),
              (QStringList{QStringLiteral("MeyerBrief.pdf"), QStringLiteral("MeyerBrief.pdf.json"),
                           QStringLiteral("MeyerBrief.pdf.meta")}));
    // Existing keys keep their place and new ones are appended in the order given. The comparison
    // is byte for byte, so it relies on the ordered JSON type; a sorted one would put lastName
    // first.
    EXPECT_EQ(bytes(in(inbox(), QStringLiteral("MeyerBrief.pdf.meta"))),
              R"({"sender":"x@y.de","lastName":"Meyer","manuallyRenamed":true})");
    ASSERT_EQ(m_docs.files().size(), 1u);
    // The diagnoses come from the .json sidecar, so this also shows that the document is still
    // linked to it after the rename.
    EXPECT_TRUE(m_docs.files().front().hasDiagnoses);

    // The same name rewrites the .meta only; a document without one gets one.
    put(in(inbox(), QStringLiteral("Neu.pdf")));
    // Neu.pdf was put down after the last refresh(), so the call must not depend on an earlier
    // refresh() having listed it. The name is taken only by the document itself, which does not
    // count as a collision.
    ASSERT_TRUE(test::runSync(m_docs.renameFile(QStringLiteral("Neu.pdf"), QStringLiteral("Neu.pdf"),
                                                QStringLiteral("Anna"), json{{"description", "X"}})));
    EXPECT_EQ(bytes(in(inbox(), QStringLiteral("Neu.pdf.meta"))), R"({"description":"X"})");
}

// Gone.pdf does not exist, only its sidecar Gone.json does. Deleting it still counts as done,
// removes the sidecar and writes the log line, so no orphan stays in the inbox. Other.pdf shows
// that just the named documents are hit.
TEST_F(DocsFileOperationsTest, DeleteTakesTheSidecarsAlsoOfAGoneDocument) {
    put(in(inbox(), QStringLiteral("A.pdf")));
    put(in(inbox(), QStringLiteral("A.pdf.meta")), "{}");
    put(in(inbox(), QStringLiteral("Gone.json")), "{}");
    put(in(inbox(), QStringLiteral("Other.pdf")));
    const QStringList failed =
        test::runSync(
            m_docs.deleteFiles({QStringLiteral("A.pdf"), QStringLiteral("Gone.pdf")}, QStringLiteral("Anna")))
            .names;
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(entries(inbox()), QStringList{QStringLiteral("Other.pdf")});
    const QStringList lines = logLines(QStringLiteral("VexoDocs"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Anna|Datei gelöscht: Gone.pdf")));
}

// Patient data is merged into the meta. Fields the patient leaves empty are not written: the
// stored dob survives and no firstName key appears.
TEST_F(DocsFileOperationsTest, PatientGoesIntoTheMetaAndABrokenMetaStaysByteIdentical) {
    put(in(inbox(), QStringLiteral("A.pdf")));
    put(in(inbox(), QStringLiteral("A.pdf.meta")), R"({"dob":"01.01.1990","sender":"s"})");
    core::Patient patient;
    patient.id = QStringLiteral("77");
    patient.lastName = QStringLiteral("Meyer");
    EXPECT_TRUE(
        test::runSync(m_docs.updatePatientInfo(QStringLiteral("A.pdf"), patient, QStringLiteral("Anna"))));
    EXPECT_EQ(bytes(in(inbox(), QStringLiteral("A.pdf.meta"))),
              R"({"dob":"01.01.1990","sender":"s","patientId":"77","lastName":"Meyer"})");

    // This text is not valid JSON, so there is nothing to merge into. Writing a fresh object would
    // destroy the old content; the call reports failure and leaves the bytes alone.
    put(in(inbox(), QStringLiteral("B.pdf.meta")), "{kaputt");
    EXPECT_FALSE(
        test::runSync(m_docs.updatePatientInfo(QStringLiteral("B.pdf"), patient, QStringLiteral("Anna"))));
    EXPECT_EQ(bytes(in(inbox(), QStringLiteral("B.pdf.meta"))), "{kaputt");
}

// Diagnoses can stand in the .json sidecars, which act as a cache, or in the meta. While the cache
// holds some it wins; once it is cleared, the meta's entries show again.
TEST_F(DocsFileOperationsTest, ClearedDiagnosesFallBackToTheMeta) {
    put(in(inbox(), QStringLiteral("A.pdf")));
    put(in(inbox(), QStringLiteral("A.pdf.json")), R"({"diagnoses":[{"icd10":"I10"}]})");
    // A second cache file under the other naming scheme, with an empty list. It must not hide the
    // entry in A.pdf.json.
    put(in(inbox(), QStringLiteral("A.json")), R"({"diagnoses":[]})");
    refresh();
    ASSERT_TRUE(m_docs.files().front().hasDiagnoses);
    // The cache has one entry and the meta two, so the count alone tells which source was used.
    put(in(inbox(), QStringLiteral("A.pdf.meta")), R"({"diagnoses":[{"icd10":"E11"},{"icd10":"E12"}]})");
    refresh();
    EXPECT_EQ(m_docs.files().front().diagnoses.size(), 1u); // the cache wins while it holds some
    test::runSync(m_docs.clearDiagnoses(QStringLiteral("A.pdf")));
    // Both cache files have to go, A.pdf.json and A.json. The meta stays, because the next listing
    // reads the two diagnoses from it.
    EXPECT_EQ(entries(inbox()), (QStringList{QStringLiteral("A.pdf"), QStringLiteral("A.pdf.meta")}));
    refresh();
    EXPECT_EQ(m_docs.files().front().diagnoses.size(), 2u);
}

// The launcher gets a copy in the Temp folder, not the document in the inbox. The copy's name ends
// in the original name with spaces and brackets each replaced by an underscore: " (2)" becomes
// "__2_".
TEST_F(DocsFileOperationsTest, OpenUsesASafeViewingCopy) {
    put(in(inbox(), QStringLiteral("Brief Hausarzt (2).pdf")), "inhalt");
    test::runSync(m_docs.openFile(QStringLiteral("Brief Hausarzt (2).pdf"), QStringLiteral("Anna")));
    QStringList opened;
    for (const QUrl& url : m_launcher->opened)
        opened << url.toLocalFile();
    ASSERT_EQ(opened.size(), 1);
    const QFileInfo copy(opened.first());
    EXPECT_EQ(copy.absolutePath(),
              QDir(m_paths.paths().documents).filePath(QStringLiteral("Vexooffice/Temp")));
    // Only the start and the end of the name are checked; what stands between them is left open.
    EXPECT_TRUE(copy.fileName().startsWith(QStringLiteral("doku_")));
    EXPECT_TRUE(copy.fileName().endsWith(QStringLiteral("_Brief_Hausarzt__2_.pdf")));
    EXPECT_EQ(bytes(opened.first()), "inhalt");

    // A missing document reaches neither the launcher nor the process runner: the count stays at
    // the one copy opened above.
    test::runSync(m_docs.openFile(QStringLiteral("Fehlt.pdf"), QStringLiteral("Anna")));
    EXPECT_EQ(m_launcher->opened.size(), 1);
    EXPECT_TRUE(m_processes.started.isEmpty());
}

// When no application takes the viewing copy, xdg-open is asked for it through the process runner.
TEST_F(DocsFileOperationsTest, OpenFallsBackToXdgOpen) {
    // The fake still records the URL when it reports failure, so the path it was offered can be
    // compared with the one given to xdg-open.
    m_launcher->result = false;
    put(in(inbox(), QStringLiteral("A.pdf")), "inhalt");
    test::runSync(m_docs.openFile(QStringLiteral("A.pdf"), QStringLiteral("Anna")));
    ASSERT_EQ(m_launcher->opened.size(), 1);
    ASSERT_EQ(m_processes.started.size(), 1);
    EXPECT_EQ(m_processes.started.front().program, QStringLiteral("xdg-open"));
    // The fallback gets the same viewing copy, as a local path and as its single argument.
    EXPECT_EQ(m_processes.started.front().arguments, QStringList{m_launcher->opened.front().toLocalFile()});
}

// Zero bytes are reported as not unlocked even though nothing holds the file; a single byte is
// enough for the opposite answer. Callers therefore never take up a file that has only been
// created so far.
TEST_F(DocsFileOperationsTest, AnEmptyFileNeverCountsAsUnlocked) {
    put(in(inbox(), QStringLiteral("leer.pdf")), "");
    put(in(inbox(), QStringLiteral("voll.pdf")), "x");
    EXPECT_FALSE(test::runSync(m_docs.waitForFileUnlocked(in(inbox(), QStringLiteral("leer.pdf")), 500)));
    EXPECT_TRUE(test::runSync(m_docs.waitForFileUnlocked(in(inbox(), QStringLiteral("voll.pdf")), 500)));
}

// A file layer whose copies of sidecars into one folder fail while it is broken.
class BrokenSidecarCopies : public platform::FileLayer {
public:
    // The folder is later compared as plain text with QFileInfo::path(), so it must be spelled the
    // same way, without a trailing slash.
    explicit BrokenSidecarCopies(QString folder)
        : m_folder(std::move(folder)) {}
    // A .pdf target still goes through, so a move gets the document across and then fails at its
    // sidecars. The failing branch leaves the error text untouched.
    bool copy(const QString& from, const QString& to, QString* error) const override {
        if (broken && QFileInfo(to).path() == m_folder && !to.endsWith(QLatin1String(".pdf")))
            return false;
        return FileLayer::copy(from, to, error);
    }
    // Atomic because the test flips it while copies run through the file worker, away from the
    // test's thread.
    mutable std::atomic<bool> broken = true;

private:
    QString m_folder;
};

// If the sidecars cannot follow, the document stays at its target and the rest of the move is made
// up later. The first half settles it with a new controller's start, the second with a listing by
// the same controller.
TEST_F(DocsFileOperationsTest, AMoveCutShortIsSettledAtTheNextListingOrStart) {
    const QString staff = m_docs.settings().personalFolder;
    put(in(inbox(), QStringLiteral("Brief.pdf")), "neu");
    put(in(inbox(), QStringLiteral("Brief.pdf.meta")), R"({"patientId":"1"})");
    put(in(inbox(), QStringLiteral("Brief.json")), R"({"diagnoses":[]})");
    // QDir::path() gives the spelling that the layer's comparison needs.
    const auto layer = std::make_shared<BrokenSidecarCopies>(QDir(staff).path());
    // Each call stands for a program start: a new controller and a new worker over the same
    // folders. The layer is shared, so the test can break and mend copies across such starts.
    const auto open = [this, layer]() {
        auto docs = test::docsController(m_paths.paths(), logger("VexoDocs"),
                                         std::make_shared<platform::FileWorker>(layer), m_launcher.get(),
                                         &m_processes);
        test::runSync(docs->initialize());
        return docs;
    };
    std::unique_ptr<VexoDocsController> docs = open();
    const core::files::FileFailures failed = test::runSync(
        docs->moveFiles({QStringLiteral("Brief.pdf")}, QStringLiteral("Anna"), QStringLiteral("personal")));
    // The name counts as failed although the document itself arrived; the reason says that just
    // the sidecars are outstanding.
    EXPECT_EQ(failed.names, QStringList{QStringLiteral("Brief.pdf")});
    EXPECT_EQ(failed.reasons, QStringList{QStringLiteral("Begleitdateien von Brief.pdf nicht verschoben.")});
    // The document went; its sidecars could not follow yet and are not lost.
    EXPECT_EQ(entries(staff), QStringList{QStringLiteral("Brief.pdf")});
    // Asks for one name rather than the whole list, since the other sidecar and a note of the
    // unfinished move may lie beside it.
    EXPECT_TRUE(entries(inbox()).contains(QStringLiteral("Brief.pdf.meta")));
    // The first controller goes before the next one starts, so nothing it held in memory can help:
    // the move has to be completed from what is on disk.
    docs.reset();

    // Copies must work again before open(), because initialize() itself settles the move; no
    // refresh follows before the checks.
    layer->broken = false;
    docs = open();
    EXPECT_TRUE(entries(inbox()).isEmpty());
    // The sidecars join the document under the name it already has there. Brief.pdf being present
    // in the target is no collision in this case and brings no number.
    EXPECT_EQ(entries(staff), (QStringList{QStringLiteral("Brief.json"), QStringLiteral("Brief.pdf"),
                                           QStringLiteral("Brief.pdf.meta")}));
    EXPECT_EQ(bytes(in(staff, QStringLiteral("Brief.pdf.meta"))), R"({"patientId":"1"})");

    // Within one run the listing of the folder settles it.
    put(in(inbox(), QStringLiteral("Scan.pdf")), "s");
    put(in(inbox(), QStringLiteral("Scan.pdf.json")), R"({"sender":"a@b.de"})");
    test::runSync(docs->refreshFiles());
    // Broken only after the listing, so the failure falls into the move itself.
    layer->broken = true;
    EXPECT_EQ(test::runSync(docs->moveFiles({QStringLiteral("Scan.pdf")}, QStringLiteral("Anna"),
                                            QStringLiteral("personal")))
                  .names,
              QStringList{QStringLiteral("Scan.pdf")});
    layer->broken = false;
    test::runSync(docs->refreshFiles());
    EXPECT_TRUE(entries(inbox()).isEmpty());
    EXPECT_TRUE(entries(staff).contains(QStringLiteral("Scan.pdf.json")));
}

// A sidecar above the size limit is not read, but its document stays in the list. The log names it
// once for as long as the file is unchanged, however often the folder is listed.
TEST_F(DocsFileOperationsTest, AnOversizeSidecarIsSkippedAndLoggedOnce) {
    put(in(inbox(), QStringLiteral("Brief.pdf")));
    // Valid JSON, so size is the only ground for skipping it: the filler alone reaches the limit
    // and the 15 bytes around it go beyond.
    put(in(inbox(), QStringLiteral("Brief.pdf.meta")),
        "{\"lastName\":\"" + QByteArray(core::files::FileSizeLimit::kSidecarBytes, 'x') + "\"}");
    put(in(inbox(), QStringLiteral("Scan.pdf")));
    put(in(inbox(), QStringLiteral("Scan.json")),
        "{\"diagnoses\":[],\"x\":\"" + QByteArray(core::files::FileSizeLimit::kSidecarBytes, 'x') + "\"}");
    put(in(inbox(), QStringLiteral("Klein.pdf")));
    put(in(inbox(), QStringLiteral("Klein.pdf.meta")), R"({"lastName":"Meyer"})");
    // Three listings with two oversize files would give six lines if each pass reported them; two
    // are expected.
    for (int pass = 0; pass < 3; ++pass)
        refresh();
    ASSERT_EQ(m_docs.files().size(), 3u);
    // Reads the log afresh on each call, so it can be used again after the file has changed.
    const auto lines = [this]() {
        QStringList found;
        for (const QString& line : logLines(QStringLiteral("VexoDocs")))
            if (line.contains(QStringLiteral("zu groß")))
                found << line;
        return found;
    };
    const QStringList skipped = lines();
    ASSERT_EQ(skipped.size(), 2) << skipped.join('\n').toStdString();
    // The order in which the two files are met is not fixed, so either line may be the one for the
    // meta.
    EXPECT_TRUE(skipped[0].endsWith(in(inbox(), QStringLiteral("Brief.pdf.meta"))) ||
                skipped[1].endsWith(in(inbox(), QStringLiteral("Brief.pdf.meta"))));
    // The sidecar within the limit is still read, so an oversize neighbour does not stop the
    // listing.
    const auto klein = std::find_if(m_docs.files().cbegin(), m_docs.files().cend(), [](const DokuFile& file) {
        return file.fileName == QStringLiteral("Klein.pdf");
    });
    ASSERT_NE(klein, m_docs.files().cend());
    EXPECT_EQ(klein->lastName, "Meyer");
    // Changed, it is reported once more.
    put(in(inbox(), QStringLiteral("Brief.pdf.meta")),
        QByteArray(core::files::FileSizeLimit::kSidecarBytes + 7, ' '));
    // The new file is still over the limit, now by 7 bytes instead of 15, and so counts as
    // changed. The first listing adds the third line and the second adds none.
    refresh();
    refresh();
    EXPECT_EQ(lines().size(), 3);
}

// The controller writes through the logger it was handed: the module's lines reach it, under the
// module's name, and none goes to the application log past it.
TEST_F(DocsFileOperationsTest, LinesGoToTheHandedLogger) {
    // A logger separate from the fixture's, with its own record, so the two destinations can be
    // told apart.
    auto [log, recorded] = test::recordingLogger(QStringLiteral("VexoDocs"));
    VexoDocsController docs(m_paths.paths(), std::make_shared<platform::FileWorker>(),
                            std::make_shared<platform::SystemClock>(), std::make_shared<test::NoMounts>(),
                            log, *m_launcher, m_processes);
    test::runSync(docs.initialize());
    // inbox() comes from the fixture's controller; both controllers were given the same paths and
    // so share this folder.
    put(in(inbox(), QStringLiteral("A.pdf")));
    put(in(inbox(), QStringLiteral("B.pdf")));
    test::runSync(docs.refreshFiles());
    EXPECT_TRUE(test::runSync(docs.renameFile(QStringLiteral("A.pdf"), QStringLiteral("C.pdf"),
                                              QStringLiteral("Anna"), json::object())));
    EXPECT_TRUE(test::runSync(docs.deleteFiles({QStringLiteral("B.pdf")}, QStringLiteral("Ben"))).isEmpty());
    test::runSync(docs.openFile(QStringLiteral("C.pdf"), QStringLiteral("Anna")));
    const QStringList lines = recorded->lines(QStringLiteral("VexoDocs"));
    // One line for each of three operations, with the user who asked for it. Each has to be in the
    // handed logger's record and absent from the fixture's log.
    for (const char* line : {"Anna|Datei umbenannt: A.pdf -> C.pdf", "Ben|Datei gelöscht: B.pdf",
                             "Anna|Datei geöffnet: C.pdf"}) {
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line << "\n"
                                                             << lines.join('\n').toStdString();
        EXPECT_FALSE(logLines(QStringLiteral("VexoDocs")).contains(QString::fromUtf8(line))) << line;
    }
}

} // namespace
} // namespace vexo::documents
