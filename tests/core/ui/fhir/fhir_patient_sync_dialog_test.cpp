/*
 * Tests the patient sync dialog from its opening defaults to a finished run, against a scripted
 * practice system, a clock set by hand and a patient database below the fixture's temporary root.
 * Some tests wait on startRun() directly, others press the real buttons and wait for the run to
 * end. A run reads the patient list and the patients' entries from the practice system, then fills
 * the table, the summary and the status line. A preview does the same without storing anything.
 */
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/ui/fhir/fhir_patient_sync_dialog.h"
#include "support/accessible_names.h"
#include "support/fakes.h"
#include "support/fhir_test_support.h"
#include "support/fits_screen.h"
#include "support/no_icon_theme.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/text_step.h"

using namespace vexo::fhir;
using namespace vexo::core::ui::fhir;
using namespace vexo::test;
using vexo::core::Patient;
using vexo::core::PatientDbController;
using vexo::test::runSync;

namespace {

TEST(SyncDialogCells, ActivityAndContact) {
    FhirEakteCheckResult activity;
    activity.entryCount = 4;
    activity.latestDate = QStringLiteral("2026-03-02T10:00:00");
    EXPECT_EQ(FhirPatientSyncDialog::activityText(activity), "Aktiv (4, 02.03.2026)");
    // Without a date the brackets hold the count alone, with no comma left over.
    activity.latestDate.reset();
    EXPECT_EQ(FhirPatientSyncDialog::activityText(activity), "Aktiv (4)");
    // A total takes precedence over entryCount: with 4 entries and a total of 9 the text shows 9.
    activity.total = 9;
    EXPECT_EQ(FhirPatientSyncDialog::activityText(activity), "Aktiv (9)");
    // The text is built from the last two fields. They are joined by " / " when both are filled,
    // one alone stands without the separator, and "-" means that neither is there.
    EXPECT_EQ(FhirPatientSyncDialog::contactText(Patient{"1", "A", "B", "", "", ""}), "-");
    EXPECT_EQ(FhirPatientSyncDialog::contactText(Patient{"1", "A", "B", "", "0301", "a@b.de"}),
              "0301 / a@b.de");
    EXPECT_EQ(FhirPatientSyncDialog::contactText(Patient{"1", "A", "B", "", "", "a@b.de"}), "a@b.de");
}

class SyncDialogTest : public FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        settings.accessToken = QStringLiteral("tok");
        db = std::make_unique<PatientDbController>(m_paths.paths(), logger(vexo::core::kSystemModule));
        // runSync waits for the database to be ready before the dialog is given a reference to it.
        runSync(db->init(m_paths.root() + "/share"));
        // The clock must be set before the dialog is built, because the default dates depend on
        // it. 15.05.2026 lies in the second quarter, and four quarters counted with the running
        // one begin on 01.07.2025.
        clock->set(QDateTime(QDate(2026, 5, 15), QTime(9, 0)));
        dialog =
            std::make_unique<FhirPatientSyncDialog>(*session, *db, QStringLiteral("praxis"), dialogs, clock,
                                                    nullptr, logger(vexo::core::kPatientSyncModule));
    }
    // Finds a widget by type and object name, so the object names are part of what these tests
    // rely on. Renaming one in the dialog breaks the lookup, and the message gives the name that
    // was sought.
    template <typename T> T* child(const char* name) {
        T* found = dialog->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) { return child<QLineEdit>(name)->text(); }
    // The practice system lists one patient, number 11, with an entry in the range.
    void scriptOneActivePatient() {
        // The patient has two numbers: the resource id "r1", which appears in the request paths,
        // and the identifier value "11", which the tests expect as the id in the table and in the
        // database.
        Json p = {{"resourceType", "Patient"},
                  {"id", "r1"},
                  {"identifier", Json::array({Json{{"system", "x/patientennummer"}, {"value", "11"}}})},
                  {"name", Json::array({Json{{"family", "Muster"}, {"given", {"Anna"}}}})},
                  {"birthDate", "1980-05-01"}};
        Json list = {
            {"resourceType", "Bundle"}, {"total", 1}, {"entry", Json::array({Json{{"resource", p}}})}};
        fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, list));
        // The entry of 2026-03-02 lies within the default range of 01.07.2025 to 15.05.2026, so
        // the patient counts as active. This answer carries no total, so the count of 1 in "Aktiv
        // (1, 02.03.2026)" comes from the entries themselves.
        fake.setDefault(
            "GET", FakePracticeSystem::fhirPath("Patient/r1/$eakte"),
            FakeReply::json(200,
                            Json{{"resourceType", "Bundle"},
                                 {"entry", Json::array({Json{{"resource", {{"date", "2026-03-02"}}}}})}}));
        fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/r1"), FakeReply::json(200, p));
    }

    // Members are destroyed in reverse order, so the dialog goes first, before the database and
    // the dialog service it was given. Keep it declared last.
    FakeDialogService dialogs;
    std::unique_ptr<PatientDbController> db;
    std::unique_ptr<FhirPatientSyncDialog> dialog;
};

