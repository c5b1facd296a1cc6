/*
 * Saves patients from the add dialog into a real `PatientDbController` and checks the four ways
 * this can go: a plain insert, a silent update, a question before overwriting, and a merge.
 * `open()` builds the dialog on the fixture's database and collects its success texts in
 * `messages`; `save()` reports whether something was stored, and `result()` then holds the stored
 * patient. Questions go to a fake dialog service with prepared answers, unless a test adds a
 * dialog's name to `dialogs.real` and presses its buttons itself. In that case the save has to be
 * started first and awaited after the press.
 */
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "core/database/patient_db_controller.h"
#include "core/ui/patients/add_patient_dialog.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::Patient;
using core::ui::patients::AddPatientDialog;
using core::ui::patients::AddPatientRequest;
using core::ui::patients::MergePatientDialog;
using test::runSync;

namespace {

class PatientAddDialogTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        db = std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        runSync(db->init(QString()));
    }
    // The dialog was given a reference to the database, so it goes first; the base class, which
    // supplies the paths and the logger, cleans up last.
    void TearDown() override {
        dialog.reset();
        db.reset();
        LoggedTest::TearDown();
    }
    // Replaces the dialog of an earlier call. References returned before, and fields looked up
    // from them, are dead afterwards.
    AddPatientDialog& open(AddPatientRequest request) {
        dialog = std::make_unique<AddPatientDialog>(
            *db, &dialogs, request,
            [this](const QString& text, core::ui::shell::MessageBar::Kind) { messages << text; }, nullptr,
            logger(core::kPatientsModule));
        return *dialog;
    }
    QLineEdit* field(const char* name) const { return dialog->findChild<QLineEdit*>(name); }
    QList<Patient> stored() const { return db->patients(); }
    // Counts how often the merge dialog was asked for since `askedIds` was last cleared.
    qsizetype merges() const { return dialogs.askedIds.count(QStringLiteral("mergePatientDialog")); }

    test::FakeDialogService dialogs;
    std::unique_ptr<core::PatientDbController> db;
    std::unique_ptr<AddPatientDialog> dialog;
    QStringList messages;
};

// The request is filled in the order birth date, first name, number, last name, phone. Here the
// birth date "-" and the number "Unbekannt" are placeholders and open as empty fields, so saving
// stops at the missing number before anything is stored.
TEST_F(PatientAddDialogTest, OpensWithTheGivenValuesAndNeedsANumber) {
    AddPatientDialog& d = open({"-", "Anna", "Unbekannt", "Muster", "0171 1"});
    EXPECT_EQ(d.windowTitle(), "In Datenbank speichern");
    EXPECT_TRUE(field("idField")->text().isEmpty());
    EXPECT_TRUE(field("dobField")->text().isEmpty());
    EXPECT_EQ(field("firstNameField")->text(), "Anna");
    EXPECT_EQ(field("phoneField")->text(), "0171 1");
    EXPECT_TRUE(field("emailField")->text().isEmpty());
    EXPECT_FALSE(runSync(d.save()));
    EXPECT_EQ(d.messageBar()->text(), "Patienten-ID darf nicht leer sein!");
    EXPECT_TRUE(stored().isEmpty());
}

// The braces in the table follow two orders: a request is birth date, first name, number, last
// name, phone, while a patient is number, first name, last name, birth date, phone, e-mail.
struct Outcome {
    const char* name;
    QList<Patient> before;
    AddPatientRequest request;
    bool merge;
    QList<Patient> after;
    // Null when no success text is expected.
    const char* message;
};

