/*
 * Checks how a document leaves the inbox for the practice system, either as an exported copy with
 * a GDT record or as a FHIR DocumentReference, and how its patient is searched. Both exports start
 * at the controller, which uses the DocumentHandOver set on it, and the inbox is emptied only
 * after the receiving side has been served. On failure the document and its meta have to stay. A
 * fixed clock makes the GDT file names predictable, and a fake server records the FHIR requests so
 * that their number, order and content can be compared.
 */
#include <QDir>
#include <QFile>

#include "core/core_settings.h"
#include "core/files/document_hand_over.h"
#include "core/files/document_patient_search.h"
#include "modules/documents/docs_test_support.h"
#include "modules/documents/vexo_docs_controller.h"
#include "platform/file_worker.h"
#include "support/fhir_paths.h"
#include "support/fhir_test_support.h"
#include "support/fixed_clock.h"
#include "support/mount_tables.h"
#include "support/run_sync.h"

namespace vexo::documents {
namespace {

using test::FakePracticeSystem;
using test::FakeReply;
using Json = nlohmann::ordered_json;

using test::kRemovePath;

// Fixture with a signed-in session against the fake server, a controller and a hand-over that
// share one file worker.
class DocsHandOverTest : public test::FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        signIn();
        auto worker = std::make_shared<platform::FileWorker>();
        m_docs = test::docsController(m_paths.paths(), logger("VexoDocs"), worker);
        test::runSync(m_docs->initialize());
        m_handOver = std::make_shared<core::files::DocumentHandOver>(
            worker, QDir(m_paths.root()).filePath(QStringLiteral("archiv")),
            std::make_shared<test::NoMounts>(), m_clock);
        // Shortened so that a test in which a file never becomes free does not wait long.
        m_handOver->unlockTimeoutMs = 300;
        // Has to come before the first export, since the controller hands documents over through
        // this object.
        m_docs->setHandOver(m_handOver);
        // Only the path is set. The folder does not exist yet, so a first GDT export has to create
        // it, and a test can put an obstacle in its place.
        coreSettings.gdt_import_dir = QDir(m_paths.root()).filePath(QStringLiteral("gdt/import"));
    }
    QString inbox() const { return m_docs->settings().arztFolder; }
    QString pvs() const { return m_docs->settings().pvsFolder; }
    void put(const QString& folder, const QString& name, const QByteArray& bytes = "%PDF-1.4") const {
        QFile file(QDir(folder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QStringList entries(const QString& folder) {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }
    static QByteArray bytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void refresh() { test::runSync(m_docs->refreshFiles()); }
    // Prepares the replies for the context a FHIR document is written in: the Encounter is created
    // as ctx-1, the patient search finds p-1 and the removal succeeds. The reply to the
    // DocumentReference itself is left to each test, as success or failure is decided there.
    void answerContext() {
        fake.enqueue("POST", FakePracticeSystem::fhirPath("Encounter"),
                     FakeReply::created("Encounter/ctx-1"));
        const Json bundle = {{"resourceType", "Bundle"}, {"entry", {{{"resource", patient("p-1")}}}}};
        fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, bundle));
        fake.setDefault("POST", kRemovePath, FakeReply::json(200, Json::object(), "application/json"));
    }

    // The file names below follow from this time: 123 milliseconds, minute 07, hour 14, day 05,
    // month 03 and year 24 give 1230714050324. The seconds are not part of it.
    std::shared_ptr<test::FixedClock> m_clock =
        std::make_shared<test::FixedClock>(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123)));
    std::unique_ptr<VexoDocsController> m_docs;
    std::shared_ptr<core::files::DocumentHandOver> m_handOver;
    core::CoreSettings coreSettings;
};

// Builds one expected GDT line. Its length counts the whole line: three digits of length, four of
// the field number, the content and two bytes of line end, hence the 9. For field 3000 with "42"
// that is 11, so the line reads "011300042" plus CR LF. The content must already be encoded,
// because bytes are counted, not characters.
QByteArray line(const char* field, const QByteArray& content) {
    return QByteArray::number(content.size() + 9).rightJustified(3, '0') + field + content + "\r\n";
}