TEST_F(SyncDialogTest, OpensWithTheDefaults) {
    EXPECT_EQ(dialog->windowTitle(), "T2med Datenbank synchronisieren");
    EXPECT_EQ(text("syncStartField"), "01.07.2025");
    EXPECT_EQ(text("syncEndField"), "15.05.2026");
    EXPECT_EQ(text("syncLimitField"), "0");
    EXPECT_EQ(child<QComboBox>("syncSpeedCombo")->currentText(), "2 (Ausgewogen)");
    EXPECT_FALSE(child<QPushButton>("syncDryRunChip")->isChecked());
    EXPECT_EQ(child<QPushButton>("syncStartButton")->text(), "Synchronisation starten");
    EXPECT_EQ(child<QLabel>("syncStatus")->text(), "Bereit für den Abgleich mit T2med.");
    EXPECT_EQ(child<QLabel>("syncEmpty")->text(), "Noch keine Synchronisation durchgeführt.");
    // isHidden() looks at the button's own state. isVisible() would be false for the other buttons
    // as well, because the dialog hasn't been shown.
    EXPECT_TRUE(child<QPushButton>("syncCancelButton")->isHidden());
}

// A desktop without an icon theme gets the bundled icons: no empty button, and the date buttons keep
// their words as name and tooltip.
TEST_F(SyncDialogTest, ItsIconsDrawWithoutADesktopTheme) {
    const NoIconTheme noTheme;
    // The dialog from SetUp was built before noTheme existed and may hold icons of the desktop's
    // theme, so a second one takes its place.
    dialog = std::make_unique<FhirPatientSyncDialog>(*session, *db, QStringLiteral("praxis"), dialogs, clock,
                                                     nullptr, logger(vexo::core::kPatientSyncModule));
    for (const char* name : {"syncStartPick", "syncEndPick", "syncCancelButton", "syncStartButton"})
        EXPECT_FALSE(child<QPushButton>(name)->icon().pixmap(16, 16).isNull()) << name;
    for (const char* name : {"syncStartPick", "syncEndPick"}) {
        EXPECT_EQ(child<QPushButton>(name)->accessibleName(), "Datum wählen");
        EXPECT_EQ(child<QPushButton>(name)->toolTip(), "Datum wählen");
    }
}

TEST_F(SyncDialogTest, QuickChoicesAndThePreviewChip) {
    // The "x" spoils the field first, so the quick choice has to replace the text and can't pass
    // by leaving it alone.
    vexo::test::typeText(child<QLineEdit>("syncStartField"), "x");
    // Five quarters include the running one: from the second quarter of 2026 back to the second
    // quarter of 2025, hence 01.04.2025. The end stays at the clock's day.
    child<QPushButton>("syncFiveQuarters")->click();
    EXPECT_EQ(text("syncStartField"), "01.04.2025");
    EXPECT_EQ(text("syncEndField"), "15.05.2026");
    child<QPushButton>("syncFourQuarters")->click();
    EXPECT_EQ(text("syncStartField"), "01.07.2025");
    child<QPushButton>("syncDryRunChip")->click();
    EXPECT_EQ(child<QPushButton>("syncStartButton")->text(), "Vorschau starten");
    EXPECT_TRUE(dialog->inputs().dryRun);
}

