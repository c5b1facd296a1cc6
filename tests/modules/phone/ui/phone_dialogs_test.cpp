/*
 * Runs the phone screen's dialogs for real: a case opens one through an action of the screen,
 * answers it and checks what reached the transcript file, the patient table or the fake practice
 * system. SetUp writes the settings, one transcript and its audio; openScreen then builds the
 * controller and the screen over them, so anything a case arranges must be in place before that
 * call. dialogCases holds the cases as data, and the macro after it makes tests of them. The last
 * test takes the mouse route through list and delete button instead of calling the screen's
 * methods.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "modules/phone/transcript_list_driver.h"
#include "modules/phone/ui/varodozed_screen.h"
#include "modules/phone/varodozed_controller.h"
#include "platform/file_worker.h"
#include "support/phone_docs_dialogs.h"
#include "support/run_sync.h"

// The phone screen with its real dialogs: every dialog it waits for, opened through the program's own
// dialog service and answered with its real buttons and keys.
namespace vexo {
namespace {

using test::FakePracticeSystem;
using test::FakeReply;
using test::readBytes;
using test::typeInto;
using Json = nlohmann::ordered_json;

// Drops the result of a task, so that promptAndUpdatePhone can be returned from a case like the
// actions that have none. The task is taken by value and therefore lives in this coroutine's frame
// until it has finished.
template <typename T> QCoro::Task<> finished(QCoro::Task<T> task) {
    co_await std::move(task);
}

// The phone screen over the practice's world: one transcript with its audio ("t.json", "t.mp3", a caller
// not in the patient table).
class PhoneDialogWorld : public test::DialogWorld {
protected:
    void SetUp() override {
        DialogWorld::SetUp();
        out = QDir(m_paths.root()).filePath(QStringLiteral("share/out"));
        in = QDir(m_paths.root()).filePath(QStringLiteral("share/in"));
        // Must be on disk before openScreen builds and initializes the controller, which is given
        // paths to the settings but not these two folders.
        const Json phoneSettings = {{"input_audio_directory", in.toStdString()},
                                    {"output_text_directory", out.toStdString()},
                                    {"refresh_interval_seconds", 60},
                                    {"read_transcripts", Json::array()}};
        test::writeBytes(m_paths.paths().appSupportFile(QStringLiteral("varodozed.settings.json")),
                         QByteArray::fromStdString(phoneSettings.dump()));
        // The dash counts as no patient number, so the cases that ask for one start without it.
        // sourceFile ties the transcript to the audio file written below.
        const Json transcript = {{"patientId", "-"},
                                 {"patientLastName", "Meier"},
                                 {"patientFirstName", "Max"},
                                 {"patientBirthDate", "1960-01-02"},
                                 {"patientPhoneNumber", "0171 555"},
                                 {"text", "Bitte Rückruf"},
                                 {"sourceFile", "t.mp3"}};
        test::writeBytes(transcriptFile(), QByteArray::fromStdString(transcript.dump()));
        test::writeBytes(audioFile(), "ID3");
    }
    void TearDown() override {
        // The screen was built on the controller, so it goes first, then the controller, and last
        // the base's services that initialize was given. Deleting null is harmless, so a test that
        // opened no screen passes through here as well.
        delete phoneScreen.data();
        phone.reset();
        DialogWorld::TearDown();
    }

public:
    // The screen, shown; the arrangements of a case come before.
    void openScreen() {
        phone = std::make_unique<phone::VarodozedController>(
            m_paths.paths(), std::make_shared<platform::FileWorker>(), clock, logger("Varodozed"), *launcher);
        // Blocks until the controller is initialized, so the transcript is already there when the
        // screen is built and a case can act on "t.json" at once.
        test::runSync(phone->initialize(patients.get(), core.get()));
        fillContext();
        // Created without a parent, so TearDown has to delete it.
        phoneScreen = new phone::ui::VarodozedUI(*phone, context, *launcher);
        phoneScreen->resize(1200, 700);
        phoneScreen->show();
    }

    QString transcriptFile() const { return QDir(out).filePath(QStringLiteral("t.json")); }
    QString audioFile() const { return QDir(in).filePath(QStringLiteral("t.mp3")); }
    // Gives an empty text when no screen is open. The bar is found by its object name, which has
    // to stay the same in the screen.
    QString phoneMessage() const {
        return phoneScreen
                   ? phoneScreen->findChild<core::ui::shell::MessageBar*>(QStringLiteral("phoneMessageBar"))
                         ->text()
                   : QString();
    }

    std::shared_ptr<test::FakeUrlLauncher> launcher = std::make_shared<test::FakeUrlLauncher>();
    std::unique_ptr<phone::VarodozedController> phone;
    // Becomes null by itself when the screen is deleted, which is what phoneMessage tests for.
    QPointer<phone::ui::VarodozedUI> phoneScreen;
    QString out;
    QString in;
};

using Case = test::DialogCase<PhoneDialogWorld>;

QList<Case> dialogCases() {
    using W = PhoneDialogWorld;
    // The fields are filled by position, so their order matters: among them the test name, the
    // dialog's object name, the arrangement, the action that opens the dialog, the typing, the
    // accepting and declining buttons, a step after the answer and the final check. An empty {}
    // leaves a step out.
    return {
        {"PhoneDelete",
         "confirmDialog",
         {},
         [](W& w) { return w.phoneScreen->deleteTranscriptDialog(QStringLiteral("t.json")); },
         {},
         {},
         "confirmAcceptButton",
         "confirmCancelButton",
         false,
         {},
         [](W& w, bool accepted) {
             // The audio shares the transcript's fate: both files are gone after accepting and
             // both remain after declining.
             EXPECT_EQ(QFile::exists(w.transcriptFile()), !accepted);
             EXPECT_EQ(QFile::exists(w.audioFile()), !accepted);
         }},
        {"PhoneAssign",
         "assignDialog",
         {},
         [](W& w) {
             return w.phoneScreen->applyStatusChoice(QStringLiteral("t.json"),
                                                     phone::ui::VarodozedUI::StatusChoice::Assign);
         },
         {},
         {},
         "Ben",
         "cancelButton",
         std::nullopt,
         {},
         [](W& w, bool accepted) {
             // The accepting button is the one labelled with the user, "Ben". The result is
             // checked in the controller and in the file, so an assignment that was shown but not
             // saved would fail.
             EXPECT_EQ(w.phone->transcript(QStringLiteral("t.json"))->assignedUser,
                       accepted ? QStringLiteral("Ben") : QString());
             EXPECT_EQ(readBytes(w.transcriptFile()).contains(R"("assignedUser":"Ben")"), accepted);
         }},
        {"PhoneEditId",
         "editIdDialog",
         {},
         [](W& w) { return w.phoneScreen->editPatientId(QStringLiteral("t.json")); },
         {},
         [](W&, QDialog& d) { typeInto(d, "newIdInput", QStringLiteral("4711")); },
         "saveButton",
         "cancelButton",
         true,
         {},
         [](W& w, bool accepted) {
             // The text searched for includes the key, so a 4711 elsewhere in the file does not
             // count. It has no blank after the colon and thus relies on the JSON being written
             // compactly.
             EXPECT_EQ(readBytes(w.transcriptFile()).contains(R"("patientId":"4711")"), accepted);
         }},
        {"PhoneGdtId",
         "gdtIdDialog",
         {},
         [](W& w) { return w.phoneScreen->actions().exportToGdt(QStringLiteral("t.json")); },
         {},
         [](W&, QDialog& d) { typeInto(d, "gdtIdInput", QStringLiteral("4711")); },
         "exportButton",
         "cancelButton",
         true,
         {},
         [](W& w, bool accepted) {
             // The transcript has no number, so the export first asks for one. Cancelling must
             // leave no file behind.
             EXPECT_EQ(w.gdtFiles(), accepted ? 1 : 0);
         }},
        {"PhoneNumberUpdate",
         "phoneUpdateDialog",
         {},
         [](W& w) {
             Json resource = W::patient(QStringLiteral("p-1"));
             // Replies have to be queued before the action runs. After a skip the PUT reply stays
             // unused, and the count of 0 PUT requests shows that the patient was left alone.
             w.fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient/p-1"),
                            FakeReply::json(200, resource));
             w.fake.enqueue("PUT", FakePracticeSystem::fhirPath("Patient/p-1"),
                            FakeReply::json(200, resource));
             fhir::FhirPatient chosen;
             chosen.id = QStringLiteral("p-1");
             return finished(w.phoneScreen->actions().promptAndUpdatePhone(
                 *w.phone->transcript(QStringLiteral("t.json")), chosen));
         },
         {},
         {},
         "saveButton",
         "skipButton",
         true,
         {},
         [](W& w, bool accepted) {
             EXPECT_EQ(w.requests("PUT", FakePracticeSystem::fhirPath("Patient/p-1")), accepted ? 1 : 0);
             // Comparing the equality with accepted covers both ways: the success message must
             // appear after saving and must be missing after a skip.
             EXPECT_EQ(w.phoneMessage() == "Telefonnummer erfolgreich aktualisiert!", accepted);
         }},
        {"PhoneAddPatient",
         "addPatientDialog",
         {},
         [](W& w) { return w.phoneScreen->actions().addPatient(QStringLiteral("t.json")); },
         {},
         [](W&, QDialog& d) { typeInto(d, "idField", QStringLiteral("4711")); },
         "saveButton",
         "cancelButton",
         std::nullopt,
         {},
         [](W& w, bool accepted) {
             // One save has two effects, a new patient in the table and the number in the
             // transcript file; cancelling must leave out both.
             EXPECT_EQ(w.patientIds(), accepted ? QStringList{QStringLiteral("4711")} : QStringList());
             EXPECT_EQ(readBytes(w.transcriptFile()).contains(R"("patientId":"4711")"), accepted);
         }},
        {"PhoneAddPatientMerge",
         "mergePatientDialog",
         [](W& w) {
             // The caller, stored under another number: the number typed in the dialog is a conflict.
             test::runSync(w.patients->savePatient({QStringLiteral("100"), QStringLiteral("Max"),
                                                    QStringLiteral("Meier"), QStringLiteral("1960-01-02"),
                                                    QStringLiteral("0171 555"), QString()}));
         },
         [](W& w) { return w.phoneScreen->actions().addPatient(QStringLiteral("t.json")); },
         [](W&) {
             // The merge dialog comes up from within the add dialog: 4711 is typed for a caller
             // already stored as 100, and saving raises the conflict. A failing ASSERT_TRUE leaves
             // this lambda only, not the whole test.
             QDialog* adding = test::openDialog(QStringLiteral("addPatientDialog"));
             ASSERT_TRUE(adding);
             typeInto(*adding, "idField", QStringLiteral("4711"));
             EXPECT_TRUE(test::press(adding, QStringLiteral("saveButton")));
         },
         {},
         "takeButton",
         "cancelButton",
         std::nullopt,
         [](W&, bool accepted) {
             // A cancelled merge leaves the add dialog open for another try.
             if (QDialog* adding =
                     accepted ? nullptr : test::shownDialog(QStringLiteral("addPatientDialog"))) {
                 // Until this press the add dialog is still open, and with it the action that is
                 // waiting for its answer.
                 EXPECT_TRUE(test::press(adding, QStringLiteral("cancelButton")));
             }
         },
         [](W& w, bool accepted) {
             // One patient either way: the conflict must not end with the caller stored under both
             // 100 and 4711.
             EXPECT_EQ(w.patientIds().size(), 1);
             EXPECT_EQ(w.phoneMessage() == "Konflikt gelöst und Patient gespeichert.", accepted);
         }},
        test::resolvePatientCase<W>(
            "PhoneResolvePatient",
            [](W& w) { return w.phoneScreen->actions().exportToFhir(QStringLiteral("t.json")); },
            FakePracticeSystem::fhirPath("Observation")),
    };
}

VEXO_REAL_DIALOG_TESTS(Phone, PhoneDialogWorld, dialogCases());

// Road test of the phone screen: a transcript selected in the list, deleted with its audio through
// "Nachricht löschen" and the real confirmation.
TEST_F(PhoneDialogWorld, PhoneScreenDeletesTheSelectedTranscript) {
    openScreen();
    const test::TranscriptListDriver list(phoneScreen);
    ASSERT_TRUE(list.row(QStringLiteral("t.json")));
    EXPECT_TRUE(list.clickRow(QStringLiteral("t.json")));
    // The delete button works on the selection, so the test stops here if the click did not select
    // this transcript.
    ASSERT_EQ(phone->selected()->id, "t.json");
    // The click returns while the confirmation is still open, which is why the dialog can be
    // looked up and answered afterwards.
    QTest::mouseClick(phoneScreen->findChild<QPushButton*>(QStringLiteral("deleteButton")), Qt::LeftButton);
    QDialog* confirm = test::openDialog(QStringLiteral("confirmDialog"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->windowTitle(), "Nachricht löschen");
    EXPECT_EQ(qobject_cast<QMessageBox*>(confirm)->text(),
              "Soll das Transkript und die Audio-Datei für 'Meier, Max' wirklich gelöscht werden?");
    EXPECT_TRUE(test::press(confirm, QStringLiteral("Löschen")));
    // The deletion goes on after the button press, so the files are looked at once the list has
    // emptied.
    EXPECT_TRUE(test::waitUntil([this]() { return phone->transcripts().isEmpty(); }));
    EXPECT_FALSE(QFile::exists(transcriptFile()));
    EXPECT_FALSE(QFile::exists(audioFile()));
    EXPECT_TRUE(phoneScreen->findChild<QLabel*>(QStringLiteral("emptyListLabel"))->isVisible());
}

} // namespace
} // namespace vexo
