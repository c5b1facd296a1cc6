/*
 * Tests the patient manager window from its data to its keyboard handling: CSV export and import,
 * search and sorting, the row actions, links, and how it looks to a screen reader. The fixture
 * puts a real settings controller and patient database behind a context, with fakes for dialogs
 * and for opening addresses, so a test stores patients, acts on the window and then reads the
 * table, the message bar or the database. Changes made through the database reach the table by a
 * reload. Row buttons are painted by a delegate and are not widgets, so they are clicked by
 * position.
 */
#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/fhir/fhir_session.h"
#include "core/ui/patients/missing_id_dialog.h"
#include "core/ui/patients/patient_edit_dialog.h"
#include "core/ui/patients/patient_manager_dialog.h"
#include "core/ui/patients/patient_table_model.h"
#include "core/ui/shell/message_bar.h"
#include "core/ui/shell/row_actions_delegate.h"
#include "fakes/memory_fhir_settings.h"
#include "support/accessible_names.h"
#include "support/fits_screen.h"
#include "support/fixed_clock.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/tab_walk.h"
#include "support/test_helpers.h"
#include "support/test_services.h"
#include "support/text_step.h"

using namespace vexo;
using core::Patient;
using core::ui::patients::PatientManagerDialog;
using test::runSync;

namespace {

// The last name comes before the first name here. Phone and e-mail stay empty unless a test sets
// them on the returned patient.
Patient patient(const QString& id, const QString& last, const QString& first, const QString& dob = {}) {
    Patient p;
    p.id = id;
    p.lastName = last;
    p.firstName = first;
    p.dob = dob;
    return p;
}

QStringList ids(const QList<Patient>& patients) {
    QStringList out;
    for (const Patient& p : patients)
        out << p.id;
    return out;
}

// The patient numbers in the order the table shows them.
QStringList shownIds(const QTableView* table) {
    // Reads the view's own model, so the search and the sort order are already applied; column 0
    // holds the number.
    QStringList out;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        out << table->model()->index(row, 0).data().toString();
    return out;
}

// The row showing this patient number; -1 when none does.
int rowOf(const QTableView* table, const QString& id) {
    return int(shownIds(table).indexOf(id));
}

// Clicks the row's button with these words, as a user would; false when the row has no such button.
bool clickRowAction(QTableView* table, int row, const QString& words) {
    const QModelIndex cell = table->model()->index(row, core::ui::patients::PatientTableModel::ActionsColumn);
    auto* delegate = qobject_cast<core::ui::shell::RowActionsDelegate*>(table->itemDelegateForIndex(cell));
    if (!cell.isValid() || !delegate)
        return false;
    // Has to come before `visualRect`, which gives a useful rectangle only for a cell inside the
    // visible area.
    table->scrollTo(cell);
    const QList<core::ui::shell::RowActionsDelegate::Action> actions = delegate->actionsFor(row);
    // The rectangles come in the order of the actions, so one index serves both lists. They are in
    // viewport coordinates, which is why the click goes to the viewport and not to the table.
    const QList<QRect> rects = delegate->buttonRects(table->visualRect(cell), actions);
    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (actions[i].glyph == words) {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rects[i].center());
            return true;
        }
    }
    return false;
}

class PatientManagerDialogTest : public test::LoggedTest {
protected:
    // Settings and database are loaded before the window is built, since it receives the context
    // in its constructor. The context holds plain pointers and owns nothing.
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets,
                                                                    std::make_shared<platform::FileWorker>(),
                                                                    logger(core::kSystemModule));
        runSync(m_settings->load());
        m_patients =
            std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        runSync(m_patients->init(""));
        m_context.coreSettings = m_settings.get();
        m_context.patientDb = m_patients.get();
        m_context.dialogs = &m_dialogs;
        m_dialog = std::make_unique<PatientManagerDialog>(m_context, m_urls);
    }
    // The window goes first because it works on the controllers behind the context's pointers.
    void TearDown() override {
        m_dialog.reset();
        m_patients.reset();
        m_settings.reset();
        LoggedTest::TearDown();
    }
    // The file is closed when `file` goes out of scope, so the bytes are on disk before the caller
    // uses the path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_paths.root() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Runs a whole import of these bytes and returns the message it ends with. It suits files in
    // which each row has a number; rows without one bring up a further dialog that has to be
    // answered.
    QString importFile(const QByteArray& bytes) {
        m_dialogs.files = {writeFile("import.csv", bytes)};
        runSync(m_dialog->importCsv());
        EXPECT_FALSE(m_dialog->isImporting());
        return m_dialog->messageBar()->text();
    }

    test::MemorySecretStore m_secrets;
    test::FakeDialogService m_dialogs;
    std::shared_ptr<test::FakeUrlLauncher> m_urls = std::make_shared<test::FakeUrlLauncher>();
    std::unique_ptr<core::CoreSettingsController> m_settings;
    std::unique_ptr<core::PatientDbController> m_patients;
    core::AppContext m_context{logger(core::kSystemModule)};
    std::unique_ptr<PatientManagerDialog> m_dialog;
};

// Fixes the exact format: a UTF-8 byte order mark, semicolons, CR LF between the lines and none
// after the last. The number 0042 keeps its zeros, and empty values stay as empty cells. Reading
// the same bytes back finds both patients already stored.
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
    // A hex escape runs on as long as hex digits follow. These end correctly because "I" and "l"
    // are none; a letter from a to f right behind would be swallowed.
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
    EXPECT_EQ(m_dialog->messageBar()->kind(), core::ui::shell::MessageBar::Kind::Error);
}

