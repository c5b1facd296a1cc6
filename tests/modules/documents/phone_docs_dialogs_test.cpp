/*
 * Drives the phone screen and the document organizer through their real dialogs and checks what
 * each answer leaves in files, databases, requests and messages. PhoneDocsWorld prepares the data
 * in SetUp(), and openScreens() builds the screens once a test has arranged its extras. The table
 * from dialogCases() is multiplied by the possible answers in runs(), and RealDialogTest plays
 * each pair: start the step, find its dialog, fill it, answer it, wait for the step to end, check
 * the effect. Three tests at the end go through whole paths by mouse and keyboard.
 */
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <optional>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/ui/document_table_view.h"
#include "core/ui/qt_dialog_service.h"
#include "modules/documents/doku_actions.h"
#include "modules/documents/doku_diagnoses_dialog.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_screen.h"
#include "modules/phone/transcript_list_driver.h"
#include "modules/phone/ui/varodozed_ui.h"
#include "modules/phone/varodozed_controller.h"
#include "platform/file_worker.h"
#include "support/fhir_test_support.h"
#include "support/phone_docs_dialogs.h"

// The phone screen and the organizer with their real dialogs: every dialog they wait for, opened
// through the program's own dialog service and answered with its real buttons and keys.
namespace vexo {
namespace {

using test::FakePracticeSystem;
using test::FakeReply;
using Json = nlohmann::ordered_json;

const char* const kRemovePath = "/aps/rest/fhir/api/kontext/entfernen";
// The birth date in the name matters to the partial match case: it stores an Anna Muster born
// 05.06.1971, so only the names agree with this document.
const QString kDocument = QStringLiteral("Muster_Anna_01.02.1980_Befund.pdf");

// A file that cannot be opened reads as empty. A .meta that was never written therefore contains
// no patient id, which is what the refused cases expect.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders first. A failed ASSERT leaves only this helper, and the caller
// carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Drops a task's result, so that a step returning a value fits DialogCase::start, which has one
// return type for all cases. The task is taken by value and so lives in this coroutine's frame
// until it is done.
template <typename T> QCoro::Task<> finished(QCoro::Task<T> task) {
    co_await std::move(task);
}

// A task that is already finished, for a start function that could not open the review it needs.
QCoro::Task<> nothing() {
    co_return;
}

// Both screens over real folders and databases, the practice system a fake on 127.0.0.1: one transcript
// with its audio ("t.json", "t.mp3", a caller not in the patient table) and one document with a proposed
// diagnosis. The dialogs are the program's own (QtDialogService).
class PhoneDocsWorld : public test::FhirFakeTest {
public:
    // The cases of the table below reach into the world they run in.
    using FhirFakeTest::fake;
    using FhirFakeTest::patient;

protected:
    // The base comes first, since the fake server and the paths used below belong to it. Replies
    // set with setDefault answer any number of requests and can be replaced later by a test.
    void SetUp() override {
        FhirFakeTest::SetUp();
        settings.accessToken = QStringLiteral("tok");
        settings.practitionerId = QStringLiteral("prac-1");
        settings.organizationId = QStringLiteral("org-1");
        // An empty bundle: no patient is found at the practice system until a test sets another
        // reply.
        fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient"),
                        FakeReply::json(200, Json{{"resourceType", "Bundle"}, {"entry", Json::array()}}));
        fake.setDefault("POST", FakePracticeSystem::fhirPath("Encounter"),
                        FakeReply::created("Encounter/ctx-1"));
        fake.setDefault("POST", FakePracticeSystem::fhirPath("Observation"), FakeReply::created({}));
        fake.setDefault("POST", FakePracticeSystem::fhirPath("Condition"), FakeReply::created({}));
        fake.setDefault("POST", kRemovePath, FakeReply::json(200, Json::object(), "application/json"));

