/*
 * Checks which files of an inbox the controller lists and what it reads from the sidecar files
 * next to them. Tests write straight into the current folder, refresh through listed() and then
 * inspect entries with find(). The controller learns of new files in that refresh, so the order
 * matters. Later tests cover the switch between inboxes, the refresh interval and a folder that
 * disappears.
 */
#include <QDir>
#include <QFile>

#include "modules/documents/docs_test_support.h"
#include "modules/documents/vexo_docs_controller.h"
#include "platform/file_worker.h"
#include "support/mount_tables.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::documents {
namespace {

class DocsListingTest : public test::LoggedTest {
protected:
    // put() creates no folders, so initialize() has to finish before a test writes its first file.
    void SetUp() override {
        LoggedTest::SetUp();
        test::runSync(m_docs.initialize());
    }
    // Asks for the current folder on each call, so after setMode() the same helpers work on the
    // other inbox.
    QString inbox(const QString& name = {}) const {
        const QString folder = m_docs.currentFolder();
        return name.isEmpty() ? folder : QDir(folder).filePath(name);
    }
    // The listing goes by name, so a bare PDF signature is content enough. The file closes at the
    // end of the function and is complete on disk before the next refresh.
    void put(const QString& name, const QByteArray& bytes = "%PDF") const {
        QFile file(inbox(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(bytes);
    }
    // Sorted, so the comparisons don't depend on the order the controller keeps.
    QStringList listed() {
        test::runSync(m_docs.refreshFiles());
        QStringList names;
        for (const DokuFile& file : m_docs.files())
            names << file.fileName;
        names.sort();
        return names;
    }
    // Null when the name is not listed. The pointer leads into the controller's list, so fetch it
    // again after a refresh.
    const DokuFile* find(const QString& name) const {
        for (const DokuFile& file : m_docs.files())
            if (file.fileName == name)
                return &file;
        return nullptr;
    }

    // The controller takes both fakes by reference; declared before it, they outlive it.
    test::FakeUrlLauncher m_urls;
    test::FakeProcessRunner m_processes;
    VexoDocsController m_docs{m_paths.paths(),
                              std::make_shared<platform::FileWorker>(),
                              std::make_shared<platform::SystemClock>(),
                              std::make_shared<test::NoMounts>(),
                              logger("VexoDocs"),
                              m_urls,
                              m_processes};
};

TEST_F(DocsListingTest, OnlyPdfFilesOfTheInboxAreListed) {
    // The extension matches in any case. The sidecars, the text file and a folder with a matching
    // name must all stay out.
    put(QStringLiteral("Brief.PDF"));
    put(QStringLiteral("Brief.PDF.meta"), "{}");
    put(QStringLiteral("Brief.PDF.json"), "{}");
    put(QStringLiteral("notiz.txt"));
    QDir(inbox()).mkdir(QStringLiteral("Ordner.pdf"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("Brief.PDF")});
    // The entry keeps its name on disk; the formatted name ends in lower-case ".pdf".
    EXPECT_EQ(m_docs.formatFilename(*find(QStringLiteral("Brief.PDF"))), QStringLiteral("Brief.pdf"));
}

TEST_F(DocsListingTest, BrokenMetaCountsAsEmptyAndStaysUntouched) {
    put(QStringLiteral("Mustermann_Max_Befund.pdf"));
    // JSON cut off after the colon: the values then come from the file name, with "-" for the
    // patient id it cannot supply.
    put(QStringLiteral("Mustermann_Max_Befund.pdf.meta"), "{\"lastName\":");
    put(QStringLiteral("Scan.pdf"));
    put(QStringLiteral("Scan.pdf.meta"), R"({"lastName":"Meyer","patientId":"42"})");
    listed();
    const DokuFile* broken = find(QStringLiteral("Mustermann_Max_Befund.pdf"));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->lastName, QStringLiteral("Mustermann"));
    EXPECT_EQ(broken->patientId, QStringLiteral("-"));
    QFile meta(inbox(QStringLiteral("Mustermann_Max_Befund.pdf.meta")));
    ASSERT_TRUE(meta.open(QIODevice::ReadOnly));
    // Listing must not rewrite a sidecar it cannot parse, or its remaining content would be lost.
    EXPECT_EQ(meta.readAll(), QByteArray("{\"lastName\":"));
    // One broken sidecar does not keep the others in the same listing from being read.
    EXPECT_EQ(find(QStringLiteral("Scan.pdf"))->lastName, QStringLiteral("Meyer"));
    EXPECT_EQ(find(QStringLiteral("Scan.pdf"))->patientId, QStringLiteral("42"));
}

TEST_F(DocsListingTest, DiagnosesSidecarsAndTheirOrder) {
    put(QStringLiteral("A.pdf"));
    // The two sidecars differ in length, so a size of 1 below proves that A.pdf.json goes before
    // A.json.
    put(QStringLiteral("A.pdf.json"), R"({"diagnoses":[{"icd10":"i10.0"}]})");
    put(QStringLiteral("A.json"), R"({"diagnoses":[{"icd10":"Z00"},{"icd10":"Z01"}]})");
    put(QStringLiteral("B.pdf"));
    put(QStringLiteral("B.json"), R"({"diagnoses":[{"icd10":"E11"}]})");
    put(QStringLiteral("Mail.pdf"));
    // This file exists without diagnoses, and that settles it: Mail.json is not consulted as a
    // fallback.
    put(QStringLiteral("Mail.pdf.json"), R"({"subject":"Befund"})");
    put(QStringLiteral("Mail.json"), R"({"diagnoses":[{"icd10":"E11"}]})");
    put(QStringLiteral("Meta.pdf"));
    // Diagnoses in the meta file go before those in the JSON sidecar, and their content is taken
    // over as it stands.
    put(QStringLiteral("Meta.pdf.meta"), R"({"diagnoses":[{"icd10":"x"}]})");
    put(QStringLiteral("Meta.pdf.json"), R"({"diagnoses":[{"icd10":"E11"},{"icd10":"E12"}]})");
    put(QStringLiteral("Bad.pdf"));
    put(QStringLiteral("Bad.pdf.json"), "{nope");
    listed();
    EXPECT_EQ(find(QStringLiteral("A.pdf"))->diagnoses.size(), 1u);
    EXPECT_EQ(find(QStringLiteral("B.pdf"))->diagnoses.size(), 1u);
    EXPECT_FALSE(find(QStringLiteral("Mail.pdf"))->hasDiagnoses);
    EXPECT_EQ(find(QStringLiteral("Meta.pdf"))->diagnoses,
              nlohmann::ordered_json::parse(R"([{"icd10":"x"}])"));
    EXPECT_FALSE(find(QStringLiteral("Bad.pdf"))->hasDiagnoses);
    EXPECT_TRUE(
        logLines(QStringLiteral("VexoDocs")).join('\n').contains(QStringLiteral("Begleitdatei gelockt")));

    // Cached per inbox: the staff inbox's A.pdf is another document.
    m_docs.setMode(QStringLiteral("personal"));
    // Written to the staff inbox without a sidecar; a cache keyed by file name alone would show
    // the other document's diagnosis here.
    put(QStringLiteral("A.pdf"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("A.pdf")});
    EXPECT_FALSE(find(QStringLiteral("A.pdf"))->hasDiagnoses);
}

TEST_F(DocsListingTest, ModeOtherThanTheInboxesIsIgnored) {
    const QString before = m_docs.currentFolder();
    // An unknown mode changes neither the folder nor the active mode, and raises no error.
    m_docs.setMode(QStringLiteral("pvs"));
    EXPECT_EQ(m_docs.currentFolder(), before);
    EXPECT_EQ(m_docs.settings().activeMode, QStringLiteral("arzt"));
}

TEST_F(DocsListingTest, IntervalIsAtLeastOneSecond) {
    // -5, 0 and 1 all give 1000 ms, 3 gives 3000 ms.
    for (const int seconds : {-5, 0, 1, 3}) {
        VexoDocsSettings settings = m_docs.settings();
        settings.refreshIntervalSeconds = seconds;
        test::runSync(m_docs.saveSettings(settings));
        EXPECT_EQ(m_docs.refreshIntervalMs(), std::max(1, seconds) * 1000) << seconds;
    }
}

TEST_F(DocsListingTest, MissingFolderGivesAnEmptyList) {
    put(QStringLiteral("Brief.pdf"));
    // Filled first, so that the empty list afterwards comes from the removal.
    EXPECT_EQ(listed().size(), 1);
    QDir(inbox()).removeRecursively();
    EXPECT_TRUE(listed().isEmpty());
    // A missing folder is an ordinary state and must not leave a log line.
    EXPECT_TRUE(logLines(QStringLiteral("VexoDocs")).isEmpty());
}

} // namespace
} // namespace vexo::documents