TEST_F(PatientManagerDialogTest, NonUtf8FileIsAnImportErrorAndStoresNothing) {
    // The single byte 0xFC is "ü" in Windows-1252 but cannot occur in valid UTF-8. The file is
    // refused as a whole instead of storing a damaged name.
    const QByteArray cp1252 =
        QByteArray("ID;Nachname;Vorname\r\n1;M") + char(0xFC) + QByteArray("ller;Anna\r\n");
    const QString text = importFile(cp1252);
    EXPECT_TRUE(text.startsWith("Fehler beim Import: ")) << text.toStdString();
    EXPECT_TRUE(m_patients->patients().isEmpty());
}

// A readable file without a data row has its own message, different from the one for a failed
// import.
TEST_F(PatientManagerDialogTest, HeaderOnlyFileHasNoData) {
    EXPECT_EQ(importFile("ID;Name\n"), "Keine gültigen Daten in der CSV gefunden.");
}

struct ImportCase {
    const char* label;
    QList<Patient> stored;
    const char* file;
    const char* message;
    QStringList storedIds;      // sorted, after the import
    QStringList lastNamesByIds; // in the order of storedIds
};

// The fixture already derives from a gtest test class, so the parameter is added through
// `WithParamInterface`.
class ImportCountTest : public PatientManagerDialogTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportCountTest, CountsEveryRowThatMatchesNoStoredPatientAsNew) {
    // The cases without stored patients start on the untouched, empty table.
    if (!GetParam().stored.isEmpty())
        runSync(m_patients->savePatients(GetParam().stored));
    EXPECT_EQ(importFile(GetParam().file), GetParam().message);
    QList<Patient> stored = m_patients->patients();
    // Sorted by the number as text, so the comparison does not depend on the database's order:
    // "0042" comes before "7", and "7" before "P-123".
    std::sort(stored.begin(), stored.end(), [](const Patient& a, const Patient& b) { return a.id < b.id; });
    QStringList lastNames;
    for (const Patient& p : stored)
        lastNames << p.lastName;
    EXPECT_EQ(ids(stored), GetParam().storedIds);
    EXPECT_EQ(lastNames, GetParam().lastNamesByIds);
}

// In "MixedFile" the two rows 0042 and the row 7 match nothing stored, which makes 3 new. The two
// rows 123 match P-123 by its digits, which makes 2 duplicates. Three patients remain, since the
// second 0042 replaced the first.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportCountTest,
    ::testing::Values(
        // two rows under one new number: both count, the later row's values are stored
        ImportCase{"SameNewNumberTwice",
                   {},
                   "Nr,Name,Vorname\n0042,Alt,Erst\n0042,Neu,Später\n",
                   "Import abgeschlossen: 2 neu hinzugefügt, 0 Duplikate ignoriert.",
                   {"0042"},
                   {"Neu"}},
        // a match by the digits of the number is a duplicate, whatever the names
        ImportCase{"DigitsOfTheNumberMatch",
                   {patient("P-123", "Müller", "Anna")},
                   "Nr,Name,Vorname\n123,Meier,Bob\n123,Mueller,Anna\n",
                   "Import abgeschlossen: 0 neu hinzugefügt, 2 Duplikate ignoriert.",
                   {"P-123"},
                   {"Müller"}},
        ImportCase{"SameNumberOtherName",
                   {patient("5", "Müller", "Anna")},
                   "ID;Nachname;Vorname\n5;Meier;Bob\n",
                   "Import abgeschlossen: 0 neu hinzugefügt, 1 Duplikate ignoriert.",
                   {"5"},
                   {"Müller"}},
        // another number, but the same names and birth date
        ImportCase{"NameAndBirthDate",
                   {patient("5", "Müller", "Anna", "1980-05-17")},
                   "ID;Nachname;Vorname;Geburtsdatum\n9;Mueller;anna;1980-05-17\n",
                   "Import abgeschlossen: 0 neu hinzugefügt, 1 Duplikate ignoriert.",
                   {"5"},
                   {"Müller"}},
        // tested against the stored table only, never against earlier rows of the file
        ImportCase{
            "MixedFile",
            {patient("P-123", "Müller", "Anna")},
            "Nr,Name,Vorname\n0042,Alt,Erst\n0042,Neu,Später\n123,Meier,Bob\n123,Mueller,Anna\n7,Zorn,Ben\n",
            "Import abgeschlossen: 3 neu hinzugefügt, 2 Duplikate ignoriert.",
            {"0042", "7", "P-123"},
            {"Neu", "Zorn", "Müller"}}),
    vexo::test::rowLabel);