TEST_F(SyncDialogTest, ReportBeforeAnyRunHasOnlyItsHead) {
    child<QPushButton>("syncCopyReport")->click();
    // The period comes from the two date fields and the 2 from the default speed "2 (Ausgewogen)".
    // Without a run there are no result lines to follow.
    EXPECT_EQ(dialogs.clipboard, "=== T2med Patienten-Abgleich (Produktiv) ===\n"
                                 "Zeitraum: 01.07.2025 bis 15.05.2026\n"
                                 "Gleichzeitige Abfragen: 2\n");
    EXPECT_EQ(child<QLabel>("syncMessage")->text(), "Sync-Bericht in die Zwischenablage kopiert.");
}

TEST_F(SyncDialogTest, ABadDateStartsNothingAndADeclinedConfirmationEither) {
    // 31.02.2026 has the right form but is no day of the calendar. It is refused before the
    // confirmation is asked.
    vexo::test::typeText(child<QLineEdit>("syncStartField"), "31.02.2026");
    runSync(dialog->startRun());
    EXPECT_EQ(child<QLabel>("syncMessage")->text(),
              "Bitte gültiges Startdatum im Format TT.MM.JJJJ eingeben (z. B. 01.01.2026).");
    EXPECT_TRUE(dialogs.asked.isEmpty());

    // An empty start date is valid and means no lower bound, so this attempt gets as far as the
    // question. The prepared answer declines it, and no request may have reached the practice
    // system.
    vexo::test::typeText(child<QLineEdit>("syncStartField"), "");
    dialogs.answers.push_back(false);
    runSync(dialog->startRun());
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_EQ(dialogs.asked[0].title, "Datenbankabgleich starten?");
    EXPECT_EQ(dialogs.asked[0].acceptText, "Jetzt synchronisieren");
    EXPECT_TRUE(dialogs.asked[0].text.contains("• Zeitraum: unbegrenzt bis 15.05.2026"));
    EXPECT_FALSE(dialog->run().hasRun());
    EXPECT_TRUE(fake.requests.isEmpty());
}

TEST_F(SyncDialogTest, APreviewRunFillsTheTable) {
    scriptOneActivePatient();
    child<QPushButton>("syncDryRunChip")->click();
    runSync(dialog->startRun());
    EXPECT_EQ(child<QLabel>("syncStatus")->text(),
              "Vorschau abgeschlossen (keine Datenbank-Änderung vorgenommen).");
    auto* table = child<QTableWidget>("syncTable");
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), "11");
    EXPECT_EQ(table->item(0, 1)->text(), "Muster, Anna");
    EXPECT_EQ(table->item(0, 2)->text(), "01.05.1980");
    // The scripted patient has neither phone nor mail, so the contact column shows the dash.
    EXPECT_EQ(table->item(0, 3)->text(), "-");
    EXPECT_EQ(table->item(0, 4)->text(), "Aktiv (1, 02.03.2026)");
    EXPECT_EQ(table->item(0, 5)->text(), "Würde neu anlegen");
    EXPECT_TRUE(child<QLabel>("syncSummaryResults")->text().startsWith("Neu: 1 | Lokal aktualisiert: 0"));
    // The row announces a new patient, but a preview leaves the database as it was.
    EXPECT_TRUE(db->patients().isEmpty());
}