// A number matches by its digits, so 123 finds P-123. If the person agrees too, the record is
// updated and keeps P-123; if the person differs, the merge dialog is asked. It is also asked when
// the same person turns up under another number, 200 against 100. In an update, an empty entry is
// filled from the stored record, so "" as first name leaves "Anna".
TEST_F(PatientAddDialogTest, Outcomes) {
    const Outcome cases[] = {
        {"no match: added",
         {},
         {"1970-01-01", "Anna", " 42 ", "Muster", ""},
         false,
         {{"42", "Anna", "Muster", "1970-01-01", "", ""}},
         "Neuer Patient 42 gespeichert."},
        {"same number: entered values win, gaps from the stored record",
         {{"42", "Anna", "Muster", "1970-01-01", "030 1", "a@b.de"}},
         {"", "", "42", "MUSTER", "0171 2"},
         false,
         {{"42", "Anna", "MUSTER", "1970-01-01", "0171 2", "a@b.de"}},
         "Patient existierte bereits und wurde automatisch aktualisiert."},
        {"same digits: stored number kept",
         {{"P-123", "Anna", "Muster", "1970-01-01", "", ""}},
         {"1970-01-01", "Anna", "123", "Muster", "0171"},
         false,
         {{"P-123", "Anna", "Muster", "1970-01-01", "0171", ""}},
         "Patient existierte bereits und wurde automatisch aktualisiert."},
        {"same digits, another person: merge instead of overwrite",
         {{"P-123", "Anna", "Muster", "1970-01-01", "", ""}},
         {"1999-09-09", "Otto", "123", "Kunz", ""},
         true,
         {{"P-123", "Anna", "Muster", "1970-01-01", "", ""}},
         nullptr},
        {"same person, other number: merge",
         {{"100", "Anna", "Muster", "1970-01-01", "", ""}},
         {"1970-01-01", "Anna", "200", "Muster", ""},
         true,
         {{"100", "Anna", "Muster", "1970-01-01", "", ""}},
         nullptr},
    };
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so each starts by emptying it and then storing its own
        // records.
        for (const Patient& p : db->patients())
            runSync(db->deletePatient(p.id));
        for (const Patient& p : c.before)
            runSync(db->savePatient(p));
        messages.clear();
        dialogs.askedIds.clear();
        // An empty list stands for a merge that was left without a choice.
        if (c.merge)
            dialogs.answer("mergePatientDialog", QList<Patient>());
        AddPatientDialog& d = open(c.request);
        const bool saved = runSync(d.save());
        EXPECT_EQ(merges(), c.merge ? 1 : 0);
        EXPECT_EQ(saved, !c.merge); // the merge answer is empty: nothing stored, the dialog stays
        EXPECT_EQ(stored(), c.after);
        EXPECT_EQ(messages, c.message ? QStringList{QString::fromUtf8(c.message)} : QStringList());
        // `result()` may be dereferenced only after a successful save; otherwise it is empty.
        if (saved) {
            EXPECT_EQ(*d.result(), c.after.first());
        }
    }
}

// The number typed belongs to someone else: asked first, naming both, "Abbrechen" the default. A match
// whose entered values agree (names folded, birth dates as days) or are empty is completed unasked.
TEST_F(PatientAddDialogTest, ANumberOfAnotherPersonIsOverwrittenOnlyAfterAsking) {
    const Patient anja{"1001", "Anja", "Müller", "1980-05-17", "0171 5", "anja@x.de"};
    // Empty entries do not count as a difference and are left out of the question, so "Anna" alone
    // is named in the third case. In the agreeing case "17.5.1980" is the same day as 1980-05-17
    // and "MUELLER" the same name as Müller. Agreement only spares the question: the entered
    // spellings are still what gets stored.
    const struct {
        const char* name;
        AddPatientRequest request;
        const char* question; // none: saved without asking
        Patient overwritten;
    } cases[] = {
        {"other names",
         {"", "Fax", "1001", "Netz", ""},
         "Patientennummer 1001 gehört zu Müller, Anja (17.05.1980). Mit Netz, Fax überschreiben?",
         {"1001", "Fax", "Netz", "1980-05-17", "0171 5", "anja@x.de"}},
        {"another birth date",
         {"18.05.1980", "Anja", "1001", "Müller", ""},
         "Patientennummer 1001 gehört zu Müller, Anja (17.05.1980). Mit Müller, Anja (18.05.1980) "
         "überschreiben?",
         {"1001", "Anja", "Müller", "18.05.1980", "0171 5", "anja@x.de"}},
        {"another first name only",
         {"", "Anna", " 1001 ", "", "0172"},
         "Patientennummer 1001 gehört zu Müller, Anja (17.05.1980). Mit Anna überschreiben?",
         {"1001", "Anna", "Müller", "1980-05-17", "0172", "anja@x.de"}},
        {"agreeing values",
         {"17.5.1980", " anja ", "1001", "MUELLER", "0172"},
         nullptr,
         {"1001", "anja", "MUELLER", "17.5.1980", "0172", "anja@x.de"}},
        {"empty values",
         {"-", "", "1001", "", "0172"},
         nullptr,
         {"1001", "Anja", "Müller", "1980-05-17", "0172", "anja@x.de"}},
    };
    dialogs.real << "confirmDialog";
    for (const auto& c : cases) {
        // "Enter" presses no particular button, which shows which one is the default: it has to
        // end like "Abbrechen".
        for (const char* answer : {"Abbrechen", "Enter", "Überschreiben"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + answer);
            // Stored afresh for each answer, since "Überschreiben" changes the record.
            for (const Patient& p : db->patients())
                runSync(db->deletePatient(p.id));
            runSync(db->savePatient(anja));
            messages.clear();
            dialogs.asked.clear();
            AddPatientDialog& d = open(c.request);
            d.show();
            // Started but not awaited: the save is suspended while the question is open, and
            // awaiting it here would leave nobody to answer.
            QCoro::Task<bool> saving = d.save();
            if (!c.question) {
                EXPECT_TRUE(runSync(std::move(saving)));
                EXPECT_TRUE(dialogs.asked.isEmpty());
                EXPECT_EQ(stored(), QList<Patient>{c.overwritten});
                EXPECT_EQ(messages,
                          QStringList{"Patient existierte bereits und wurde automatisch aktualisiert."});
                // Without a question the three answers make no difference, so one round is enough.
                break;
            }
            // A guarded pointer, since the question may be destroyed once it is answered.
            QPointer<QDialog> question = test::openDialog("confirmDialog");
            ASSERT_TRUE(question);
            EXPECT_EQ(qobject_cast<QMessageBox*>(question)->text(), QString::fromUtf8(c.question));
            const bool overwrite = QString::fromUtf8(answer) == "Überschreiben";
            if (QString::fromLatin1(answer) == "Enter")
                test::pressKey(question, Qt::Key_Return);
            else
                ASSERT_TRUE(test::press(question, QString::fromUtf8(answer)));
            EXPECT_EQ(runSync(std::move(saving)), overwrite);
            EXPECT_EQ(stored(), QList<Patient>{overwrite ? c.overwritten : anja});
            if (overwrite) {
                EXPECT_EQ(*d.result(), c.overwritten);
                EXPECT_EQ(messages,
                          QStringList{"Patient existierte bereits und wurde automatisch aktualisiert."});
            } else {
                EXPECT_FALSE(d.result());
                EXPECT_TRUE(messages.isEmpty());
                EXPECT_TRUE(d.isVisible());
                // After a refusal the cursor is back in the number field with its text selected,
                // so the next typing replaces the number. The selection is checked once more after
                // further events, because a late one could still clear it.
                EXPECT_EQ(d.focusWidget(), field("idField"));
                EXPECT_TRUE(test::waitUntil(
                    [&]() { return field("idField")->selectedText() == field("idField")->text(); }));
                QCoreApplication::processEvents();
                EXPECT_EQ(field("idField")->selectedText(), field("idField")->text()) << "and stays selected";
                EXPECT_TRUE(d.messageBar()->text().isEmpty());
            }
        }
    }
}