        core = std::make_unique<core::CoreSettingsController>(m_paths.paths(), secrets);
        platform::runSync(core->load());
        gdtFolder = QDir(m_paths.root()).filePath(QStringLiteral("gdt"));
        // Points the GDT export into the test's own root, where gdtFiles() counts what was
        // written.
        platform::runSync(core->update([this](core::CoreSettings& s) { s.gdt_import_dir = gdtFolder; }));
        patients = std::make_unique<core::PatientDbController>(m_paths.paths());
        platform::runSync(patients->init(QString()));
        core::UserDbOptions userOptions;
        // Two rounds keep password hashing cheap, as two users are added again for every test.
        userOptions.passwordIterations = 2;
        users = std::make_unique<core::UserDbController>(secrets, m_paths.paths(), userOptions);
        platform::runSync(users->init(QString()));
        users->setCurrentUser(
            platform::runSync(users->addUser(QStringLiteral("Anna"), QStringLiteral("pw"))));
        // The second user is the one the assign case hands the transcript to; Anna is signed in.
        platform::runSync(users->addUser(QStringLiteral("Ben"), QStringLiteral("pw")));

        out = QDir(m_paths.root()).filePath(QStringLiteral("share/out"));
        in = QDir(m_paths.root()).filePath(QStringLiteral("share/in"));
        // Written before openScreens() initializes the phone controller, which has to find these
        // folders in its settings.
        const Json phoneSettings = {{"input_audio_directory", in.toStdString()},
                                    {"output_text_directory", out.toStdString()},
                                    {"refresh_interval_seconds", 60},
                                    {"read_transcripts", Json::array()}};
        writeFile(m_paths.paths().appSupportFile(QStringLiteral("varodozed.settings.json")),
                  QByteArray::fromStdString(phoneSettings.dump()));
        // The "-" stands where a patient id would be, so the GDT export has to ask for one.
        // sourceFile names the audio that a deletion removes together with the transcript.
        const Json transcript = {{"patientId", "-"},
                                 {"patientLastName", "Meier"},
                                 {"patientFirstName", "Max"},
                                 {"patientBirthDate", "1960-01-02"},
                                 {"patientPhoneNumber", "0171 555"},
                                 {"text", "Bitte Rückruf"},
                                 {"sourceFile", "t.mp3"}};
        writeFile(transcriptFile(), QByteArray::fromStdString(transcript.dump()));
        writeFile(audioFile(), "ID3");

        // Has to be initialized before documentFile() is used, because that path is built from the
        // controller's arztFolder setting.
        docs = std::make_unique<documents::VexoDocsController>(m_paths.paths(),
                                                               std::make_shared<platform::FileWorker>());
        platform::runSync(docs->initialize());
        writeFile(documentFile(), "%PDF");
        // The proposed diagnosis lies beside the document under its full name plus ".json". Its
        // code I10.90 is what the review shows until another one is picked.
        writeFile(documentFile() + QStringLiteral(".json"),
                  R"({"diagnoses":[{"text":"Hypertonie","icd10":"I10.90"}]})");
    }
    // Takes things down in reverse order of use: the screens refer to the controllers, and the
    // phone controller was given raw pointers to the patient table and the core settings. A screen
    // already destroyed by a ParentGone run leaves a null QPointer, and deleting null does
    // nothing.
    void TearDown() override {
        delete phoneScreen.data();
        delete docsScreen.data();
        phone.reset();
        docs.reset();
        users.reset();
        patients.reset();
        core.reset();
        FhirFakeTest::TearDown();
    }

public:
    // Both screens, shown; the arrangements of a case come before.
    void openScreens() {
        // The document was written after initialize(), so the list has to be read again before the
        // screen shows it.
        platform::runSync(docs->refreshFiles());
        phone::VarodozedOptions options;
        options.files = std::make_shared<platform::FileWorker>();
        options.clock = clock;
        options.launcher = launcher;
        // Created here and not in SetUp(), so that it starts from the patients and files a case
        // has arranged.
        phone = std::make_unique<phone::VarodozedController>(m_paths.paths(), options);
        platform::runSync(phone->initialize(patients.get(), core.get()));
        // The context holds plain pointers and must be filled before either screen is constructed
        // with it.
        context.patientDb = patients.get();
        context.userDb = users.get();
        context.coreSettings = core.get();
        context.fhir = session.get();
        context.dialogs = &dialogs;
        // The screens have no parent, so TearDown() deletes them.
        phoneScreen = new phone::ui::VarodozedUI(*phone, context, launcher);
        phoneScreen->resize(1200, 700);
        phoneScreen->show();
        docsScreen = new documents::VexoDocsScreen(context, *docs);
        docsScreen->resize(1200, 700);
        docsScreen->show();
    }
    // The review of the document's diagnoses, opened by its row's button.
    documents::DokuDiagnosesDialog* openDiagnoses() {
        // Emits the table's own signal for row 0 in place of a click, which spares the cases the
        // geometry of the button. The organizer test at the end does click it.
        Q_EMIT docsScreen->findChild<core::ui::DocumentTableView*>(QStringLiteral("documentTable"))
            ->actionTriggered(0, QStringLiteral("diagnoses"));
        return test::openDialog<documents::DokuDiagnosesDialog>(QStringLiteral("dokuDiagnosesDialog"));
    }

