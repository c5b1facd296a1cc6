/*
 * Drives the patient dialog through CSV import and export, deletion, search, sorting and contact
 * links, and compares the texts it shows with the records the database controller then holds. The
 * fixture loads the settings and opens the database first, then hands the dialog plain pointers to
 * both through a context, so they must outlive the dialog. Answers to file, folder and yes/no
 * questions are set in the fake dialog service before the call that asks for them. Where a test
 * needs a real dialog, it names it in the service's list and works its widgets. Search, order and
 * link building are static functions and are tested without the fixture.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/message_bar.h"
#include "core/ui/missing_id_dialog.h"
#include "core/ui/patient_manager_dialog.h"
#include "support/real_dialogs.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::Patient;
using core::ui::PatientManagerDialog;
using platform::runSync;

namespace {

// Takes the birth date in ISO form, such as 1980-05-17, which is also how the export writes it;
// the table shows the same date as 17.05.1980. Phone and e-mail keep their defaults, so a test
// that needs one sets it afterwards.
Patient patient(const QString& id, const QString& last, const QString& first, const QString& dob = {}) {
    Patient p;
    p.id = id;
    p.lastName = last;
    p.firstName = first;
    p.dob = dob;
    return p;
}

// Keeps the order of the list, which the sorting tests compare directly. Tests that ask which
// records are stored sort the result first.
QStringList ids(const QList<Patient>& patients) {
    QStringList out;
    for (const Patient& p : patients)
        out << p.id;
    return out;
}

class PatientManagerDialogTest : public test::LoggedTest {
protected:
    // The context is filled before the dialog is built from it, so the dialog finds loaded
    // settings, an initialised database and a dialog service there from the start.
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets);
        runSync(m_settings->load());
        m_patients = std::make_unique<core::PatientDbController>(m_paths.paths());
        runSync(m_patients->init(""));
        m_context.coreSettings = m_settings.get();
        m_context.patientDb = m_patients.get();
        m_context.dialogs = &m_dialogs;
        m_dialog = std::make_unique<PatientManagerDialog>(m_context, m_urls);
    }
    // Goes in the reverse order of the set-up: the dialog first, because the context gives it
    // plain pointers to both controllers, and the base class last, because the controllers work in
    // its paths.
    void TearDown() override {
        m_dialog.reset();
        m_patients.reset();
        m_settings.reset();
        LoggedTest::TearDown();
    }
    // The file is closed when it goes out of scope at the return, so the bytes are on disk before
    // the caller uses the path. An older file of the same name is overwritten.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_paths.root() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Runs one import to its end and returns the message it left. The busy flag is checked here so
    // that failing imports are covered as well: an error must clear it just like a success.
    QString importFile(const QByteArray& bytes) {
        m_dialogs.files = {writeFile("import.csv", bytes)};
        runSync(m_dialog->importCsv());
        EXPECT_FALSE(m_dialog->isImporting());
        return m_dialog->messageBar()->text();
    }

    // Members are destroyed from the bottom up, so the store and the fakes stand above the
    // controllers and the dialog that are given them.
    test::MemorySecretStore m_secrets;
    test::FakeDialogService m_dialogs;
    std::shared_ptr<test::FakeUrlLauncher> m_urls = std::make_shared<test::FakeUrlLauncher>();
    std::unique_ptr<core::CoreSettingsController> m_settings;
    std::unique_ptr<core::PatientDbController> m_patients;
    core::AppContext m_context;
    std::unique_ptr<PatientManagerDialog> m_dialog;
};

// The same bytes go out and come back in. Both records are then recognised as duplicates and the
// store stays at two, so the import has to cope with the export's byte order mark, separators and
// empty fields.
TEST_F(PatientManagerDialogTest, ExportWritesTheFileByteForByteAndReimportsAsDuplicates) {
    Patient p = patient("0042", "Müller", "Anna", "1980-05-17");
    p.email = "a@b.de";
    runSync(m_patients->savePatients({p, patient("7", "Zorn", "Ben")}));
    const QString folder = m_paths.root() + "/export";
    QDir().mkpath(folder);
    m_dialogs.folders = {folder};
    runSync(m_dialog->exportCsv());
    const QString path = folder + "/vexooffice_patients_export.csv";
    EXPECT_EQ(m_dialog->messageBar()->text(), "Export erfolgreich: " + path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file starts with the UTF-8 byte order mark, separates rows with CRLF and has no line end
    // after the last row. Empty fields keep their separators: Zorn has no birth date, phone or
    // e-mail, so his row ends in three semicolons.
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBFID;Nachname;Vorname;Geburtsdatum;Telefon;E-Mail\r\n"
                                "0042;M\xC3\xBCller;Anna;1980-05-17;;a@b.de\r\n"
                                "7;Zorn;Ben;;;"));

    EXPECT_EQ(importFile(bytes), "Import abgeschlossen: 0 neu hinzugefügt, 2 Duplikate ignoriert.");
    EXPECT_EQ(m_patients->patients().size(), 2);
}

TEST_F(PatientManagerDialogTest, ExportIntoAnUnwritablePlaceReportsTheFailure) {
    // A folder where the file should go makes the write fail, even as root.
    const QString folder = m_paths.root() + "/blocked";
    QDir().mkpath(folder + "/vexooffice_patients_export.csv");
    m_dialogs.folders = {folder};
    runSync(m_dialog->exportCsv());
    EXPECT_TRUE(m_dialog->messageBar()->text().startsWith("Fehler beim Export: "));
    EXPECT_EQ(m_dialog->messageBar()->kind(), core::MessageBar::Kind::Error);
}

TEST_F(PatientManagerDialogTest, NonUtf8FileIsAnImportErrorAndStoresNothing) {
    // The byte 0xFC is ü in Windows-1252 but cannot occur in UTF-8. The import must refuse the
    // whole file and not store the name with a replacement character.
    const QByteArray cp1252 =
        QByteArray("ID;Nachname;Vorname\r\n1;M") + char(0xFC) + QByteArray("ller;Anna\r\n");
    const QString text = importFile(cp1252);
    EXPECT_TRUE(text.startsWith("Fehler beim Import: ")) << text.toStdString();
    EXPECT_TRUE(m_patients->patients().isEmpty());
}

// A header without data rows gets a message of its own instead of a summary with zero counts.
TEST_F(PatientManagerDialogTest, HeaderOnlyFileHasNoData) {
    EXPECT_EQ(importFile("ID;Name\n"), "Keine gültigen Daten in der CSV gefunden.");
}

// Four rows give two new records and one duplicate. 123 Mueller, Anna is the duplicate: its digits
// match P-123, and ue counts as ü, so the names agree too.
TEST_F(PatientManagerDialogTest, ImportCountsStoredRecordsAndTellsDigitOnlyNumbersApart) {
    runSync(m_patients->savePatients({patient("P-123", "Müller", "Anna")}));
    const QString text = importFile("Nr,Name,Vorname\n"
                                    "0042,Alt,Erst\n"
                                    "0042,Neu,Später\n"
                                    "123,Meier,Bob\n"
                                    "123,Mueller,Anna\n");
    // 0042 twice is one stored record; 123 Meier is another person than P-123 Müller.
    EXPECT_EQ(text, "Import abgeschlossen: 2 neu hinzugefügt, 1 Duplikate ignoriert.");
    QStringList stored = ids(m_patients->patients());
    stored.sort();
    EXPECT_EQ(stored, QStringList({"0042", "123", "P-123"}));
    // Of two rows with the same number the later one is kept, so 0042 must carry Neu and not Alt.
    for (const Patient& p : m_patients->patients()) {
        if (p.id == "0042") {
            EXPECT_EQ(p.lastName, "Neu");
        }
    }
}

TEST_F(PatientManagerDialogTest, RowsWithoutNumberGoThroughTheMissingIdDialog) {
    m_dialogs.real << "missingIdDialog";
    // The sep= line is no data, and both a hyphen and an empty field count as a missing number.
    // The dialog therefore has two rows to ask about, while number 5 needs no question.
    m_dialogs.files = {
        writeFile("import.csv", "sep=;\nID;Nachname;Vorname\n-;Ohne;Nummer\n;Auch;Ohne\n5;Mit;Nummer\n")};
    bool finished = false;
    // The import stops at the dialog until this test clicks, so it cannot be waited for in one go;
    // the flag tells when it is through. The lambda needs a name because the coroutine reads its
    // captures from the lambda object, which must live until the coroutine ends.
    auto run = [&]() -> QCoro::Task<> {
        co_await m_dialog->importCsv();
        finished = true;
    };
    QCoro::Task<> task = run();
    core::ui::MissingIdDialog* missing = nullptr;
    // The dialog may exist before it is shown, so each poll looks for it again and asks for both.
    ASSERT_TRUE(test::waitUntil([&]() {
        missing = m_dialog->findChild<core::ui::MissingIdDialog*>();
        return missing && missing->isVisible();
    }));
    EXPECT_TRUE(m_dialog->isImporting());
    // Only the first of the two inputs is filled. That row is stored as 77, the other one is left
    // out without counting as a duplicate, and with number 5 this makes two new records.
    missing->findChild<QLineEdit*>("idInput0")->setText("77");
    missing->findChild<QPushButton*>("saveIdsButton")->click();
    ASSERT_TRUE(test::waitUntil([&]() { return finished; }));
    EXPECT_EQ(m_dialog->messageBar()->text(),
              "Import abgeschlossen: 2 neu hinzugefügt, 0 Duplikate ignoriert.");
    QStringList stored = ids(m_patients->patients());
    stored.sort();
    EXPECT_EQ(stored, QStringList({"5", "77"}));
}

// An empty optional stands for a file choice the user gave up. That is no error, so the message
// bar stays empty.
TEST_F(PatientManagerDialogTest, CancelledFileChoiceEndsTheImport) {
    m_dialogs.files = {std::nullopt};
    runSync(m_dialog->importCsv());
    EXPECT_FALSE(m_dialog->isImporting());
    EXPECT_TRUE(m_dialog->messageBar()->text().isEmpty());
}

// The texts are read as UTF-8. The numbers are listed in the expected display order, and an empty
// list means that nothing matches.
struct ShownCase {
    const char* query;
    const char* sort;
    QStringList ids;
};

class ShownPatientsTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownPatientsTest, SearchAndOrder) {
    // The last names abel and Abel differ in case alone, so the first name has to decide between
    // them. The long number does not fit into 64 bits and must still come through unchanged.
    const QList<Patient> all{patient("10", "Müller", "Anna", "1980-05-17"), patient("P-9", "abel", "Zoe"),
                             patient("X", "Abel", "Adam"), patient("99999999999999999999", "Zahn", "Udo")};
    const QList<Patient> shown = PatientManagerDialog::shownPatients(all, QString::fromUtf8(GetParam().query),
                                                                     QString::fromUtf8(GetParam().sort));
    EXPECT_EQ(ids(shown), GetParam().ids);
}

// Adam sorts before Zoe, so X precedes P-9, and Z-A is the exact reverse. The search takes ü as
// ue, so mueller finds Müller and muller does not. A birth date is found in its German form and by
// the start of its ISO form, and numbers match in either case.
INSTANTIATE_TEST_SUITE_P(
    Table, ShownPatientsTest,
    ::testing::Values(ShownCase{"", "Name (A-Z)", {"X", "P-9", "10", "99999999999999999999"}},
                      ShownCase{"", "Name (Z-A)", {"99999999999999999999", "10", "P-9", "X"}},
                      ShownCase{"mueller", "Name (A-Z)", {"10"}}, ShownCase{"muller", "Name (A-Z)", {}},
                      ShownCase{"17.05.1980", "Name (A-Z)", {"10"}},
                      ShownCase{"1980-05", "Name (A-Z)", {"10"}}, ShownCase{"p-9", "Name (A-Z)", {"P-9"}}));

// X has no digits and counts as 0, P-9 counts as 9. Compared as text, 10 would come first in
// ascending order instead of last.
TEST(ShownPatientsOrderTest, IdOrderUsesTheDigitsAndCountsTheRestAsZero) {
    const QList<Patient> all{patient("10", "A", "A"), patient("P-9", "B", "B"), patient("X", "C", "C")};
    EXPECT_EQ(ids(PatientManagerDialog::shownPatients(all, {}, "ID (Aufsteigend)")),
              QStringList({"X", "P-9", "10"}));
    EXPECT_EQ(ids(PatientManagerDialog::shownPatients(all, {}, "ID (Absteigend)")),
              QStringList({"10", "P-9", "X"}));
}

TEST(PatientLinksTest, MailtoCarriesTheEncodedAddressOnly) {
    EXPECT_EQ(PatientManagerDialog::mailUrl("a@b.de").toString(), "mailto:a@b.de");
    // Left as they are, the question mark and what follows would become a subject and a body.
    // Percent-encoded, they stay part of the address and the query is empty.
    const QUrl sneaky = PatientManagerDialog::mailUrl("a@b.de?subject=x&body=y");
    EXPECT_TRUE(sneaky.query().isEmpty());
    EXPECT_EQ(sneaky.toEncoded(), QByteArray("mailto:a@b.de%3Fsubject%3Dx%26body%3Dy"));
    // The plus sign and the digits remain; spaces, brackets and the hyphen go.
    EXPECT_EQ(PatientManagerDialog::phoneUrl("+49 (030) 12-34").toString(), "tel:+490301234");
}

TEST_F(PatientManagerDialogTest, TableShowsRowsAndTheEmptyText) {
    // The dialog is not shown in this test, so isVisible would be false for its children.
    // isVisibleTo asks whether the label would be seen if the dialog were.
    EXPECT_TRUE(m_dialog->findChild<QLabel*>("emptyLabel")->isVisibleTo(m_dialog.get()));
    runSync(m_patients->savePatients({patient("1", "Alt", "Anna", "1980-05-17")}));
    auto* table = m_dialog->findChild<QTableWidget*>("patientTable");
    // There is no wait after the save: the table must have its new row by the time savePatients is
    // done.
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 3)->text(), "17.05.1980");
    m_dialogs.answers = {true};
    runSync(m_dialog->confirmDelete(m_patients->patients().first()));
    ASSERT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_EQ(m_dialogs.asked.first().text, "Möchten Sie 'Alt, Anna' wirklich aus der Datenbank entfernen?");
    // The wait allows for a removal that ends after confirmDelete has returned.
    ASSERT_TRUE(test::waitUntil([&]() { return m_patients->patients().isEmpty(); }));
}

TEST_F(PatientManagerDialogTest, DeleteButtonAsksAndRemovesTheRow) {
    m_dialogs.real << "confirmDialog";
    runSync(m_patients->savePatients({patient("1", "Alt", "Anna"), patient("2", "Berg", "Ben")}));
    m_dialog->show();
    auto* table = m_dialog->findChild<QTableWidget*>("patientTable");
    ASSERT_EQ(table->rowCount(), 2);
    // The button's name ends in the patient's number, so the press is tied to a record and not to
    // a position in the table.
    ASSERT_TRUE(test::press(m_dialog.get(), "deleteButton_1"));
    auto* ask = test::openDialog<QMessageBox>("confirmDialog");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->windowTitle(), "Patient löschen");
    EXPECT_EQ(ask->text(), "Möchten Sie 'Alt, Anna' wirklich aus der Datenbank entfernen?");
    ASSERT_TRUE(test::press(ask, "Löschen"));
    // Waiting for the table shows that it follows the store. Berg has then moved up to row 0.
    ASSERT_TRUE(test::waitUntil([&]() { return table->rowCount() == 1; }));
    EXPECT_EQ(table->item(0, 0)->text(), "2");
    EXPECT_EQ(ids(m_patients->patients()), QStringList{"2"});
}

} // namespace