// Sends values through export and import that could break either one: quotes and separators inside
// cells, a line break, surrounding blanks, and cells that a spreadsheet would take for a formula.
TEST_F(PatientManagerDialogTest, ExportedAwkwardCellsImportIntoAnEmptyTableAsTheImportReadsThem) {
    Patient awkward = patient("\";", "Meier|Schulz, Anna", " Lea ", "=1+1");
    awkward.phone = "+49 30 123";
    awkward.email = "@SUM(1+1)";
    // The number '=x starts with an apostrophe of its own, which has to survive whatever the
    // export does to formula-like cells.
    const QList<Patient> written{awkward, patient("'=x", "Zeile\r\nzwei", "\t", "-")};
    runSync(m_patients->savePatients(written));
    const QString folder = m_paths.root() + "/export";
    QDir().mkpath(folder);
    m_dialogs.folders = {folder};
    runSync(m_dialog->exportCsv());
    QFile file(folder + "/vexooffice_patients_export.csv");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The table has to be empty, or the import would count both rows as duplicates and store
    // nothing to compare.
    for (const Patient& p : written)
        runSync(m_patients->deletePatient(p.id));
    ASSERT_TRUE(m_patients->patients().isEmpty());

    EXPECT_EQ(importFile(bytes), "Import abgeschlossen: 2 neu hinzugefügt, 0 Duplikate ignoriert.");
    QList<Patient> stored = m_patients->patients();
    // In text order the double quote comes before the apostrophe, so the awkward patient is at
    // index 0.
    std::sort(stored.begin(), stored.end(), [](const Patient& a, const Patient& b) { return a.id < b.id; });
    ASSERT_EQ(stored.size(), 2);
    // The import trims each value and reads CR LF as LF; everything else comes back as written.
    Patient trimmed = awkward;
    trimmed.firstName = "Lea";
    EXPECT_EQ(stored[0], trimmed);
    // The tab was the whole first name, so trimming leaves it empty; the "-" is kept as the birth
    // date.
    EXPECT_EQ(stored[1], patient("'=x", "Zeile\nzwei", "", "-"));
    EXPECT_TRUE(bytes.contains(";+49 30 123;")) << "a phone number is no formula";
}

// Two of the three rows have no number, one with "-" and one with an empty cell. The first is
// given 77 and the second is left blank, so it is dropped: with row 5 that makes 2 new, and the
// message does not mention the dropped row.
TEST_F(PatientManagerDialogTest, RowsWithoutNumberGoThroughTheMissingIdDialog) {
    m_dialogs.real << "missingIdDialog";
    m_dialogs.files = {
        writeFile("import.csv", "sep=;\nID;Nachname;Vorname\n-;Ohne;Nummer\n;Auch;Ohne\n5;Mit;Nummer\n")};
    bool finished = false;
    // The coroutine reaches its captures through this lambda object, so `run` has to stay alive
    // until the task is done; a temporary lambda would not do.
    auto run = [&]() -> QCoro::Task<> {
        co_await m_dialog->importCsv();
        finished = true;
    };
    QCoro::Task<> task = run();
    core::ui::patients::MissingIdDialog* missing = nullptr;
    // The import is suspended in the dialog, so the event loop has to run until that dialog shows.
    // The pointer is looked up again on each try.
    ASSERT_TRUE(test::waitUntil([&]() {
        missing = m_dialog->findChild<core::ui::patients::MissingIdDialog*>();
        return missing && missing->isVisible();
    }));
    EXPECT_TRUE(m_dialog->isImporting());
    test::typeText(missing->findChild<QLineEdit*>("idInput0"), "77");
    missing->findChild<QPushButton*>("saveIdsButton")->click();
    // Saving the numbers only lets the import continue; storing the rows and writing the message
    // happen after the click.
    ASSERT_TRUE(test::waitUntil([&]() { return finished; }));
    EXPECT_EQ(m_dialog->messageBar()->text(),
              "Import abgeschlossen: 2 neu hinzugefügt, 0 Duplikate ignoriert.");
    QStringList stored = ids(m_patients->patients());
    stored.sort();
    EXPECT_EQ(stored, QStringList({"5", "77"}));
}

TEST_F(PatientManagerDialogTest, CancelledFileChoiceEndsTheImport) {
    // An empty choice is what the fake returns for a cancelled file dialog. The window must be
    // left neither in the importing state nor with a message.
    m_dialogs.files = {std::nullopt};
    runSync(m_dialog->importCsv());
    EXPECT_FALSE(m_dialog->isImporting());
    EXPECT_TRUE(m_dialog->messageBar()->text().isEmpty());
}

struct ShownCase {
    const char* label;
    const char* query;
    const char* sort;
    QStringList ids;
};

// Needs no window or database, since `shownPatients` is static and works on the list passed in.
class ShownPatientsTest : public ::testing::TestWithParam<ShownCase> {};

// "abel" and "Abel" count as the same last name, so the first names decide: Adam (X) comes before
// Zoe (P-9).
TEST_P(ShownPatientsTest, SearchAndOrder) {
    const QList<Patient> all{patient("10", "Müller", "Anna", "1980-05-17"), patient("P-9", "abel", "Zoe"),
                             patient("X", "Abel", "Adam"), patient("99999999999999999999", "Zahn", "Udo")};
    const QList<Patient> shown = PatientManagerDialog::shownPatients(all, QString::fromUtf8(GetParam().query),
                                                                     QString::fromUtf8(GetParam().sort));
    EXPECT_EQ(ids(shown), GetParam().ids);
}

// The search spells umlauts out: "mueller" finds Müller while "muller" does not. A birth date is
// found both as shown, 17.05.1980, and as stored, 1980-05. Letter case makes no difference, in
// numbers either.
INSTANTIATE_TEST_SUITE_P(
    Table, ShownPatientsTest,
    ::testing::Values(
        ShownCase{"AllByNameAscending", "", "Name (A-Z)", {"X", "P-9", "10", "99999999999999999999"}},
        ShownCase{"AllByNameDescending", "", "Name (Z-A)", {"99999999999999999999", "10", "P-9", "X"}},
        ShownCase{"UmlautSpelledOut", "mueller", "Name (A-Z)", {"10"}},
        ShownCase{"UmlautDropped", "muller", "Name (A-Z)", {}},
        ShownCase{"ShownBirthDate", "17.05.1980", "Name (A-Z)", {"10"}},
        ShownCase{"StoredBirthDate", "1980-05", "Name (A-Z)", {"10"}},
        ShownCase{"IdOtherCase", "p-9", "Name (A-Z)", {"P-9"}}),
    test::rowLabel);