// Each identity switch adds its line, and only with a value; the rest of the record is fixed.
TEST(DocumentHandOverRecord, IdentitySwitchesDecideTheOptionalLines) {
    // Apart from the encoding these are the default settings; the first case below shows that all
    // identity lines are switched on by default.
    core::CoreSettings all;
    all.gdt_encoding = QStringLiteral("2");
    core::CoreSettings none = all;
    none.gdt_export_version_enabled = none.gdt_export_receiver_enabled = none.gdt_export_sender_enabled =
        none.gdt_export_software_enabled = none.gdt_export_software_version_enabled = false;
    // The procedure has no switch. Cleared, it leaves field 8402 in the record with empty content,
    // whereas an empty identity value drops its line.
    none.gdt_procedure.clear();
    // The switches stay on here and only the values go, so 8315 and 0102 disappear while 8316 and
    // 0103 remain.
    core::CoreSettings emptyValues = all;
    emptyValues.gdt_receiver.clear();
    emptyValues.gdt_software.clear();
    const QByteArray tail = line("3000", "42") + line("8402", "ALLG00") + line("6302", "Befund") +
                            line("6303", "pdf") + line("6304", "Befund") +
                            line("6305", "\\\\srv\\pvs\\Befund.pdf");
    const QByteArray head = line("8000", "6310");
    const QList<QPair<core::CoreSettings, QByteArray>> cases = {
        {all, head + line("9218", "02.10") + line("8315", "D2EDO_VI") + line("8316", "RIRIRA") +
                  line("0102", "T2med GmbH & Co. KG") + line("0103", "T2med") + tail},
        {none, head + line("3000", "42") + line("8402", "") + line("6302", "Befund") + line("6303", "pdf") +
                   line("6304", "Befund") + line("6305", "\\\\srv\\pvs\\Befund.pdf")},
        {emptyValues, head + line("9218", "02.10") + line("8316", "RIRIRA") + line("0103", "T2med") + tail},
    };
    // The two paths serve different fields: the name and type come from the file, and field 6305
    // carries the path as the receiving system is to see it.
    for (const auto& [settings, expected] : cases)
        EXPECT_EQ(core::files::DocumentHandOver::gdtRecord(settings, QStringLiteral("42"),
                                                           QStringLiteral("/pvs/Befund.pdf"),
                                                           QStringLiteral("\\\\srv\\pvs\\Befund.pdf")),
                  expected);
}

// Follows one successful export through all its traces: the copy, the archive, the record, the
// emptied inbox and the log line.
TEST_F(DocsHandOverTest, GdtCopiesWithSpelledOutUmlautsWritesTheRecordThenEmptiesTheInbox) {
    coreSettings.gdt_encoding = QStringLiteral("2");
    put(inbox(), QStringLiteral("Müller_Jörg_01.02.1960_Befund.pdf"), "%PDF-Mueller");
    put(inbox(), QStringLiteral("Müller_Jörg_01.02.1960_Befund.pdf.meta"), R"({"patientId":"42"})");
    put(inbox(), QStringLiteral("Müller_Jörg_01.02.1960_Befund.json"), R"({"diagnoses":[]})");
    // Already holds the transliterated name, so the collision shows only if umlauts are replaced
    // before a free name is looked for. The copy then becomes ..._Befund_1.pdf.
    put(pvs(), QStringLiteral("Mueller_Joerg_01.02.1960_Befund.pdf"), "alt");
    refresh();
    ASSERT_TRUE(
        test::runSync(m_docs->exportAsGdt(QStringLiteral("Müller_Jörg_01.02.1960_Befund.pdf"),
                                          QStringLiteral("42"), coreSettings, QStringLiteral("Anna"))));
    EXPECT_TRUE(entries(inbox()).isEmpty());
    const QString copy = QDir(pvs()).filePath(QStringLiteral("Mueller_Joerg_01.02.1960_Befund_1.pdf"));
    EXPECT_EQ(bytes(copy), "%PDF-Mueller");
    // The archive uses the final name of the copy, number included, although nothing in the
    // archive was taken.
    EXPECT_EQ(entries(QDir(m_paths.root()).filePath(QStringLiteral("archiv"))),
              QStringList{QStringLiteral("Mueller_Joerg_01.02.1960_Befund_1.pdf")});
    const QStringList gdt = entries(coreSettings.gdt_import_dir);
    // The import folder holds just the finished record; no TEMP file is left beside it.
    ASSERT_EQ(gdt, QStringList{QStringLiteral("GDTIMP_1230714050324.GDT")});
    const QByteArray record = bytes(QDir(coreSettings.gdt_import_dir).filePath(gdt.front()));
    // The record must name the copy as it is really called. With the name from before numbering it
    // would point to the older document.
    EXPECT_TRUE(record.contains(line("6302", "Mueller_Joerg_01.02.1960_Befund_1")));
    EXPECT_TRUE(record.contains(line("6305", QFileInfo(copy).absoluteFilePath().toLatin1())));
    // The log keeps the inbox name with its umlauts, not the transliterated one.
    EXPECT_TRUE(
        logLines(QStringLiteral("VexoDocs"))
            .contains(QStringLiteral("Anna|GDT Export: Müller_Jörg_01.02.1960_Befund.pdf für Pat-ID 42 "
                                     "gesendet.")));
}

