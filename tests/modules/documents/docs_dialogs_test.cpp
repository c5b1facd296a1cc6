/*
 * Works the organizer's dialogs over one document and checks what each answer leaves behind on
 * disk, in the patient store and at the fake practice system. A table of cases gives the action
 * that opens a dialog, any typing it needs, the buttons that answer it and a check that is told
 * whether it was accepted; a macro turns the table into tests. Three longer tests follow flows
 * that need several answers, repeated rounds or clicks in the table itself. The actions are
 * coroutines that wait while the test works their dialog, so later effects are awaited instead of
 * read at once.
 */
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "core/ui/documents/document_table_view.h"
#include "modules/documents/docs_test_support.h"
#include "modules/documents/vexo_docs_actions.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_diagnoses_dialog.h"
#include "modules/documents/vexo_docs_screen.h"
#include "platform/file_worker.h"
#include "support/phone_docs_dialogs.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"

// The organizer with its real dialogs: every dialog it waits for, opened through the program's own
// dialog service and answered with its real buttons and keys.
namespace vexo {
namespace {

using test::FakePracticeSystem;
using test::FakeReply;
using test::typeInto;
using Json = nlohmann::ordered_json;

// The name carries last name, first name and date of birth; the overwrite question further down
// shows them again as "Muster, Anna (01.02.1980)".
const QString kDocument = QStringLiteral("Muster_Anna_01.02.1980_Befund.pdf");

// A task that is finished as soon as it starts. Cases return it when the review did not open, so
// the failed expectation is reported without a call through a null pointer.
QCoro::Task<> nothing() {
    co_return;
}

// The organizer over the practice's world: one document with a proposed diagnosis.
class DocsDialogWorld : public test::DialogWorld {
protected:
    void SetUp() override {
        DialogWorld::SetUp();
        // The order matters: the base class sets up the paths first, and documentFile() asks the
        // controller's settings for the folder, so the files can be written only once the
        // controller exists and is initialized.
        docs = test::docsController(m_paths.paths(), logger("VexoDocs"));
        test::runSync(docs->initialize());
        test::writeBytes(documentFile(), "%PDF");
        // The proposal lies beside the document under its full name plus ".json", so "Befund.pdf"
        // is followed by "Befund.pdf.json". It holds a single diagnosis, which is why an import of
        // everything sends one Condition.
        test::writeBytes(documentFile() + QStringLiteral(".json"),
                         R"({"diagnoses":[{"text":"Hypertonie","icd10":"I10.90"}]})");
    }
    void TearDown() override {
        // The screen holds a reference to the controller, so it goes first. If a case has already
        // destroyed it, the QPointer is null and the delete does nothing.
        delete docsScreen.data();
        docs.reset();
        DialogWorld::TearDown();
    }

public:
    // The screen, shown; the arrangements of a case come before.
    void openScreen() {
        // The files are read before the screen is built, and the context is filled before it is
        // handed over. The wait at the end guarantees that row 0 exists, which the cases use
        // without checking.
        test::runSync(docs->refreshFiles());
        fillContext();
        docsScreen = new documents::VexoDocsScreen(context, *docs);
        docsScreen->resize(1200, 700);
        docsScreen->show();
        EXPECT_TRUE(test::waitUntil([this]() { return !docsScreen->rowsPending(); }));
    }
    // The review of the document's diagnoses, opened by its row's button.
    documents::DokuDiagnosesDialog* openDiagnoses() {
        // Emits the table's signal for row 0 directly, without a click, so it does not depend on
        // where the button is drawn. The result can be null when no review appears, so callers
        // check it.
        Q_EMIT docsScreen->findChild<core::ui::documents::DocumentTableView*>(QStringLiteral("documentTable"))
            ->actionTriggered(0, QStringLiteral("diagnoses"));
        return test::openDialog<documents::DokuDiagnosesDialog>(QStringLiteral("dokuDiagnosesDialog"));
    }

    QString documentFile() const { return QDir(docs->settings().arztFolder).filePath(kDocument); }
    // Read afresh from disk on every call, which lets a waiting condition see a write that happens
    // later.
    QByteArray documentMeta() const { return test::readBytes(documentFile() + QStringLiteral(".meta")); }