// The digits are compared as a number: X has none and counts as 0, P-9 as 9, then 10. Compared as
// text, 10 would come before P-9.
TEST(ShownPatientsOrderTest, IdOrderUsesTheDigitsAndCountsTheRestAsZero) {
    const QList<Patient> all{patient("10", "A", "A"), patient("P-9", "B", "B"), patient("X", "C", "C")};
    EXPECT_EQ(ids(PatientManagerDialog::shownPatients(all, {}, "ID (Aufsteigend)")),
              QStringList({"X", "P-9", "10"}));
    EXPECT_EQ(ids(PatientManagerDialog::shownPatients(all, {}, "ID (Absteigend)")),
              QStringList({"10", "P-9", "X"}));
}

// A "?" or "&" inside a stored address is percent-encoded, so it stays part of the address and
// cannot add a subject or a text to the mail. For a phone number the blanks, brackets and dashes
// go while the leading plus stays.
TEST(PatientLinksTest, MailtoCarriesTheEncodedAddressOnly) {
    EXPECT_EQ(PatientManagerDialog::mailUrl("a@b.de").toString(), "mailto:a@b.de");
    const QUrl sneaky = PatientManagerDialog::mailUrl("a@b.de?subject=x&body=y");
    EXPECT_TRUE(sneaky.query().isEmpty());
    EXPECT_EQ(sneaky.toEncoded(), QByteArray("mailto:a@b.de%3Fsubject%3Dx%26body%3Dy"));
    EXPECT_EQ(PatientManagerDialog::phoneUrl("+49 (030) 12-34").toString(), "tel:+490301234");
}

TEST_F(PatientManagerDialogTest, TableShowsRowsAndTheEmptyText) {
    // The window has not been shown, so `isVisible()` would be false in any case. `isVisibleTo`
    // tells whether the label would appear together with its window.
    EXPECT_TRUE(m_dialog->findChild<QLabel*>("emptyLabel")->isVisibleTo(m_dialog.get()));
    runSync(m_patients->savePatients({patient("1", "Alt", "Anna", "1980-05-17")}));
    auto* table = m_dialog->findChild<QTableView*>("patientTable");
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 3).data().toString(), "17.05.1980");
    // The prepared answer confirms the deletion. It has to be set before `confirmDelete` asks.
    m_dialogs.answers = {true};
    runSync(m_dialog->confirmDelete(m_patients->patients().first()));
    ASSERT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_EQ(m_dialogs.asked.first().text,
              "Möchten Sie 'Alt, Anna' wirklich aus der Datenbank entfernen?\n\n"
              "Patientennummer: 1\nGeburtsdatum: 17.05.1980");
    ASSERT_TRUE(test::waitUntil([&]() { return m_patients->patients().isEmpty(); }));
}

// "Datenbank synchronisieren" opens the reconciliation on the program's clock: its range ends today.
TEST_F(PatientManagerDialogTest, SynchronisingOpensTheReconciliationOnTheProgramsClock) {
    // The session refers to the settings and preferences, and the manager works on the session.
    // Declaring them in this order destroys them the other way round.
    test::MemoryFhirSettings fhirSettings;
    test::MemoryPreferences preferences;
    const test::TestServices services;
    const auto clock = std::make_shared<test::FixedClock>(QDateTime(QDate(2026, 5, 15), QTime(9, 0)));
    fhir::FhirSession session(fhirSettings, preferences, QStringLiteral("key"), services.files, clock, {},
                              logger(core::kFhirModule));
    // Works on a copy of the context, which leaves the fixture's own window without a practice
    // system.
    core::AppContext context = m_context;
    context.fhir = &session;
    context.clock = clock;
    PatientManagerDialog manager(context, m_urls);
    manager.show();
    ASSERT_TRUE(test::press(&manager, "syncPatientsButton"));
    const QPointer<QDialog> sync = test::openDialog("fhirPatientSyncDialog");
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->findChild<QLineEdit*>("syncEndField")->text(), "15.05.2026");
    EXPECT_TRUE(test::press(sync, "syncCloseButton"));
    // Closing may either hide or delete the window, so the guarded pointer is tested for null
    // before it is used.
    EXPECT_TRUE(test::waitUntil([&sync]() { return !sync || !sync->isVisible(); }));
}

TEST_F(PatientManagerDialogTest, FitsTheReceptionScreenWithItsMessagesAndNamesEveryControl) {
    runSync(m_patients->savePatients(
        {patient("1", "Alt", "Anna", "1980-05-17"), patient("2", "Berg-Müller", "Bernhard", "1955-01-02")}));
    {
        // Declared first in this block because the dialog below has its window as parent; the
        // dialogs are then destroyed before it.
        test::ReceptionScreen reception;
        PatientManagerDialog dialog(m_context, m_urls, &reception.window());
        dialog.show();
        // Shown before measuring, as the message needs room of its own and could push the window
        // past the screen.
        dialog.messageBar()->showError("Die Datei konnte nicht gelesen werden.");
        test::expectFitsItsScreen(dialog);
        test::expectEveryControlNamed(dialog);
        test::expectEveryDropDownLabelled(dialog);
        // The bar's corner is translated into the dialog's coordinates, so it can be compared with
        // the dialog's own rectangle.
        const QRect bar(dialog.messageBar()->mapTo(&dialog, QPoint(0, 0)), dialog.messageBar()->size());
        EXPECT_TRUE(dialog.rect().contains(bar)) << "the message lies beyond the window's edge";
        // One way to close it: the window's own (no second button in the content).
        EXPECT_FALSE(dialog.findChild<QAbstractButton*>("closeButton"));
        core::ui::patients::PatientEditDialog edit(*m_patients, m_patients->patients().last(), &dialog,
                                                   logger(core::kPatientsModule));
        edit.show();
        // It opens on the first field that can be changed (the id can't), not on "Speichern".
        ASSERT_TRUE(edit.focusWidget());
        EXPECT_EQ(edit.focusWidget()->objectName(), "firstNameField");
        test::expectFitsItsScreen(edit);
        test::expectEveryControlNamed(edit);
    }
}