    // From now on the practice system knows patient 4711: the typed number is found, and the context
    // opened for it checks out.
    void knowPatient4711() {
        // The typed number is put in the identifier as well as in the resource's id. The new
        // default replaces the empty bundle for every later Patient search.
        Json known = patient(QStringLiteral("4711"));
        known["identifier"] = Json::array({Json{{"system", "urn:pvs"}, {"value", "4711"}}});
        fake.setDefault(
            "GET", FakePracticeSystem::fhirPath("Patient"),
            FakeReply::json(200, Json{{"resourceType", "Bundle"}, {"entry", {{{"resource", known}}}}}));
    }

    QString transcriptFile() const { return QDir(out).filePath(QStringLiteral("t.json")); }
    QString audioFile() const { return QDir(in).filePath(QStringLiteral("t.mp3")); }
    // Follows the controller's current folder setting, so it is valid only while docs exists.
    QString documentFile() const { return QDir(docs->settings().arztFolder).filePath(kDocument); }
    QByteArray documentMeta() const { return readFile(documentFile() + QStringLiteral(".meta")); }
    // A folder that does not exist lists no files, so this is 0 before the first export.
    qsizetype gdtFiles() const { return QDir(gdtFolder).entryList(QDir::Files).size(); }
    // Counts since the fake started; a test with several rounds has to compare with an earlier
    // count.
    qsizetype requests(const char* method, const QString& path) const {
        return fake.requestsTo(method, path).size();
    }
    QStringList patientIds() const {
        QStringList ids;
        for (const core::Patient& p : patients->patients())
            ids << p.id;
        return ids;
    }
    // Empty once the screen is gone, so a ParentGone run compares unequal to a success message
    // instead of reaching into a destroyed widget.
    QString phoneMessage() const {
        return phoneScreen
                   ? phoneScreen->findChild<core::MessageBar*>(QStringLiteral("phoneMessageBar"))->text()
                   : QString();
    }

    test::MemorySecretStore secrets;
    core::ui::QtDialogService dialogs;
    std::shared_ptr<test::FakeUrlLauncher> launcher = std::make_shared<test::FakeUrlLauncher>();
    std::unique_ptr<core::CoreSettingsController> core;
    std::unique_ptr<core::PatientDbController> patients;
    std::unique_ptr<core::UserDbController> users;
    std::unique_ptr<phone::VarodozedController> phone;
    std::unique_ptr<documents::VexoDocsController> docs;
    core::AppContext context;
    // QPointer, because a ParentGone run can destroy a screen in the middle of a test;
    // phoneMessage() and TearDown() rely on it turning null.
    QPointer<phone::ui::VarodozedUI> phoneScreen;
    QPointer<documents::VexoDocsScreen> docsScreen;
    QString out;
    QString in;
    QString gdtFolder;
};

// How the user answers.
enum class Reply { Accept, Reject, Escape, Enter, ParentGone };

// One dialog a screen waits for: how its step starts, what is typed before the answer, its buttons, and
// the effect the caller must produce after a yes and after anything else.
struct DialogCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    const char* id;                               // the dialog's object name, its id at the dialog service
    std::function<void(PhoneDocsWorld&)> arrange; // before the screens open
    // A QCoro task runs at once up to its first wait, so the dialog is on its way when this
    // returns. The caller has to keep the task until the step has ended.
    std::function<QCoro::Task<>(PhoneDocsWorld&)> start;
    std::function<void(PhoneDocsWorld&)> lead; // the steps before the dialog, once it started
    // Runs before every kind of answer, also the refusing ones, so these prove that typed input is
    // thrown away.
    std::function<void(PhoneDocsWorld&, QDialog&)> fill;
    // An empty string means the dialog has no accept button and a click on its first result row is
    // the yes.
    const char* acceptButton;
    const char* rejectButton;
    // Read in two places: runs() leaves out the Enter run when there is no value, and the test
    // takes the value as the expected outcome of Enter.
    std::optional<bool> enterAccepts; // none: Enter is not part of this dialog's answers
    std::function<void(PhoneDocsWorld&, bool accepted)> after; // leaves what stays open after the answer
    // Called after the step has finished and the dialog is destroyed, so it sees the final state.
    std::function<void(PhoneDocsWorld&, bool accepted)> effect;
};