// A taken GDTIMP or TEMP name moves both names to the same free number.
TEST_F(DocsHandOverTest, TakenGdtNamesMoveOnTogether) {
    // In the second case just the TEMP name is taken and the GDTIMP name is free, yet the record
    // still moves on to _1.
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("GDTIMP_1230714050324.GDT"), QStringLiteral("GDTIMP_1230714050324_1.GDT")},
        {QStringLiteral("TEMP_1230714050324.tmp"), QStringLiteral("GDTIMP_1230714050324_1.GDT")},
    };
    for (const auto& [taken, expected] : cases) {
        // The first round leaves two files here; cleared, each round has exactly one taken name.
        QDir(coreSettings.gdt_import_dir).removeRecursively();
        QDir().mkpath(coreSettings.gdt_import_dir);
        put(coreSettings.gdt_import_dir, taken, "x");
        put(inbox(), QStringLiteral("Brief.pdf"));
        refresh();
        ASSERT_TRUE(test::runSync(m_docs->exportAsGdt(QStringLiteral("Brief.pdf"), QStringLiteral("7"),
                                                      coreSettings, QStringLiteral("Anna"))));
        EXPECT_TRUE(entries(coreSettings.gdt_import_dir).contains(expected)) << taken.toStdString();
        // The file put there and the new record. A temporary file left over would make it three.
        EXPECT_EQ(entries(coreSettings.gdt_import_dir).size(), 2);
    }
}

// The record could not be written: the document stays with its assignment, no export copy is left.
TEST_F(DocsHandOverTest, GdtFailureKeepsTheDocumentAndItsAssignment) {
    // The parent folder is real, but a file named import stands where the import folder belongs,
    // so the record has nowhere to go.
    QDir().mkpath(QFileInfo(coreSettings.gdt_import_dir).path());
    put(QFileInfo(coreSettings.gdt_import_dir).path(), QStringLiteral("import"),
        "a file where the folder should be");
    put(inbox(), QStringLiteral("Brief.pdf"));
    put(inbox(), QStringLiteral("Brief.pdf.meta"), R"({"patientId":"7"})");
    refresh();
    EXPECT_FALSE(test::runSync(m_docs->exportAsGdt(QStringLiteral("Brief.pdf"), QStringLiteral("7"),
                                                   coreSettings, QStringLiteral("Anna"))));
    EXPECT_EQ(entries(inbox()), (QStringList{QStringLiteral("Brief.pdf"), QStringLiteral("Brief.pdf.meta")}));
    EXPECT_TRUE(entries(pvs()).isEmpty());
    // The assignment is read from the controller's list and not just from disk, so the user still
    // sees the patient and can try again.
    EXPECT_EQ(m_docs->files().front().patientId, "7");
}

// The removal path is asked for exactly once, so the context is closed after the write. The inbox,
// sidecar included, is empty only because the server accepted the document.
TEST_F(DocsHandOverTest, FhirWritesTheDocumentInAContextThenEmptiesTheInbox) {
    answerContext();
    fake.setDefault("POST", FakePracticeSystem::fhirPath("DocumentReference"), FakeReply::created({}));
    put(inbox(), QStringLiteral("Muster_Anna_01.02.1980_Labor.pdf"));
    put(inbox(), QStringLiteral("Muster_Anna_01.02.1980_Labor.pdf.meta"), R"({"patientId":"p-1"})");
    refresh();
    fhir::FhirPatient patient;
    patient.id = QStringLiteral("p-1");
    ASSERT_TRUE(test::runSync(m_docs->exportAsFhir(QStringLiteral("Muster_Anna_01.02.1980_Labor.pdf"),
                                                   patient, *session, QStringLiteral("Anna"))));
    EXPECT_TRUE(entries(inbox()).isEmpty());
    const auto bodies = fake.bodiesTo("POST", FakePracticeSystem::fhirPath("DocumentReference"));
    ASSERT_EQ(bodies.size(), 1);
    // The description is the file name without .pdf. Only the last suffix is cut, so the dots in
    // the date survive.
    EXPECT_EQ(bodies.front()["description"], "Muster_Anna_01.02.1980_Labor");
    EXPECT_EQ(fake.requestsTo("POST", kRemovePath).size(), 1);
}