// Goes through the painted button and the real question box. Patient 1 has no birth date, which
// the question shows as "unbekannt"; patient 2 of the same name has to remain.
TEST_F(PatientManagerDialogTest, DeleteButtonAsksAndRemovesTheRow) {
    m_dialogs.real << "confirmDialog";
    runSync(
        m_patients->savePatients({patient("1", "Alt", "Anna"), patient("2", "Alt", "Anna", "1990-01-02")}));
    m_dialog->show();
    auto* table = m_dialog->findChild<QTableView*>("patientTable");
    ASSERT_EQ(table->model()->rowCount(), 2);
    ASSERT_TRUE(clickRowAction(table, rowOf(table, "1"), "Löschen"));
    auto* ask = test::openDialog<QMessageBox>("confirmDialog");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->windowTitle(), "Patient löschen");
    // Two patients of one name: the number and the birth date tell them apart.
    EXPECT_EQ(ask->text(), "Möchten Sie 'Alt, Anna' wirklich aus der Datenbank entfernen?\n\n"
                           "Patientennummer: 1\nGeburtsdatum: unbekannt");
    ASSERT_TRUE(test::press(ask, "Löschen"));
    ASSERT_TRUE(test::waitUntil([&]() { return table->model()->rowCount() == 1; }));
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), "2");
    EXPECT_EQ(ids(m_patients->patients()), QStringList{"2"});
}

// One step of typing in the search field, and the rows shown after it.
struct SearchStep {
    const char* typed; // added at the end of the field
    int erased;        // characters taken back first, as Backspace does
    QStringList ids;
};

TEST_F(PatientManagerDialogTest, SearchFieldNarrowsWidensAndHoldsThroughReloadAndSort) {
    Patient anna = patient("1", "Müller", "Anna", "1980-05-17");
    anna.phone = "030 123";
    Patient clara = patient("3", "Schmidt", "Clara");
    clara.email = "Clara@x.de";
    runSync(m_patients->savePatients(
        {anna, patient("2", "Mueller", "Bernd"), clara, patient("4", "Abel", "Dora")}));
    m_dialog->show();
    auto* table = m_dialog->findChild<QTableView*>("patientTable");
    auto* field = m_dialog->findChild<QLineEdit*>("searchField");
    auto* empty = m_dialog->findChild<QLabel*>("emptyLabel");
    // "m" finds Mueller, Müller and Schmidt, "mü" the first two, "müx" nobody; one Backspace
    // brings back two rows. " 17.05 " is seven characters with its blanks, hence seven erased, and
    // it matches although the blanks are not in the date. The lone "." matches the date of patient
    // 1 and the e-mail of patient 3. The last step leaves "mu" in the field for the reload below.
    const std::vector<SearchStep> steps{
        {"", 0, {"4", "2", "1", "3"}}, {"m", 0, {"2", "1", "3"}},
        {"ü", 0, {"2", "1"}},          {"x", 0, {}},
        {"", 1, {"2", "1"}},           {"", 2, {"4", "2", "1", "3"}},
        {" 17.05 ", 0, {"1"}},         {"", 7, {"4", "2", "1", "3"}},
        {"CLARA@", 0, {"3"}},          {"", 6, {"4", "2", "1", "3"}},
        {"030 1", 0, {"1"}},           {"", 5, {"4", "2", "1", "3"}},
        {".", 0, {"1", "3"}},          {"", 1, {"4", "2", "1", "3"}},
        {"mu", 0, {"2", "1"}},
    };
    for (const SearchStep& step : steps) {
        for (int i = 0; i < step.erased; ++i)
            QTest::keyClick(field, Qt::Key_Backspace);
        // Key by key with the text of each, as a keyboard with umlauts types it.
        for (const QChar c : QString::fromUtf8(step.typed))
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        // Compared without waiting: the table has to follow within the key press itself.
        EXPECT_EQ(shownIds(table), step.ids) << "after \"" << field->text().toStdString() << "\"";
        EXPECT_EQ(empty->isVisibleTo(m_dialog.get()), step.ids.isEmpty()) << field->text().toStdString();
    }

    // A reload keeps the search; a new patient appears where the order puts it.
    runSync(m_patients->savePatient(patient("5", "Muster", "Max")));
    // The search treats ü as ue, but the order does not: Mueller, Muster, Müller. The ü is sorted
    // behind the plain letters, which puts the new patient between the other two.
    EXPECT_EQ(shownIds(table), QStringList({"2", "5", "1"}));
    m_dialog->findChild<QComboBox*>("sortCombo")->setCurrentText("ID (Absteigend)");
    EXPECT_EQ(shownIds(table), QStringList({"5", "2", "1"}));
    m_dialog->findChild<QComboBox*>("sortCombo")->setCurrentText("Name (Z-A)");
    EXPECT_EQ(shownIds(table), QStringList({"1", "5", "2"}));
    field->clear();
    EXPECT_EQ(shownIds(table), QStringList({"3", "1", "5", "2", "4"}));
}