// Sets the text in one go, which emits textChanged but not textEdited. A missing field fails the
// test but leaves only this helper.
void typeInto(QDialog& dialog, const char* field, const QString& text) {
    auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(field));
    ASSERT_TRUE(edit) << field;
    edit->setText(text);
}

// The table is built before any fixture exists, so its functions receive the running world as an
// argument and must not capture one.
QList<DialogCase> dialogCases() {
    using W = PhoneDocsWorld;
    // The resolve dialog's manual entry: a number the practice system knows.
    const auto knownNumber = [](W& w, QDialog& d) {
        // The search finds nobody until this point, so the step has no patient and has to ask. The
        // number must be known before the accept button is pressed, which is why both happen in
        // the fill step.
        typeInto(d, "resolveNumberField", QStringLiteral("4711"));
        w.knowPatient4711();
    };
    // The entries are positional, in the order of DialogCase's fields. An empty {} for arrange,
    // lead, fill or after is skipped by the test; start and effect are called unchecked and must
    // be given.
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
             // Transcript and audio share one fate: both gone after a yes, both still there after
             // anything else.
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
             // Checked in memory and on disk, since an assignment that is only shown would be lost
             // at the next start.
             EXPECT_EQ(w.phone->transcript(QStringLiteral("t.json"))->assignedUser,
                       accepted ? QStringLiteral("Ben") : QString());
             EXPECT_EQ(readFile(w.transcriptFile()).contains(R"("assignedUser":"Ben")"), accepted);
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
             // The search text has no space after the colon, so it relies on the file being
             // written as compact JSON.
             EXPECT_EQ(readFile(w.transcriptFile()).contains(R"("patientId":"4711")"), accepted);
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
             EXPECT_EQ(w.gdtFiles(), accepted ? 1 : 0);
         }},
        {"PhoneNumberUpdate",
         "phoneUpdateDialog",
         {},
         [](W& w) {
             // The update reads the patient and then writes it back, so one reply for each is
             // queued. After a refusal the queued PUT reply stays unused.
             Json resource = W::patient(QStringLiteral("p-1"));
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
             // The PUT count shows whether anything was sent; the message must appear only when it
             // was.
             EXPECT_EQ(w.requests("PUT", FakePracticeSystem::fhirPath("Patient/p-1")), accepted ? 1 : 0);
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
             // Exact lists: one patient after a yes and an empty table otherwise, so a half-saved
             // entry would fail.
             EXPECT_EQ(w.patientIds(), accepted ? QStringList{QStringLiteral("4711")} : QStringList());
             EXPECT_EQ(readFile(w.transcriptFile()).contains(R"("patientId":"4711")"), accepted);
         }},
        {"PhoneAddPatientMerge",
         "mergePatientDialog",
         [](W& w) {
             // The caller, stored under another number: the number typed in the dialog is a conflict.
             platform::runSync(w.patients->savePatient({QStringLiteral("100"), QStringLiteral("Max"),
                                                        QStringLiteral("Meier"), QStringLiteral("1960-01-02"),
                                                        QStringLiteral("0171 555"), QString()}));
         },
         [](W& w) { return w.phoneScreen->actions().addPatient(QStringLiteral("t.json")); },
         [](W&) {
             // The merge question comes from inside another dialog. The caller is stored as
             // patient 100, so saving the same person as 4711 is the conflict that opens it.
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
                 // The step still waits for the add dialog, so without this press it would never
                 // become ready and the test would time out.
                 EXPECT_TRUE(test::press(adding, QStringLiteral("cancelButton")));
             }
         },
         [](W& w, bool accepted) {
             // One patient either way: a merge must not leave 100 and 4711 side by side, and a
             // refusal keeps the one stored before.
             EXPECT_EQ(w.patientIds().size(), 1);
             EXPECT_EQ(w.phoneMessage() == "Konflikt gelöst und Patient gespeichert.", accepted);
         }},
        {"PhoneResolvePatient",
         "patientResolveDialog",
         {},
         [](W& w) { return w.phoneScreen->actions().exportToFhir(QStringLiteral("t.json")); },
         {},
         knownNumber,
         "resolveManualButton",
         "resolveCancelButton",
         std::nullopt,
         {},
         [](W& w, bool accepted) {
             // The Observation is the export itself, so a refused patient choice must send none.
             EXPECT_EQ(w.requests("POST", FakePracticeSystem::fhirPath("Observation")), accepted ? 1 : 0);
         }},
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
             // The file on disk and the controller's list have to agree: 0 entries after a yes, 1
             // otherwise.
             EXPECT_EQ(QFile::exists(w.documentFile()), !accepted);
             EXPECT_EQ(w.docs->files().size(), size_t(accepted ? 0 : 1));
         }},
        {"DocsAssignPartialMatch",
         "confirmDialog",
         [](W& w) {
             // Same names as in the document's file name but born 05.06.1971 instead of
             // 01.02.1980, so the match is only partial and needs a confirmation.
             platform::runSync(w.patients->savePatient({QStringLiteral("43"),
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
             // The stored patient's id 43 reaches the .meta only after a yes; without that file
             // the text read is empty and the check is false as well.
             EXPECT_EQ(w.documentMeta().contains(R"("patientId":"43")"), accepted);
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
             // The id is kept in the .meta beside the document, so the check reads that file and
             // not the table.
             EXPECT_EQ(w.documentMeta().contains(R"("patientId":"4711")"), accepted);
         }},
        {"DocsGdtId",
         "gdtIdDialog",
         {},
         [](W& w) {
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
             // As on the phone side, the new patient must be in the table and the id must be noted
             // at the item it came from, here in the .meta.
             EXPECT_EQ(w.patientIds(), accepted ? QStringList{QStringLiteral("4711")} : QStringList());
             EXPECT_EQ(w.documentMeta().contains(R"("patientId":"4711")"), accepted);
         }},
        {"DocsIcdSearch",
         "icdSearchDialog",
         {},
         [](W& w) {
             documents::DokuDiagnosesDialog* review = w.openDiagnoses();
             // ASSERT_TRUE returns without a value and cannot be used in a function that returns a
             // task. A failed open is recorded here and nothing() lets the test run on to its own
             // dialog check.
             EXPECT_TRUE(review);
             return review ? review->pickCode(0) : nothing();
         },
         {},
         [](W&, QDialog& d) {
             auto* search = d.findChild<QLineEdit*>(QStringLiteral("icdSearchField"));
             auto* rows = d.findChild<QListWidget*>(QStringLiteral("icdResults"));
             // Typing has to wait until the search field is shown, as keys sent earlier would not
             // count as a user's input.
             ASSERT_TRUE(test::waitUntil([search]() { return search->isVisible(); }));
             QTest::keyClicks(search, QStringLiteral("I10.00"));
             // Narrowing to a single row matters for the accept run, which clicks the first row
             // without looking at its code.
             ASSERT_TRUE(test::waitUntil([rows]() { return rows->count() == 1; }));
         },
         "",
         "icdCancelButton",
         std::nullopt,
         {},
         [](W&, bool accepted) {
             // Gone only with its parent.
             if (QDialog* review = test::shownDialog(QStringLiteral("dokuDiagnosesDialog"))) {
                 // The picked code replaces the proposed one in the field; any other answer leaves
                 // I10.90 in place.
                 EXPECT_EQ(review->findChild<QLineEdit*>(QStringLiteral("icdField1"))->text(),
                           accepted ? QStringLiteral("I10.00") : QStringLiteral("I10.90"));
             }
         }},
        {"DocsDiagnosesResolvePatient",
         "patientResolveDialog",
         {},
         [](W& w) {
             documents::DokuDiagnosesDialog* review = w.openDiagnoses();
             EXPECT_TRUE(review);
             return review ? review->importToT2med() : nothing();
         },
         {},
         knownNumber,
         "resolveManualButton",
         "resolveCancelButton",
         std::nullopt,
         {},
         [](W& w, bool accepted) {
             // The document has one proposed diagnosis, so an accepted import posts one Condition.
             EXPECT_EQ(w.requests("POST", FakePracticeSystem::fhirPath("Condition")), accepted ? 1 : 0);
         }},
    };
}

// Holds a copy of the case, so a parameter does not depend on the table it was made from.
struct Run {
    DialogCase dialog;
    Reply reply;
};

// Crosses every case with every answer. The test on enterAccepts asks whether it has a value, not
// whether it is true: PhoneDelete with false still gets an Enter run and so five runs, while
// PhoneAssign with none gets four.
std::vector<Run> runs() {
    std::vector<Run> all;
    for (const DialogCase& c : dialogCases())
        for (Reply reply : {Reply::Accept, Reply::Reject, Reply::Escape, Reply::Enter, Reply::ParentGone})
            if (reply != Reply::Enter || c.enterAccepts)
                all.push_back({c, reply});
    return all;
}

// Gives names such as PhoneDelete_Accept. The strings are indexed by the enum's value, so they
// must stay in the order of Reply.
std::string runName(const ::testing::TestParamInfo<Run>& info) {
    static const char* const replies[] = {"Accept", "Reject", "Escape", "Enter", "ParentGone"};
    return std::string(info.param.dialog.name) + "_" + replies[int(info.param.reply)];
}

// GoogleTest finds this by argument lookup and prints the name; without it a failure would show
// the struct's raw bytes. The index 0 is a filler that runName() does not read.
void PrintTo(const Run& run, std::ostream* os) {
    *os << runName(::testing::TestParamInfo<Run>(run, 0));
}

class RealDialogTest : public PhoneDocsWorld, public ::testing::WithParamInterface<Run> {};

// Plays one case with one answer. The order is fixed: arrangements before the screens, the lead
// steps once the task is running, the filling before the answer, and the effect only when the task
// is over.
TEST_P(RealDialogTest, AnswerHasItsEffect) {
    const DialogCase& c = GetParam().dialog;
    const Reply reply = GetParam().reply;
    if (c.arrange)
        c.arrange(*this);
    openScreens();
    // Held and not awaited, since the test itself has to give the answer the task is waiting for.
    QCoro::Task<> step = c.start(*this);
    if (c.lead)
        c.lead(*this);
    // QPointer, so that the end of the dialog can be observed further down without touching freed
    // memory.
    QPointer<QDialog> dialog = test::openDialog(QString::fromLatin1(c.id));
    ASSERT_TRUE(dialog) << c.id;
    // Enter must never set off a destructive button.
    for (const QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isDefault()) {
            EXPECT_NE(button->property("role").toString(), "destructive") << button->text().toStdString();
        }
    if (c.fill)
        c.fill(*this, *dialog);
    // Stays false for Reject, Escape and ParentGone, which must all have the same effect: none.
    bool accepted = false;
    switch (reply) {
    case Reply::Accept:
        accepted = true;
        // Tests for the empty string, not for a null pointer.
        if (*c.acceptButton) {
            ASSERT_TRUE(test::press(dialog, QString::fromUtf8(c.acceptButton))) << c.acceptButton;
        } else {
            // The catalog's rows are its answers: the first one.
            auto* rows = dialog->findChild<QListWidget*>(QStringLiteral("icdResults"));
            ASSERT_TRUE(rows && rows->count() > 0);
            // Item views take mouse events on their viewport, and visualItemRect() is in the
            // viewport's coordinates.
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                              rows->visualItemRect(rows->item(0)).center());
        }
        break;
    case Reply::Reject:
        ASSERT_TRUE(test::press(dialog, QString::fromUtf8(c.rejectButton))) << c.rejectButton;
        break;
    case Reply::Escape:
        test::pressKey(dialog, Qt::Key_Escape);
        break;
    case Reply::Enter:
        // There is a value here, because runs() makes no Enter run without one.
        accepted = *c.enterAccepts;
        test::pressKey(dialog, Qt::Key_Return);
        break;
    case Reply::ParentGone:
        // A Qt parent destroys its children, so the dialog goes away unanswered. The parent may be
        // a screen or another dialog, and whatever holds a pointer to it has to cope.
        delete dialog->parentWidget();
        break;
    }
    if (c.after)
        c.after(*this, accepted);
    // The waiting step ends whatever the answer, also when the dialog's parent went away.
    ASSERT_TRUE(test::waitUntil([&step]() { return step.isReady(); }));
    // The dialog must be destroyed and not merely hidden, or each question would leave a widget
    // behind.
    ASSERT_TRUE(test::waitUntil([&dialog]() { return dialog.isNull(); }));
    c.effect(*this, accepted);
}