// The context is already open when the write is answered with 500. It has to be closed all the
// same, or it would stay behind in the practice system.
TEST_F(DocsHandOverTest, FhirWriteFailureKeepsTheDocumentAndClosesTheContext) {
    answerContext();
    fake.enqueue("POST", FakePracticeSystem::fhirPath("DocumentReference"),
                 FakeReply::outcome(500, QStringLiteral("kaputt")));
    put(inbox(), QStringLiteral("Brief.pdf"));
    put(inbox(), QStringLiteral("Brief.pdf.meta"), R"({"patientId":"p-1"})");
    refresh();
    fhir::FhirPatient patient;
    patient.id = QStringLiteral("p-1");
    EXPECT_FALSE(test::runSync(
        m_docs->exportAsFhir(QStringLiteral("Brief.pdf"), patient, *session, QStringLiteral("Anna"))));
    EXPECT_EQ(entries(inbox()), (QStringList{QStringLiteral("Brief.pdf"), QStringLiteral("Brief.pdf.meta")}));
    EXPECT_EQ(fake.requestsTo("POST", kRemovePath).size(), 1);
    const QStringList log = logLines(QStringLiteral("VexoDocs"));
    // Only the start of the line is fixed; the reason that follows it is left open.
    EXPECT_FALSE(log.filter(QStringLiteral("ERROR|FHIR EXPORT FEHLER bei Brief.pdf: ")).isEmpty());
}

// Names as written, then ASCII, then umlauts, then the id read and searched as an identifier.
TEST_F(DocsHandOverTest, PatientCascadeAsksInItsOrder) {
    // A Bundle without entries means no hit, and the 404 means no such id. With nothing found at
    // any step, the cascade has to run to its end.
    const Json empty = {{"resourceType", "Bundle"}};
    fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, empty));
    fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/77"), FakeReply::json(404, Json::object()));
    auto t = transfer();
    const core::files::DocumentPatientSearch found = test::runSync(
        core::files::searchDocumentPatient(*t, {QStringLiteral("Müller"), QStringLiteral("Samuel"),
                                                QStringLiteral("01.02.1960"), QStringLiteral("77")}));
    EXPECT_TRUE(found.hits.isEmpty());
    // The 404 for the id counts as not found, not as a failed search.
    EXPECT_TRUE(found.error.isEmpty());
    QStringList asked;
    for (const auto& request : fake.requests) {
        // Fully decoded, so the umlaut can be compared as a character instead of its percent
        // encoding.
        const QString family = request.query.queryItemValue(QStringLiteral("family"), QUrl::FullyDecoded);
        const QString identifier =
            request.query.queryItemValue(QStringLiteral("identifier"), QUrl::FullyDecoded);
        // A request without one of the two parameters adds an empty text for it. Reading
        // Patient/77 has neither, which is why its expected entry ends in a blank.
        asked << request.path + QLatin1Char(' ') + family + identifier;
    }
    const QString patients = FakePracticeSystem::fhirPath("Patient");
    // The first and third entries look alike because only the family name is recorded: Müller has
    // nothing left to turn into an umlaut, while Samuel becomes Samül in that step.
    EXPECT_EQ(asked, (QStringList{patients + " Müller", patients + " Mueller", patients + " Müller",
                                  FakePracticeSystem::fhirPath("Patient/77") + " ", patients + " 77"}));
}

// The two conversions are not inverses. toUmlaut replaces each letter pair wherever it stands, so
// Samuel becomes Samül and Hesse becomes Heße. Its result is good for one more search attempt, not
// as the spelling of a name.
TEST(DocumentPatientSearch, TransliterationTables) {
    EXPECT_EQ(core::files::toAscii(QStringLiteral("Öztürk Jäger Strauß Ärger")),
              QStringLiteral("Oeztuerk Jaeger Strauss Aerger"));
    EXPECT_EQ(core::files::toUmlaut(QStringLiteral("Mueller Samuel Hesse Oeztuerk")),
              QStringLiteral("Müller Samül Heße Öztürk"));
}

} // namespace
} // namespace vexo::documents