// The model does not copy patients but points into the database's list. The test counts resets to
// show that one change rebuilds the rows once, and compares addresses to show where the rows come
// from.
TEST_F(PatientManagerDialogTest, AReloadResetsTheRowsOnceAndTheyStayTheStoredOnes) {
    auto* table = m_dialog->findChild<QTableView*>("patientTable");
    auto* model = qobject_cast<core::ui::patients::PatientTableModel*>(table->model());
    ASSERT_TRUE(model);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    runSync(m_patients->savePatients({patient("1", "Alt", "Anna"), patient("2", "Berg", "Ben")}));
    // Two patients saved in one call cause one reset, not one for each row.
    EXPECT_EQ(resets.count(), 1);
    QTest::keyClicks(m_dialog->findChild<QLineEdit*>("searchField"), "b");
    EXPECT_EQ(resets.count(), 2);
    ASSERT_EQ(model->rowCount(), 1);
    // The row is the store's own, not a copy.
    const QList<Patient>& stored = m_patients->patients();
    const Patient* shown = model->patientAt(0);
    // An address between the list's first and last element can only belong to the stored list.
    // Such a pointer is good until the next reload, so the rows are fetched again after the save
    // below.
    EXPECT_TRUE(shown >= stored.constData() && shown < stored.constData() + stored.size());
    EXPECT_EQ(shown->id, "2");
    // One row is shown, so row 1 lies past the end and gives null.
    EXPECT_EQ(model->patientAt(1), nullptr);

    // Reloaded while the search is on: the matches of the new table, from the new table, in one reset.
    const int before = resets.count();
    runSync(m_patients->savePatient(patient("3", "Brand", "Bea")));
    // "b" now matches Berg and Brand. The count below allows for one more reset: a pass with the
    // old rows and a second with the new ones would show up as two.
    ASSERT_TRUE(test::waitUntil([model]() { return model->rowCount() == 2; }));
    EXPECT_EQ(resets.count(), before + 1);
    const QList<Patient>& reloaded = m_patients->patients();
    for (int row = 0; row < 2; ++row) {
        const Patient* p = model->patientAt(row);
        EXPECT_TRUE(p >= reloaded.constData() && p < reloaded.constData() + reloaded.size()) << row;
    }
}

TEST_F(PatientManagerDialogTest, RowsNameTheirButtonsAndLinks) {
    Patient anna = patient("1", "Alt", "Anna");
    anna.phone = "+49 30 1";
    runSync(m_patients->savePatients({anna}));
    auto* table = m_dialog->findChild<QTableView*>("patientTable");
    EXPECT_EQ(table->accessibleName(), "Patienten");
    const QStringList headers{"ID", "Nachname", "Vorname", "Geb.", "Telefon", "E-Mail", "Aktionen"};
    for (int column = 0; column < headers.size(); ++column)
        EXPECT_EQ(table->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
    auto* delegate = qobject_cast<core::ui::shell::RowActionsDelegate*>(
        table->itemDelegateForColumn(core::ui::patients::PatientTableModel::ActionsColumn));
    ASSERT_TRUE(delegate);
    const QList<core::ui::shell::RowActionsDelegate::Action> actions = delegate->actionsFor(0);
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0].glyph, "Bearbeiten");
    // The visible words are the same in each row, so the tool tip names the patient.
    EXPECT_EQ(actions[0].toolTip, "Alt, Anna bearbeiten");
    EXPECT_EQ(actions[1].glyph, "Löschen");
    EXPECT_EQ(actions[1].toolTip, "Alt, Anna löschen");
    auto cell = [&](int column) {
        return table->model()->index(0, column);
    };
    // The buttons are painted and cannot be found as widgets by a screen reader; the cell's
    // accessible text stands in for them.
    EXPECT_EQ(
        cell(core::ui::patients::PatientTableModel::ActionsColumn).data(Qt::AccessibleTextRole).toString(),
        "Bearbeiten, Löschen");
    EXPECT_EQ(cell(core::ui::patients::PatientTableModel::PhoneColumn).data().toString(), "+49 30 1");
    // A phone number is underlined like a link. The missing e-mail is shown as "-" and has no font
    // of its own, so it does not look as if it could be opened.
    EXPECT_TRUE(cell(core::ui::patients::PatientTableModel::PhoneColumn)
                    .data(Qt::FontRole)
                    .value<QFont>()
                    .underline());
    EXPECT_EQ(cell(core::ui::patients::PatientTableModel::EmailColumn).data().toString(), "-");
    EXPECT_FALSE(cell(core::ui::patients::PatientTableModel::EmailColumn).data(Qt::FontRole).isValid());
    EXPECT_TRUE(
        cell(core::ui::patients::PatientTableModel::LastNameColumn).data(Qt::FontRole).value<QFont>().bold());
}

// How a row action is reached (a button's or menu entry's words, or a key on a cell, or a menu entry
// opened by the keyboard on a cell), and what it does.
enum class Way { Button, Key, Menu, MenuKey };
struct ReachCase {
    const char* label;
    Way way;
    // Unused for `Way::Key`, where the column and the key decide.
    const char* words;
    // Used by `Way::Key` and `Way::MenuKey`; a button or the mouse's menu is found by its words
    // alone.
    int column;
    Qt::Key key;
    const char* opened; // the address handed to the desktop, if any
    bool edits;
    bool asksDelete;
};