// A screen reader reads each result line as it reads on screen, an aborted run's red line too; what
// kind of line it is comes as its description.
TEST_F(SyncDialogTest, ResultLinesAreReadWithTheirText) {
    // The token is cleared after the dialog was built, so the run has to look at it when it
    // starts. Without one it ends with the aborted line this test needs.
    settings.accessToken.clear();
    dialog->show();
    child<QPushButton>("syncDryRunChip")->click();
    runSync(dialog->startRun());
    const QString aborted =
        "Abgebrochen: Kein OAuth-Token vorhanden. Bitte zuerst in den T2med FHIR-Einstellungen koppeln.";
    EXPECT_EQ(accessibleNameOf(child<QLabel>("syncStatus")), aborted);
    int read = 0;
    for (QLabel* line : dialog->findChildren<QLabel*>()) {
        // Keeps to the dialog's own result labels by the start of their object names, and passes
        // over hidden or empty ones, which have nothing to be read out.
        if (!line->objectName().startsWith("sync") || !line->isVisibleTo(dialog.get()) ||
            line->text().isEmpty())
            continue;
        ++read;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(line);
        ASSERT_TRUE(face) << line->objectName().toStdString();
        EXPECT_EQ(face->text(QAccessible::Name), line->text()) << line->objectName().toStdString();
        EXPECT_FALSE(face->text(QAccessible::Description).isEmpty()) << line->objectName().toStdString();
    }
    // Without a lower bound the loop could pass having checked nothing, for example after the
    // labels were renamed.
    EXPECT_GE(read, 2);
}

TEST_F(SyncDialogTest, StartAsksAndStoresTheActivePatientsOfThePracticeSystem) {
    // Naming the confirmation here makes it open as a real QMessageBox, which the test has to find
    // and press, in place of an answer prepared in advance.
    dialogs.real << "confirmDialog";
    scriptOneActivePatient();
    dialog->show();
    ASSERT_TRUE(press(dialog.get(), "syncStartButton"));
    auto* ask = openDialog<QMessageBox>("confirmDialog");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->windowTitle(), "Datenbankabgleich starten?");
    // The question is still open, so nothing may have been sent yet.
    EXPECT_TRUE(fake.requests.isEmpty());
    ASSERT_TRUE(press(ask, "Jetzt synchronisieren"));
    // isRunning() is also false before the run has begun, so the wait needs hasRun() as well or it
    // could end at once.
    ASSERT_TRUE(waitUntil([&]() { return dialog->run().hasRun() && !dialog->run().isRunning(); }));
    EXPECT_EQ(child<QLabel>("syncStatus")->text(),
              "Synchronisation abgeschlossen: 1 neu, 0 lokal aktualisiert, 0 an T2med ergänzt.");
    ASSERT_EQ(db->patients().size(), 1);
    EXPECT_EQ(db->patients().first().id, "11");
    EXPECT_EQ(child<QTableWidget>("syncTable")->rowCount(), 1);
}