// The record moves from number 100 to 200, and the list must hold one patient afterwards, not
// both. Only the number is chosen by hand; the phone from the entry and the e-mail from the stored
// record fill each other's gaps.
TEST_F(PatientAddDialogTest, MergeChoosingTheNewNumberReplacesTheOldRecordInOneChange) {
    runSync(db->savePatient({"100", "Anna", "Muster", "1970-01-01", "", "a@b.de"}));
    AddPatientDialog& d = open({"1970-01-01", "Anna", "200", "Muster", "0171"});
    dialogs.real << "mergePatientDialog";
    QCoro::Task<bool> saving = d.save();
    auto* merge = test::openDialog<MergePatientDialog>("mergePatientDialog");
    ASSERT_TRUE(merge);
    // The stored record against the entered one.
    EXPECT_EQ(merge->findChild<QRadioButton*>("local_0_id")->text(), "Lokal: 100");
    EXPECT_EQ(merge->findChild<QRadioButton*>("new_0_id")->text(), "Neu: 200");
    auto* fresh = merge->findChild<QRadioButton*>("new_0_id");
    // Clicked near the left edge because a radio button reacts on its mark and label, not across
    // its whole width.
    QTest::mouseClick(fresh, Qt::LeftButton, {}, QPoint(8, fresh->height() / 2));
    ASSERT_TRUE(test::press(merge, "Ausgewählte Daten übernehmen"));
    EXPECT_TRUE(runSync(std::move(saving)));
    const QList<Patient> merged{{"200", "Anna", "Muster", "1970-01-01", "0171", "a@b.de"}};
    EXPECT_EQ(stored(), merged);
    EXPECT_EQ(messages, QStringList{"Konflikt gelöst und Patient gespeichert."});
    EXPECT_EQ(*d.result(), merged.first());
}

// Here the merge is answered by the fake with the stored number 100 kept. The entered 200 must
// then not appear as a second record.
TEST_F(PatientAddDialogTest, MergeKeepingTheStoredNumberOverwritesThatRecord) {
    runSync(db->savePatient({"100", "Anna", "Muster", "1970-01-01", "", ""}));
    AddPatientDialog& d = open({"1970-01-01", "Anna", "200", "Muster", "0171"});
    const QList<Patient> kept{{"100", "Anna", "Muster", "1970-01-01", "0171", ""}};
    dialogs.answer("mergePatientDialog", kept);
    EXPECT_TRUE(runSync(d.save()));
    EXPECT_EQ(stored(), kept);
}

TEST_F(PatientAddDialogTest, ASaveThatFailsKeepsTheDialogOpenWithTheError) {
    // Replaced before `open()`, because the dialog is bound to the controller that exists when it
    // is built.
    db = std::make_unique<core::PatientDbController>(m_paths.paths(),
                                                     logger(core::kSystemModule)); // never opened
    AddPatientDialog& d = open({"", "Anna", "42", "Muster", ""});
    EXPECT_FALSE(runSync(d.save()));
    EXPECT_TRUE(d.messageBar()->text().startsWith("Fehler beim Speichern: "))
        << d.messageBar()->text().toStdString();
    EXPECT_FALSE(d.result());
    EXPECT_TRUE(messages.isEmpty());
}

} // namespace