class PatientRowReachTest : public PatientManagerDialogTest,
                            public ::testing::WithParamInterface<ReachCase> {};

// After the one action, three outcomes are checked in each case: the edit dialog, the delete
// question and the opened address. An action that also sets off one of the others fails as well.
TEST_P(PatientRowReachTest, MouseAndKeyboardReachEveryAction) {
    Patient anna = patient("1", "Alt", "Anna");
    anna.phone = "030 12";
    anna.email = "anna@x.de";
    runSync(m_patients->savePatients({anna, patient("2", "Berg", "Ben")}));
    m_dialog->show();
    auto* table = m_dialog->findChild<QTableView*>("patientTable");
    const int row = rowOf(table, "1");
    auto useMenu = [&](const char* words, int column, Qt::Key key) {
        const QString entry = QString::fromUtf8(words);
        // `Qt::Key_unknown` stands for the mouse: the context menu event is sent to the viewport
        // over the row. Any other key is pressed on the focused cell, with Shift added for F10 and
        // none for the menu key.
        if (key == Qt::Key_unknown) {
            const QRect cell = table->visualRect(table->model()->index(row, 1));
            QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(),
                                    table->viewport()->mapToGlobal(cell.center()));
            QApplication::sendEvent(table->viewport(), &event);
        } else {
            QApplication::setActiveWindow(m_dialog.get());
            table->setFocus();
            table->setCurrentIndex(table->model()->index(row, column));
            QTest::keyClick(table, key, key == Qt::Key_F10 ? Qt::ShiftModifier : Qt::NoModifier);
        }
        // The menu pops up without a loop of its own; it is answered once it shows.
        QMenu* menu = nullptr;
        ASSERT_TRUE(test::waitUntil([&]() {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }));
        EXPECT_EQ(menu->objectName(), "patientRowMenu");
        QStringList entries;
        for (QAction* action : menu->actions())
            entries << action->text();
        EXPECT_EQ(entries, QStringList({"Bearbeiten", "Löschen"}));
        // Triggering an entry from code does not close the menu, so it is closed by hand
        // afterwards.
        for (QAction* action : menu->actions())
            if (action->text() == entry)
                action->trigger();
        menu->close();
    };
    // The delete question is answered with no, which is why both patients must still be there at
    // the end.
    m_dialogs.answers = {false};
    const ReachCase& reach = GetParam();
    switch (reach.way) {
    case Way::Button:
        ASSERT_TRUE(clickRowAction(table, row, QString::fromUtf8(reach.words)));
        break;
    case Way::Key:
        QApplication::setActiveWindow(m_dialog.get());
        table->setFocus();
        table->setCurrentIndex(table->model()->index(row, reach.column));
        QTest::keyClick(table, reach.key);
        break;
    case Way::Menu:
        useMenu(reach.words, 1, Qt::Key_unknown);
        break;
    case Way::MenuKey:
        useMenu(reach.words, reach.column, reach.key);
        break;
    }
    if (reach.edits) {
        auto* edit = test::openDialog<core::ui::patients::PatientEditDialog>("patientEditDialog");
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->findChild<QLineEdit*>("idField")->text(), "1");
        edit->reject();
    } else {
        // Nothing may have opened as a side effect, so not even a hidden edit dialog may exist
        // below the window.
        EXPECT_EQ(m_dialog->findChild<core::ui::patients::PatientEditDialog*>(), nullptr);
    }
    if (reach.asksDelete) {
        ASSERT_TRUE(test::waitUntil([&]() { return !m_dialogs.asked.isEmpty(); }));
        EXPECT_TRUE(m_dialogs.asked.first().text.startsWith(
            "Möchten Sie 'Alt, Anna' wirklich aus der Datenbank entfernen?\n\nPatientennummer: 1\n"));
    } else {
        EXPECT_TRUE(m_dialogs.asked.isEmpty());
    }
    const QString opened = QString::fromUtf8(reach.opened);
    EXPECT_EQ(m_urls->opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
    EXPECT_EQ(m_patients->patients().size(), 2);
}

using Column = core::ui::patients::PatientTableModel::Column;
// On the keyboard the cell decides: Return edits from the name column but opens the link in the
// phone or e-mail column, and Delete asks from the number column. "030 12" is opened as tel:03012,
// without the blank.
INSTANTIATE_TEST_SUITE_P(
    Table, PatientRowReachTest,
    ::testing::Values(ReachCase{"EditButton", Way::Button, "Bearbeiten", 0, Qt::Key_unknown, "", true, false},
                      ReachCase{"ReturnOnName", Way::Key, "", Column::LastNameColumn, Qt::Key_Return, "",
                                true, false},
                      ReachCase{"ReturnOnPhone", Way::Key, "", Column::PhoneColumn, Qt::Key_Return,
                                "tel:03012", false, false},
                      ReachCase{"EnterOnEmail", Way::Key, "", Column::EmailColumn, Qt::Key_Enter,
                                "mailto:anna@x.de", false, false},
                      ReachCase{"DeleteKey", Way::Key, "", Column::IdColumn, Qt::Key_Delete, "", false, true},
                      ReachCase{"EditMenu", Way::Menu, "Bearbeiten", 0, Qt::Key_unknown, "", true, false},
                      ReachCase{"DeleteMenu", Way::Menu, "Löschen", 0, Qt::Key_unknown, "", false, true},
                      ReachCase{"EditByShiftF10", Way::MenuKey, "Bearbeiten", Column::EmailColumn,
                                Qt::Key_F10, "", true, false},
                      ReachCase{"DeleteByMenuKey", Way::MenuKey, "Löschen", Column::FirstNameColumn,
                                Qt::Key_Menu, "", false, true}),
    test::rowLabel);