    std::unique_ptr<documents::VexoDocsController> docs;
    // The screen is created without a parent and is deleted in TearDown; the QPointer notices if
    // it goes earlier.
    QPointer<documents::VexoDocsScreen> docsScreen;
};

using Case = test::DialogCase<DocsDialogWorld>;

// The list is built outside any fixture, so the lambdas get the world as a parameter and use its
// public members. A case's order is: arrange, start the action, fill in the dialog, press one of
// the two buttons, check.
QList<Case> dialogCases() {
    using W = DocsDialogWorld;
    return {
        {"DocsDelete",
         "confirmDialog",
         {},
         [](W& w) {
             return documents::DokuActions::deleteFiles(w.docsScreen->actionContext(), *w.docs,
                                                        QStringLiteral("Anna"), {kDocument}, {});
         },
         {},
         {},
         "confirmAcceptButton",
         "confirmCancelButton",
         false,
         {},
         [](W& w, bool accepted) {
             // Both sides have to agree: accepting removes the file from disk and from the
             // controller's list (1 becomes 0), cancelling leaves both.
             EXPECT_EQ(QFile::exists(w.documentFile()), !accepted);
             EXPECT_EQ(w.docs->files().size(), size_t(accepted ? 0 : 1));
         }},
        {"DocsAssignPartialMatch",
         "confirmDialog",
         [](W& w) {
             // Same name as the document but born 05.06.1971 instead of 01.02.1980. That makes the
             // match partial, so the assignment asks first; an agreeing date would not bring up
             // this question.
             test::runSync(w.patients->savePatient({QStringLiteral("43"),
                                                    QStringLiteral("Anna"),
                                                    QStringLiteral("Muster"),
                                                    QStringLiteral("05.06.1971"),
                                                    {},
                                                    {}}));
         },
         [](W& w) {
             return documents::DokuActions::checkForPatientMatches(w.docsScreen->actionContext(), *w.docs,
                                                                   QStringLiteral("Anna"));
         },
         {},
         {},
         "confirmAcceptButton",
         "confirmCancelButton",
         std::nullopt,
         {},
         [](W& w, bool accepted) {
             // The screen's own assignment may be the one that asked (it starts once the screen shows
             // its rows): its write comes after the dialog closed.
             if (accepted)
                 EXPECT_TRUE(
                     test::waitUntil([&w]() { return w.documentMeta().contains(R"("patientId":"43")"); }));
             else
                 EXPECT_FALSE(w.documentMeta().contains(R"("patientId":"43")"));
         }},
        {"DocsEditId",
         "dokuEditIdDialog",
         {},
         [](W& w) { return w.docsScreen->editId(kDocument); },
         {},
         [](W&, QDialog& d) { typeInto(d, "idField", QStringLiteral("4711")); },
         "saveButton",
         "cancelButton",
         true,
         {},
         [](W& w, bool accepted) {
             // One comparison covers both answers: the id must be in the .meta after saving and
             // must be missing after cancelling.
             EXPECT_EQ(w.documentMeta().contains(R"("patientId":"4711")"), accepted);
         }},
        {"DocsGdtId",
         "gdtIdDialog",
         {},
         [](W& w) {
             // The document has no patient id yet, so the export has to ask for one before it can
             // write its file.
             return documents::DokuActions::exportToGdt(w.docsScreen->actionContext(), *w.docs,
                                                        QStringLiteral("Anna"), {kDocument}, {});
         },
         {},
         [](W&, QDialog& d) { typeInto(d, "gdtIdField", QStringLiteral("4711")); },
         "gdtIdExportButton",
         "gdtIdCancelButton",
         std::nullopt,
         {},
         [](W& w, bool accepted) {
             EXPECT_EQ(w.gdtFiles(), accepted ? 1 : 0);
         }},
        {"DocsAddPatient",
         "addPatientDialog",
         {},
         [](W& w) { return w.docsScreen->storePatient(*w.docsScreen->model().rowAt(0)); },
         {},
         [](W&, QDialog& d) { typeInto(d, "idField", QStringLiteral("4711")); },
         "saveButton",
         "cancelButton",
         std::nullopt,
         {},
         [](W& w, bool accepted) {
             // Storing has two effects that belong together, the patient record and the id in the
             // document's .meta; cancelling may leave neither.
             EXPECT_EQ(w.patientIds(), accepted ? QStringList{QStringLiteral("4711")} : QStringList());
             EXPECT_EQ(w.documentMeta().contains(R"("patientId":"4711")"), accepted);
         }},
        {"DocsIcdSearch",
         "icdSearchDialog",
         {},
         [](W& w) {
             // Two dialogs are stacked here: the review is opened first, then pickCode(0) opens
             // the search for its first diagnosis. The case itself answers only the search.
             documents::DokuDiagnosesDialog* review = w.openDiagnoses();
             EXPECT_TRUE(review);
             return review ? review->pickCode(0) : nothing();
         },
         {},
         [](W&, QDialog& d) {
             auto* search = d.findChild<QLineEdit*>(QStringLiteral("icdSearchField"));
             auto* rows = d.findChild<QListWidget*>(QStringLiteral("icdResults"));
             // Keys are sent only once the field is visible, and the list must have shrunk to one
             // row before a choice is made, otherwise a different code could be taken. A failed
             // ASSERT leaves just this lambda, not the whole test.
             ASSERT_TRUE(test::waitUntil([search]() { return search->isVisible(); }));
             QTest::keyClicks(search, QStringLiteral("I10.00"));
             ASSERT_TRUE(test::waitUntil([rows]() { return rows->count() == 1; }));
         },
         "",
         "icdCancelButton",
         std::nullopt,
         {},
         [](W& w, bool accepted) {
             // Gone only with its parent.
             QDialog* review = test::shownDialog(QStringLiteral("dokuDiagnosesDialog"));
             // When the parent was destroyed under the search, the review went with it and there
             // is no field left to read.
             if (w.parentGone) {
                 EXPECT_FALSE(review);
                 return;
             }
             ASSERT_TRUE(review);
             // The names count from 1 while pickCode counts from 0, so "icdField1" is the field of
             // diagnosis 0. Without a choice it keeps the proposed I10.90.
             EXPECT_EQ(review->findChild<QLineEdit*>(QStringLiteral("icdField1"))->text(),
                       accepted ? QStringLiteral("I10.00") : QStringLiteral("I10.90"));
         }},
        test::resolvePatientCase<W>(
            "DocsDiagnosesResolvePatient",
            [](W& w) {
                // The import is started from the open review; the path given below is where its
                // Conditions are posted.
                documents::DokuDiagnosesDialog* review = w.openDiagnoses();
                EXPECT_TRUE(review);
                return review ? review->importToT2med() : nothing();
            },
            FakePracticeSystem::fhirPath("Condition")),
    };
}

VEXO_REAL_DIALOG_TESTS(Docs, DocsDialogWorld, dialogCases());

// "In Datenbank speichern" with the number of another patient: asked first, naming both; "Abbrechen"
// (also Enter) keeps that patient and leaves the number selected for correction.
TEST_F(DocsDialogWorld, StoringUnderAnotherPatientsNumberAsksBeforeOverwriting) {
    // Stored with the date as 1980-05-17, while the question is expected to show 17.05.1980. The
    // record has to be saved before the screen opens.
    const core::Patient anja{QStringLiteral("1001"),   QStringLiteral("Anja"),
                             QStringLiteral("Müller"), QStringLiteral("1980-05-17"),
                             QStringLiteral("0171 5"), QStringLiteral("anja@x.de")};
    test::runSync(patients->savePatient(anja));
    openScreen();
    // This one task stays suspended through both rounds of the loop, because a declined question
    // returns to the same add dialog instead of ending the action.
    QCoro::Task<> storing = docsScreen->storePatient(*docsScreen->model().rowAt(0));
    QPointer<QDialog> adding = test::openDialog(QStringLiteral("addPatientDialog"));
    ASSERT_TRUE(adding);
    auto* id = adding->findChild<QLineEdit*>(QStringLiteral("idField"));
    // First round answers with the button, the second with Enter, which must mean the same: the
    // question's default is to decline.
    for (const bool enter : {false, true}) {
        typeInto(*adding, "idField", QStringLiteral("1001"));
        ASSERT_TRUE(test::press(adding, QStringLiteral("saveButton")));
        QDialog* question = test::openDialog(QStringLiteral("confirmDialog"));
        ASSERT_TRUE(question);
        EXPECT_EQ(qobject_cast<QMessageBox*>(question)->text(),
                  "Patientennummer 1001 gehört zu Müller, Anja (17.05.1980). Mit Muster, Anna (01.02.1980) "
                  "überschreiben?");
        if (enter)
            test::pressKey(question, Qt::Key_Return);
        else
            ASSERT_TRUE(test::press(question, QStringLiteral("Abbrechen")));
        // The old question has to be gone before the next round, or openDialog could pick it up
        // again in place of the new one.
        ASSERT_TRUE(test::waitUntil([&]() { return !test::shownDialog(QStringLiteral("confirmDialog")); }));
        ASSERT_TRUE(adding && adding->isVisible());
        EXPECT_TRUE(
            test::waitUntil([&]() { return adding->focusWidget() == id && id->selectedText() == "1001"; }));
        // Comparing the whole list shows that nothing was overwritten and nothing was added.
        EXPECT_EQ(patients->patients(), QList<core::Patient>{anja});
        EXPECT_FALSE(documentMeta().contains(R"("patientId":"1001")"));
    }
    // A free number raises no question, so the save goes through and the waiting task can finish.
    typeInto(*adding, "idField", QStringLiteral("1002"));
    ASSERT_TRUE(test::press(adding, QStringLiteral("saveButton")));
    test::runSync(std::move(storing));
    QStringList ids = patientIds();
    // Sorted because the order in which the store returns its patients is not part of what is
    // checked.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("1001"), QStringLiteral("1002")}));
    EXPECT_TRUE(patients->patients().contains(anja));
    EXPECT_TRUE(documentMeta().contains(R"("patientId":"1002")"));
}

// The review of proposed diagnoses: Enter imports whichever helper button has the focus; it never
// deselects the diagnoses nor discards them.
TEST_F(DocsDialogWorld, DiagnosesReviewEnterImportsFromAnyButton) {
    // A patient is found, so the import needs no resolve dialog and Enter alone carries it to the
    // end.
    fake.setDefault(
        "GET", FakePracticeSystem::fhirPath("Patient"),
        FakeReply::json(200, Json{{"resourceType", "Bundle"}, {"entry", {{{"resource", patient("p-1")}}}}}));
    openScreen();
    // Each round opens the review of the same document anew. That works because importing leaves
    // the ".json" in place, which the last line of the loop checks.
    for (const char* focused : {"toggleAllButton", "discardButton", "allAcuteButton"}) {
        SCOPED_TRACE(focused);
        documents::DokuDiagnosesDialog* review = openDiagnoses();
        ASSERT_TRUE(review);
        // Opens on the first diagnosis, not on the import.
        EXPECT_TRUE(test::waitUntil([&]() {
            return review->focusWidget() &&
                   review->focusWidget()->accessibleName() == "Diagnose 1 übernehmen";
        }));
        auto* import = review->findChild<QPushButton*>(QStringLiteral("importButton"));
        // In a Qt dialog a focused button with autoDefault takes Enter for itself. The import
        // button must stay the default even when one of the helper buttons has the focus.
        EXPECT_TRUE(import->isDefault());
        // This label means that everything is selected at the start. Had Enter pressed this button
        // instead, the diagnosis would be deselected and no Condition sent.
        EXPECT_EQ(review->findChild<QPushButton*>(QStringLiteral("toggleAllButton"))->text(),
                  "Alle abwählen");
        // The fake keeps counting across rounds, so the number is taken before the key press and
        // must grow by one: 0 to 1, 1 to 2, 2 to 3.
        const qsizetype before = requests("POST", FakePracticeSystem::fhirPath("Condition"));
        QPointer<documents::DokuDiagnosesDialog> open(review);
        auto* button = review->findChild<QPushButton*>(QString::fromLatin1(focused));
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        // Waits until the dialog is destroyed, not merely hidden; from here on the plain pointers
        // to it and its buttons must not be used.
        ASSERT_TRUE(test::waitUntil([&open]() { return open.isNull(); }));
        EXPECT_EQ(requests("POST", FakePracticeSystem::fhirPath("Condition")), before + 1);
        EXPECT_TRUE(QFile::exists(documentFile() + QStringLiteral(".json")));
    }
}

// Road test of the organizer: the diagnosis' ICD code picked in the catalog search, and the patient id
// changed by a click on the row's id, written to the document's .meta.
TEST_F(DocsDialogWorld, OrganizerPicksAnIcdCodeAndChangesThePatientId) {
    openScreen();
    auto* table = docsScreen->findChild<QTableView*>(QStringLiteral("documentTable"));
    // The row's diagnoses button, among the file buttons right-aligned in the name cell (some named in
    // words, so not all of them square).
    auto* buttons = qobject_cast<core::ui::shell::RowActionsDelegate*>(
        table->itemDelegateForColumn(documents::DokuListModel::FileName));
    ASSERT_TRUE(buttons);
    const QList<core::ui::shell::RowActionsDelegate::Action> actions = buttons->actionsFor(0);
    // Looked up by id because the button's position depends on which other actions the row offers.
    const auto diagnoses = std::find_if(actions.cbegin(), actions.cend(),
                                        [](const auto& action) { return action.id == "diagnoses"; });
    ASSERT_NE(diagnoses, actions.cend());
    const QRect nameCell =
        table->visualRect(docsScreen->model().index(0, documents::DokuListModel::FileName));
    // The rectangles come in the order of the actions, so the distance from the start of the list
    // is also the index of the button's rectangle. They are in viewport coordinates, hence the
    // click goes to the viewport and not to the table.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      buttons->buttonRects(nameCell, actions)[diagnoses - actions.cbegin()].center());
    auto* review = test::openDialog<documents::DokuDiagnosesDialog>(QStringLiteral("dokuDiagnosesDialog"));
    ASSERT_TRUE(review);
    QTest::mouseClick(review->findChild<QPushButton*>(QStringLiteral("icdSearchButton1")), Qt::LeftButton);
    QDialog* catalog = test::openDialog(QStringLiteral("icdSearchDialog"));
    ASSERT_TRUE(catalog);
    auto* search = catalog->findChild<QLineEdit*>(QStringLiteral("icdSearchField"));
    auto* rows = catalog->findChild<QListWidget*>(QStringLiteral("icdResults"));
    ASSERT_TRUE(test::waitUntil([search]() { return search->isVisible(); }));
    QTest::keyClicks(search, QStringLiteral("I10.00"));
    // Checks the code as well as the count, so that the click cannot land on a single row left
    // from an earlier stage of the typing.
    ASSERT_TRUE(test::waitUntil(
        [rows]() { return rows->count() == 1 && rows->item(0)->data(Qt::UserRole).toString() == "I10.00"; }));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(0)).center());
    auto* icd = review->findChild<QLineEdit*>(QStringLiteral("icdField1"));
    // The field is filled when the waiting pickCode resumes after the search has closed, so it may
    // lag behind the click.
    EXPECT_TRUE(test::waitUntil([icd]() { return icd->text() == "I10.00"; }));
    // Cancelled on purpose: the pick is checked in the field alone, and no import is started.
    EXPECT_TRUE(test::press(review, QStringLiteral("cancelButton")));

    const QRect idCell = table->visualRect(docsScreen->model().index(0, documents::DokuListModel::PatientId));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, idCell.center());
    QDialog* edit = test::openDialog(QStringLiteral("dokuEditIdDialog"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->windowTitle(), "Patienten-ID ändern");
    test::typeText(edit->findChild<QLineEdit*>(QStringLiteral("idField")), QStringLiteral("4711"));
    EXPECT_TRUE(test::press(edit, QStringLiteral("Speichern")));
    // The write follows the closing of the dialog, so the file is read repeatedly until the id
    // appears.
    EXPECT_TRUE(test::waitUntil([this]() { return documentMeta().contains(R"("patientId":"4711")"); }));
}

} // namespace
} // namespace vexo