INSTANTIATE_TEST_SUITE_P(PhoneAndDocs, RealDialogTest, ::testing::ValuesIn(runs()), runName);

// The review of proposed diagnoses: Enter imports whichever helper button has the focus; it never
// deselects the diagnoses nor discards them.
TEST_F(PhoneDocsWorld, DiagnosesReviewEnterImportsFromAnyButton) {
    // With a patient found by the search, the import goes straight through and no resolve dialog
    // gets in between.
    fake.setDefault(
        "GET", FakePracticeSystem::fhirPath("Patient"),
        FakeReply::json(200, Json{{"resourceType", "Bundle"}, {"entry", {{{"resource", patient("p-1")}}}}}));
    openScreens();
    // The same review is opened three times, which works only because an import leaves the .json
    // with the proposals in place; the last line of the loop checks that.
    for (const char* focused : {"toggleAllButton", "discardButton", "allAcuteButton"}) {
        SCOPED_TRACE(focused);
        documents::DokuDiagnosesDialog* review = openDiagnoses();
        ASSERT_TRUE(review);
        auto* import = review->findChild<QPushButton*>(QStringLiteral("importButton"));
        EXPECT_TRUE(import->isDefault());
        // The label offers to deselect, which shows that the diagnosis is selected and there is
        // something to import.
        EXPECT_EQ(review->findChild<QPushButton*>(QStringLiteral("toggleAllButton"))->text(),
                  "Alle abwählen");
        // Taken anew in each round, because the fake's count keeps growing: 0 to 1, then 1 to 2,
        // then 2 to 3.
        const qsizetype before = requests("POST", FakePracticeSystem::fhirPath("Condition"));
        QPointer<documents::DokuDiagnosesDialog> open(review);
        auto* button = review->findChild<QPushButton*>(QString::fromLatin1(focused));
        // In a QDialog a focused button with autoDefault takes Enter for itself. The test gives
        // each helper button the focus to show that Enter still reaches the import button.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([&open]() { return open.isNull(); }));
        EXPECT_EQ(requests("POST", FakePracticeSystem::fhirPath("Condition")), before + 1);
        EXPECT_TRUE(QFile::exists(documentFile() + QStringLiteral(".json")));
    }
}