// The reception PC: 1024×600 at 125 % (819×480 as the program sees it), and 1024×600 at the largest
// text step. After a run that left its summary and a row, the window still fits the screen with every
// button in it, and no field, label or button is squeezed below the height it needs: what doesn't fit
// scrolls.
TEST_F(SyncDialogTest, AfterARunItFitsTheReceptionScreenWithNothingSqueezed) {
    struct Case {
        QSize screen;
        int step;
    };
    const Case cases[] = {{QSize(819, 480), 0},
                          {QSize(1024, 600), vexo::core::CoreSettingsController::kMaxFontSizeStep}};
    dialogs.real << "confirmDialog";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen.width() << " step " << c.step);
        const TextStep text(c.step);
        // Each round starts a run of its own and scripts the replies for it. The database carries
        // over, so the second run meets a patient who is already stored; the table has one row
        // either way.
        scriptOneActivePatient();
        // The main window fills the screen; the dialog opens over it.
        QWidget window;
        window.resize(c.screen);
        window.show();
        // The task is held and not waited for, because it stays open as long as the dialog does.
        // The test works the dialog in the meantime and finishes the task at the end of the round.
        QCoro::Task<> showing =
            showFhirPatientSyncDialog(&window, *session, *db, QStringLiteral("praxis"), dialogs, clock,
                                      logger(vexo::core::kPatientSyncModule));
        auto* shown = openDialog<FhirPatientSyncDialog>("fhirPatientSyncDialog");
        ASSERT_TRUE(shown);
        ASSERT_TRUE(press(shown, "syncStartButton"));
        auto* ask = openDialog<QMessageBox>("confirmDialog");
        ASSERT_TRUE(ask);
        ASSERT_TRUE(press(ask, "Jetzt synchronisieren"));
        ASSERT_TRUE(waitUntil([&]() { return shown->run().hasRun() && !shown->run().isRunning(); }));
        ASSERT_TRUE(shown->findChild<QWidget*>("syncSummary")->isVisible());
        ASSERT_EQ(shown->findChild<QTableWidget*>("syncTable")->rowCount(), 1);
        // Lets pending layout events run, so that the sizes measured below already include the
        // summary and the new row.
        QCoreApplication::processEvents();

        // The minimum is checked beside the actual size because a window whose content demands
        // more than the screen offers can't be made to fit it.
        EXPECT_LE(shown->minimumSizeHint().width(), c.screen.width());
        EXPECT_LE(shown->minimumSizeHint().height(), c.screen.height());
        EXPECT_LE(shown->width(), c.screen.width());
        EXPECT_LE(shown->height(), c.screen.height());
        expectFitsItsScreen(*shown);
        for (const char* name : {"syncStartField", "syncEndField", "syncSpeedCombo", "syncLimitField"}) {
            const auto* field = shown->findChild<QWidget*>(QLatin1String(name));
            ASSERT_TRUE(field) << name;
            EXPECT_GE(field->height(), field->minimumSizeHint().height()) << name;
        }
        // Goes through the visible labels, text fields, buttons and combo boxes, named or not.
        // Hidden ones are passed over, as their height says nothing about the layout on screen.
        for (QWidget* control : shown->findChildren<QWidget*>()) {
            if (!control->isVisibleTo(shown) ||
                !(qobject_cast<QLabel*>(control) || qobject_cast<QLineEdit*>(control) ||
                  qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control)))
                continue;
            // A wrapping text needs the height of its lines at the width it got.
            const int needed = control->hasHeightForWidth() ? control->heightForWidth(control->width())
                                                            : control->minimumSizeHint().height();
            EXPECT_GE(control->height(), needed)
                << control->objectName().toStdString() << " " << control->metaObject()->className();
        }

        // Tab reaches every field, then the table and the buttons below it, and the area brings each
        // into view.
        QApplication::setActiveWindow(shown);
        // The application has a focus widget only while one of its windows is active, so the walk
        // with Tab can't begin before this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
        auto* first = shown->findChild<QWidget*>("syncLimitField");
        first->setFocus(Qt::TabFocusReason);
        auto* area = shown->findChild<QScrollArea*>("syncContent");
        ASSERT_TRUE(area);
        QStringList order;
        // The walk ends when Tab comes back to the first field. "i == 0" lets it start although
        // that field has the focus already, and the limit of 30 ends it if the focus doesn't
        // return.
        for (int i = 0; i < 30 && (i == 0 || QApplication::focusWidget() != first); ++i) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);
            order << focused->objectName();
            // Table and buttons outside the scrolled content need no scrolling and are left out
            // here. For the rest the position is taken relative to the viewport, and being partly
            // in view is enough.
            if (area->widget()->isAncestorOf(focused)) {
                const QRect inView(focused->mapTo(area->viewport(), QPoint(0, 0)), focused->size());
                EXPECT_TRUE(area->viewport()->rect().intersects(inView))
                    << focused->objectName().toStdString();
            }
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        for (const char* name : {"syncStartField", "syncEndField", "syncSpeedCombo", "syncDryRunChip"})
            EXPECT_TRUE(order.contains(QLatin1String(name))) << name;
        const QStringList below{"syncTable", "syncStartButton", "syncCopyReport", "syncCloseButton"};
        QStringList reached = order;
        // Drops the other names but keeps the order in which Tab reached these four. The
        // comparison then fails if one is missing, out of order or reached twice.
        reached.removeIf([&below](const QString& name) { return !below.contains(name); });
        EXPECT_EQ(reached, below) << order.join(' ').toStdString();

        // Closing the dialog lets the held task finish. It is waited for here, while the window it
        // was opened over still exists.
        ASSERT_TRUE(press(shown, "syncCloseButton"));
        runSync(std::move(showing));
    }
}

} // namespace
