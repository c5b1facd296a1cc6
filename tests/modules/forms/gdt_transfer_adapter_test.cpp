/*
 * Checks how form results become GDT answer files and when a PDF counts as finished. A
 * GdtPatientSession holds the request's fields and supplies defaults; the adapter waits for the
 * PDF, then writes one answer into the import folder and logs the outcome. A fixed clock makes the
 * file name predictable, and a mount table filled by the test decides whether a local path goes
 * out as a share path. The later tests swap in a file layer that grows the PDF and call the
 * completeness check directly.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

#include "modules/forms/forms_test_files.h"
#include "modules/forms/gdt_patient_session.h"
#include "modules/forms/gdt_transfer_adapter.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"
#include "platform/file_worker.h"
#include "support/fixed_clock.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::forms {

using namespace gdt;
namespace {

using namespace std::chrono_literals;
using test_files::writeFile;

// Stands in for the machine's mounted shares. Each entry pairs a local mount point with its share,
// and an empty list means that nothing lies on a share.
class TableMounts final : public gdt::MountTable {
public:
    QList<gdt::MountEntry> entries;
    QList<gdt::MountEntry> networkShares() const override { return entries; }
};

// A 50-byte file with the two marks the readiness check looks for, "%PDF-" at the start and
// "%%EOF" near the end.
QByteArray pdfBytes() {
    return QByteArray("%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
}

TEST(GdtPatientSession, GettersWithDefaults) {
    // A field that is absent yields the default. The second session below shows the difference to
    // a field that is present but empty, which stays empty.
    const GdtPatientSession empty;
    EXPECT_EQ(empty.patientId(), QStringLiteral("Unbekannt"));
    EXPECT_EQ(empty.sender(), QStringLiteral("D2EDO_VI"));
    EXPECT_EQ(empty.receiver(), QStringLiteral("PVS"));
    EXPECT_EQ(empty.procedure(), QStringLiteral("ALLG00"));

    const GdtPatientSession session({{"3000", ""},
                                     {"8316", "ABC"},
                                     {"8315", "XYZ"},
                                     {"3101", "Muster"},
                                     {"3102", "Erika"},
                                     {"3104", "x"}});
    EXPECT_EQ(session.patientId(), QString()); // present but empty counts as present
    EXPECT_EQ(session.sender(), QStringLiteral("ABC"));
    EXPECT_EQ(session.receiver(), QStringLiteral("XYZ"));
    const fhir::VexoformPatientFields fields = session.formFields();
    EXPECT_EQ(fields.lastName, QStringLiteral("Muster"));
    EXPECT_EQ(fields.firstName, QStringLiteral("Erika"));
    EXPECT_EQ(fields.dob, QString()); // 3104 is not a birth date
    EXPECT_TRUE(fields.phone.isEmpty() && fields.email.isEmpty() && fields.telecom.isEmpty());
}

class GdtTransferAdapterTest : public test::LoggedTest {
protected:
    // Only the archive folder is created. The import folder is left out on purpose of the
    // fixture's set-up, so the adapter has to create it when it writes an answer.
    void SetUp() override {
        LoggedTest::SetUp();
        m_import = m_dir.filePath(QStringLiteral("import"));
        m_archive = m_dir.filePath(QStringLiteral("archiv"));
        QDir().mkpath(m_archive);
    }

    // Returns a temporary that lives until the end of the full expression. Tests therefore run the
    // whole call inside runSync in that same expression; a task kept for later would outlast its
    // adapter.
    GdtTransferAdapter adapter(std::chrono::milliseconds limit = 2000ms) {
        return GdtTransferAdapter(m_import, m_files, m_clock, m_mounts, limit, logger("Vexoforms"));
    }

    // The name follows from m_clock, 2025-03-07 14:05:09.042: milliseconds 042, minute 05, hour
    // 14, day 07, month 03, year 25. The seconds do not appear. Comparing the whole list also
    // catches a leftover temporary file.
    QByteArray onlyAnswer() const {
        const QStringList files = QDir(m_import).entryList(QDir::Files);
        EXPECT_EQ(files, QStringList{QStringLiteral("GDTIMP_0420514070325.GDT")});
        QFile f(QDir(m_import).filePath(files.value(0)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QString m_import;
    QString m_archive;
    std::shared_ptr<test::FixedClock> m_clock =
        std::make_shared<test::FixedClock>(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 42), Qt::LocalTime));
    std::shared_ptr<TableMounts> m_mounts = std::make_shared<TableMounts>();
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>();
};

TEST_F(GdtTransferAdapterTest, AnswerRecordIsByteExact) {
    m_mounts->entries = {{m_dir.path(), QStringLiteral("//praxis/daten")}};
    const QString pdf = QDir(m_archive).filePath(QStringLiteral("Anamnese.pdf"));
    writeFile(pdf, pdfBytes());
    VexoformResult result;
    result.key = QStringLiteral("Anamnese");
    result.pdfFile = pdf;
    result.recordText = QStringLiteral("Schmerz 5 Punkte, Größe 1,80 m");
    const GdtPatientSession session({{"3000", "4711"}, {"8316", "ABC"}, {"8315", "XYZ"}, {"8402", "FORM01"}});

    test::runSync(adapter().writeResult(result, session));

    const QByteArray archive = m_archive.toLatin1();
    // Each line is a three-digit length, a four-digit field number, the content and CRLF, and the
    // length counts all of it: content plus 9. "4711" gives 013. Length is taken after
    // transliteration: "Größe" becomes "Groesse", so the 6304 text has 32 characters and gives
    // 041. Sender and receiver swap places: the request's 8316 goes out as 8315. Field 6302 keeps
    // the local folder, while 6305 carries the share path.
    const QByteArray expected = "01380006310\r\n"
                                "0133000"
                                "4711\r\n"
                                "0256220Befund Formulare\r\n" +
                                QByteArray::number(9 + 12).rightJustified(3, '0') + "6301Anamnese.pdf\r\n" +
                                QByteArray::number(9 + archive.size()).rightJustified(3, '0') + "6302" +
                                archive +
                                "\r\n"
                                "0126303PDF\r\n"
                                "0416304Schmerz 5 Punkte, Groesse 1,80 m\r\n" +
                                "0436305\\\\praxis\\daten\\archiv\\Anamnese.pdf\r\n"
                                "0128315ABC\r\n"
                                "0128316XYZ\r\n"
                                "0158402FORM01\r\n";
    EXPECT_EQ(onlyAnswer(), expected);
    EXPECT_EQ(logLines("Vexoforms").value(0),
              QStringLiteral("System|Formular Anamnese verarbeitet und als GDT für Pat-ID 4711 ausgegeben."));
}

TEST_F(GdtTransferAdapterTest, AnswerDefaultsAndUnencodableTextBecomesQuestionMark) {
    const QString pdf = QDir(m_archive).filePath(QStringLiteral("a.pdf"));
    writeFile(pdf, pdfBytes());
    VexoformResult result;
    result.key = QStringLiteral("a");
    result.pdfFile = pdf;
    // The euro sign becomes a single question mark, so the text stays at 10 characters and its
    // line length is 019.
    result.recordText = QStringLiteral("Kosten 5 €");
    test::runSync(adapter().writeResult(result, GdtPatientSession()));
    const QByteArray answer = onlyAnswer();
    EXPECT_TRUE(answer.contains("0183000Unbekannt\r\n"));
    EXPECT_TRUE(answer.contains("0196304Kosten 5 ?\r\n"));
    EXPECT_TRUE(answer.endsWith("0178315D2EDO_VI\r\n0128316PVS\r\n0158402ALLG00\r\n"));
    // Not on a share: the local path goes out unchanged.
    EXPECT_TRUE(answer.contains("6305" + QFileInfo(pdf).absoluteFilePath().toLatin1() + "\r\n"));
}

TEST_F(GdtTransferAdapterTest, ClosingRecordCarriesOnlyTheRequestsNameFields) {
    // The request has 3101 and 3103 but no 3102, and the missing field is left out rather than
    // sent empty. Here 8315 and 8316 come before the patient fields, unlike in the answer with a
    // PDF.
    const GdtPatientSession session(
        {{"3000", "12"}, {"3101", "Müller"}, {"3103", "01011980"}, {"8316", "ABC"}});
    test::runSync(adapter().writeCancellation(session));
    EXPECT_EQ(onlyAnswer(), QByteArray("01380006310\r\n0128315ABC\r\n0128316PVS\r\n0113000"
                                       "12\r\n"
                                       "0163101Mueller\r\n0173103"
                                       "01011980\r\n0158402ALLG00\r\n"));
    EXPECT_EQ(logLines("Vexoforms").value(0),
              QStringLiteral("System|Bearbeitung abgebrochen/übersprungen, GDT-Abschluss ausgegeben."));
}

TEST_F(GdtTransferAdapterTest, PrintOnlyResultWritesTheClosingRecord) {
    VexoformResult result;
    result.key = QStringLiteral("Druck");
    result.recordText = QStringLiteral("Nur Druck");
    result.printOnly = true; // no PDF at all: nothing is waited for
    test::runSync(adapter(100ms).writeResult(result, GdtPatientSession({{"3000", "7"}})));
    const QByteArray answer = onlyAnswer();
    EXPECT_TRUE(answer.startsWith("01380006310\r\n0178315D2EDO_VI\r\n0128316PVS\r\n01030007\r\n"));
    EXPECT_FALSE(answer.contains("6301"));
    EXPECT_FALSE(answer.contains("6305"));
}

TEST_F(GdtTransferAdapterTest, UnreadyPdfFailsWithoutWritingAnAnswer) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Each file breaks one condition: the start mark, the presence of "%%EOF", its position within
    // the last 1024 bytes, and the minimum size. The 10 bytes of tiny.pdf hold both marks, and the
    // same beginning passes in GdtPdfCheck once the file is longer.
    const QList<Case> cases = {
        {"bad_start.pdf", "XPDF-1.7\n" + QByteArray(40, 'x') + "\n%%EOF\n"},
        {"no_eof.pdf", "%PDF-1.7\n" + QByteArray(40, 'x')},
        {"eof_too_early.pdf", "%PDF-1.7\n%%EOF\n" + QByteArray(2000, 'x')},
        {"tiny.pdf", "%PDF-%%EOF"},
    };
    for (const Case& c : cases) {
        const QString pdf = QDir(m_archive).filePath(QString::fromLatin1(c.name));
        writeFile(pdf, c.bytes);
        VexoformResult result;
        result.pdfFile = pdf;
        try {
            test::runSync(adapter(600ms).writeResult(result, GdtPatientSession()));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const platform::StateError& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("Die PDF-Datei \"") + QString::fromLatin1(c.name) +
                          QStringLiteral("\" ist noch gesperrt oder unvollständig. GDT-Export abgebrochen."));
        }
    }
    // The import folder may be absent or empty; either way no answer was written.
    EXPECT_FALSE(QDir(m_import).exists() && !QDir(m_import).isEmpty());
    EXPECT_EQ(logLines("Vexoforms").size(), cases.size());
    EXPECT_TRUE(
        logLines("Vexoforms").value(0).startsWith(QStringLiteral("ERROR|Die PDF-Datei \"bad_start.pdf\"")));
}

// The PDF of a writer that is not done yet: every look at it finds it longer than the one before.
class GrowingFileLayer final : public platform::FileLayer {
public:
    // Each call adds 6 bytes before measuring, so two looks never see the same size, while the
    // content keeps a valid start and end. Only the growth can make the file unready. The inner
    // block closes the file before the base class measures it, so the new bytes are counted.
    platform::FileStat stat(const QString& path) const override {
        if (growing) {
            QFile f(path);
            if (f.open(QIODevice::Append))
                f.write("%%EOF\n");
        }
        return FileLayer::stat(path);
    }
    std::atomic<bool> growing{true};
};

TEST_F(GdtTransferAdapterTest, GrowingFileIsNotReadyAndSettledFileIs) {
    const QString pdf = QDir(m_archive).filePath(QStringLiteral("growing.pdf"));
    writeFile(pdf, pdfBytes());
    const auto layer = std::make_shared<GrowingFileLayer>();
    const auto files = std::make_shared<platform::FileWorker>(layer);
    const auto adapterOn = [&](std::chrono::milliseconds limit) {
        return GdtTransferAdapter(m_import, files, m_clock, m_mounts, limit, logger("Vexoforms"));
    };
    EXPECT_FALSE(test::runSync(adapterOn(700ms).waitForFileReadyAndUnlocked(pdf)));
    // This must be off before the missing file is checked: opening for append creates a file that
    // does not exist, so stat itself would bring missing.pdf into being.
    layer->growing = false;
    EXPECT_TRUE(test::runSync(adapterOn(2000ms).waitForFileReadyAndUnlocked(pdf)));
    EXPECT_FALSE(test::runSync(adapterOn(300ms).waitForFileReadyAndUnlocked(m_archive + "/missing.pdf")));
}

TEST(GdtPdfCheck, CompleteAndValid) {
    QTemporaryDir dir;
    const platform::FileLayer files;
    const QString small = dir.filePath(QStringLiteral("small.pdf"));
    // 10 + 1014 is exactly 1024 bytes, so the mark at offset 5 is still found although it lies
    // near the start.
    writeFile(small, "%PDF-%%EOF" + QByteArray(1014, 'y'));
    EXPECT_TRUE(
        GdtTransferAdapter::isPdfCompleteAndValid(files, small)); // at most 1024 bytes: searched whole
    const QString justOver = dir.filePath(QStringLiteral("over.pdf"));
    // 10 + 1020 is 1030 bytes, so the last 1024 begin at offset 6. The mark starts at offset 5 and
    // loses its first character, which makes this the smallest size at which it is missed.
    writeFile(justOver, "%PDF-%%EOF" + QByteArray(1020, 'y'));
    EXPECT_FALSE(
        GdtTransferAdapter::isPdfCompleteAndValid(files, justOver)); // the mark is no longer in the tail
    const QString large = dir.filePath(QStringLiteral("large.pdf"));
    writeFile(large, "%PDF-1.4\n" + QByteArray(3000, 'y') + "%%EOF");
    EXPECT_TRUE(GdtTransferAdapter::isPdfCompleteAndValid(files, large));
    EXPECT_FALSE(
        GdtTransferAdapter::isPdfCompleteAndValid(files, dir.filePath(QStringLiteral("missing.pdf"))));
    // A folder is not a readable file, so it gives false just as a missing path does.
    EXPECT_FALSE(GdtTransferAdapter::isPdfCompleteAndValid(files, dir.path()));
}

} // namespace
} // namespace vexo::forms