// Road test of the phone screen: a transcript selected in the list, deleted with its audio through
// "Nachricht löschen" and the real confirmation.
TEST_F(PhoneDocsWorld, PhoneScreenDeletesTheSelectedTranscript) {
    openScreens();
    const test::TranscriptListDriver list(phoneScreen);
    ASSERT_TRUE(list.row(QStringLiteral("t.json")));
    EXPECT_TRUE(list.clickRow(QStringLiteral("t.json")));
    // The delete button acts on the selection, so the click on the row must have set it before
    // going on.
    ASSERT_EQ(phone->selected()->id, "t.json");
    // The click has to return while the confirmation is open; a dialog that blocked here would
    // leave nobody to answer it.
    QTest::mouseClick(phoneScreen->findChild<QPushButton*>(QStringLiteral("deleteButton")), Qt::LeftButton);
    QDialog* confirm = test::openDialog(QStringLiteral("confirmDialog"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->windowTitle(), "Nachricht löschen");
    // The name in the question is put together from the transcript's patientLastName and
    // patientFirstName, as "Meier, Max".
    EXPECT_EQ(qobject_cast<QMessageBox*>(confirm)->text(),
              "Soll das Transkript und die Audio-Datei für 'Meier, Max' wirklich gelöscht werden?");
    EXPECT_TRUE(test::press(confirm, QStringLiteral("Löschen")));
    // Only the list is waited for. The files are then checked at once, so they must already be
    // gone when the transcript leaves the list.
    EXPECT_TRUE(test::waitUntil([this]() { return phone->transcripts().isEmpty(); }));
    EXPECT_FALSE(QFile::exists(transcriptFile()));
    EXPECT_FALSE(QFile::exists(audioFile()));
    EXPECT_TRUE(phoneScreen->findChild<QLabel*>(QStringLiteral("emptyListLabel"))->isVisible());
}

// Road test of the organizer: the diagnosis' ICD code picked in the catalog search, and the patient id
// changed by a click on the row's id, written to the document's .meta.
TEST_F(PhoneDocsWorld, OrganizerPicksAnIcdCodeAndChangesThePatientId) {
    openScreens();
    auto* table = docsScreen->findChild<QTableView*>(QStringLiteral("documentTable"));
    // The row's diagnoses button, among the file buttons right-aligned in the name cell (some named in
    // words, so not all of them square).
    auto* buttons = qobject_cast<core::ui::RowActionsDelegate*>(
        table->itemDelegateForColumn(documents::DokuListModel::FileName));
    ASSERT_TRUE(buttons);
    const QList<core::ui::RowActionsDelegate::Action> actions = buttons->actionsFor(0);
    const auto diagnoses = std::find_if(actions.cbegin(), actions.cend(),
                                        [](const auto& action) { return action.id == "diagnoses"; });
    // Stops before the iterator is used, as the end of the list has no button to click.
    ASSERT_NE(diagnoses, actions.cend());
    const QRect nameCell =
        table->visualRect(docsScreen->model().index(0, documents::DokuListModel::FileName));
    // The rectangles come in the order of the actions, so the distance from the first action is
    // the index of the button's rectangle.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      buttons->buttonRects(nameCell, actions)[diagnoses - actions.cbegin()].center());
    auto* review = test::openDialog<documents::DokuDiagnosesDialog>(QStringLiteral("dokuDiagnosesDialog"));
    ASSERT_TRUE(review);
    // The number at the end of the button's name belongs to the row of the diagnosis; its result
    // is expected in icdField1.
    QTest::mouseClick(review->findChild<QPushButton*>(QStringLiteral("icdSearchButton1")), Qt::LeftButton);
    QDialog* catalog = test::openDialog(QStringLiteral("icdSearchDialog"));
    ASSERT_TRUE(catalog);
    auto* search = catalog->findChild<QLineEdit*>(QStringLiteral("icdSearchField"));
    auto* rows = catalog->findChild<QListWidget*>(QStringLiteral("icdResults"));
    ASSERT_TRUE(test::waitUntil([search]() { return search->isVisible(); }));
    QTest::keyClicks(search, QStringLiteral("I10.00"));
    // Checks the code as well as the count, since a half-typed search could also be down to one
    // row with a different code.
    ASSERT_TRUE(test::waitUntil(
        [rows]() { return rows->count() == 1 && rows->item(0)->data(Qt::UserRole).toString() == "I10.00"; }));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(0)).center());
    auto* icd = review->findChild<QLineEdit*>(QStringLiteral("icdField1"));
    // The code arrives through the task waiting on the catalog, so it may reach the field a moment
    // after the click.
    EXPECT_TRUE(test::waitUntil([icd]() { return icd->text() == "I10.00"; }));
    // Closes the review, so that the table behind it can take the next click.
    EXPECT_TRUE(test::press(review, QStringLiteral("cancelButton")));

    // The cell is looked up only now, so the position fits the table as it is laid out after the
    // review.
    const QRect idCell = table->visualRect(docsScreen->model().index(0, documents::DokuListModel::PatientId));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, idCell.center());
    QDialog* edit = test::openDialog(QStringLiteral("dokuEditIdDialog"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->windowTitle(), "Patienten-ID ändern");
    edit->findChild<QLineEdit*>(QStringLiteral("idField"))->setText(QStringLiteral("4711"));
    EXPECT_TRUE(test::press(edit, QStringLiteral("Speichern")));
    // Saving runs on after the dialog's button was pressed, so the .meta is read repeatedly until
    // the id appears.
    EXPECT_TRUE(test::waitUntil([this]() { return documentMeta().contains(R"("patientId":"4711")"); }));
}

} // namespace
} // namespace vexo