// The table is one Tab stop, as the module lists: Tab and Shift+Tab walk the whole window both ways
// and come back; inside the table the arrows move from row to row.
TEST_F(PatientManagerDialogTest, TheTableIsOneTabStopAndTheArrowsMoveInside) {
    // Several rows are needed here: if Tab stepped through rows or cells, the table would turn up
    // more than once in the walk.
    QList<Patient> six;
    for (int i = 1; i <= 6; ++i)
        six << patient(QString::number(i), "Name" + QString::number(i), "Vorname");
    runSync(m_patients->savePatients(six));
    m_dialog->show();
    QApplication::setActiveWindow(m_dialog.get());
    // Keyboard focus moves reliably only in the active window, so the walk waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    auto* search = m_dialog->findChild<QWidget*>("searchField");
    auto* table = m_dialog->findChild<QTableView*>("patientTable");
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
        const QStringList walked = test::tabWalk(search, forward, 20);
        // The walk starts on the search field, and ending there shows that it came full circle and
        // did not get stuck.
        ASSERT_EQ(walked.last(), "searchField") << walked.join(", ").toStdString();
        EXPECT_EQ(walked.count("patientTable"), 1) << walked.join(", ").toStdString();
        for (const char* name : {"sortCombo", "importCsvButton", "exportCsvButton"})
            EXPECT_TRUE(walked.contains(QLatin1String(name)))
                << name << " " << walked.join(", ").toStdString();
    }
    table->setFocus(Qt::TabFocusReason);
    table->setCurrentIndex(table->model()->index(0, 1));
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    // Two steps down from row 0 end on row 2, and the focus is still on the table itself.
    EXPECT_EQ(table->currentIndex().row(), 2);
    EXPECT_EQ(QApplication::focusWidget(), table);
}

// While the row menu is open a screen reader finds it in the program's tree with its entries; once
// closed it is gone from there.
TEST_F(PatientManagerDialogTest, AnOpenRowMenuIsInTheAccessibilityTree) {
    runSync(m_patients->savePatients({patient("1", "Alt", "Anna")}));
    m_dialog->show();
    QApplication::setActiveWindow(m_dialog.get());
    auto* table = m_dialog->findChild<QTableView*>("patientTable");
    table->setFocus();
    table->setCurrentIndex(table->model()->index(0, 1));
    QTest::keyClick(table, Qt::Key_F10, Qt::ShiftModifier);
    // The menu may delete itself when it closes; the guarded pointer then turns null.
    QPointer<QMenu> menu;
    ASSERT_TRUE(test::waitUntil([&]() {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_TRUE(root);
    // Looks through the direct children of the application's accessible object for the one that
    // belongs to the menu.
    const auto inTree = [&]() -> QAccessibleInterface* {
        for (int i = 0; i < root->childCount(); ++i)
            if (QAccessibleInterface* child = root->child(i); child && child->object() == menu)
                return child;
        return nullptr;
    };
    QAccessibleInterface* found = inTree();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->role(), QAccessible::PopupMenu);
    // The tree has to agree in both directions: the child found by index must be known to its
    // parent too.
    EXPECT_EQ(root->indexOfChild(found) >= 0, true);
    QStringList entries;
    for (int i = 0; i < found->childCount(); ++i)
        entries << found->child(i)->text(QAccessible::Name);
    EXPECT_EQ(entries, QStringList({"Bearbeiten", "Löschen"}));
    menu->close();
    ASSERT_TRUE(test::waitUntil([&]() { return !menu || !menu->isVisible(); }));
    // The null test comes first because `inTree` compares with `menu`; a null there would match
    // any child without an object.
    EXPECT_FALSE(menu && inTree());
}

// The address fills only a small part of its wide cell, and only a click on the words may open it.
// The blank area to their right and the "-" of a patient without an address have to do nothing.
TEST_F(PatientManagerDialogTest, ALinkOpensFromItsWordsOnly) {
    Patient anna = patient("1", "Alt", "Anna");
    anna.email = "anna@x.de";
    runSync(m_patients->savePatients({anna, patient("2", "Berg", "Ben")}));
    m_dialog->show();
    auto* table = m_dialog->findChild<QTableView*>("patientTable");
    const QRect mail =
        table->visualRect(table->model()->index(0, core::ui::patients::PatientTableModel::EmailColumn));
    const QRect none =
        table->visualRect(table->model()->index(1, core::ui::patients::PatientTableModel::EmailColumn));
    // A precondition of the next click: in a narrow column a point near the right edge could still
    // hit the words.
    ASSERT_GT(mail.width(), 200); // the stretched column is far wider than the address
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(mail.right() - 4, mail.center().y()));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(none.left() + 4, none.center().y()));
    EXPECT_TRUE(m_urls->opened.isEmpty());
    // The same row as the first click, now at the left edge where the address starts. The single
    // entry in the list also shows that the two earlier clicks left nothing behind.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(mail.left() + 8, mail.center().y()));
    EXPECT_EQ(m_urls->opened, QList<QUrl>{QUrl("mailto:anna@x.de")});
}

} // namespace
