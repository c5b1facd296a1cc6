/*
 * Runs a table of scenarios against several kinds of answer and checks that the waiting action
 * ends and leaves the right effect. A scenario names a dialog and its buttons and supplies
 * functions that start the action, fill the dialog and check the outcome. The test body starts the
 * action, finds the dialog, checks its default button, answers it, waits until action and dialog
 * are gone, and then runs the check. The fixture holds the controllers and fakes these functions
 * share, and the fields in which they leave results. Windows must be deleted before the
 * controllers they use.
 */
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <functional>
#include <optional>
#include <tuple>

#include "core/core_settings_controller.h"
#include "core/data/sync_service.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/protected_settings.h"
#include "core/ui/documents/document_action_context.h"
#include "core/ui/fhir/fhir_patient_sync_dialog.h"
#include "core/ui/patients/add_patient_dialog.h"
#include "core/ui/patients/patient_manager_dialog.h"
#include "core/ui/settings/global_settings_dialog.h"
#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/settings/storage_settings_section.h"
#include "core/ui/shell/app_shell.h"
#include "core/ui/users/user_management_dialog.h"
#include "support/accessible_names.h"
#include "support/fhir_test_support.h"
#include "support/fits_screen.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/text_step.h"

// Every dialog the core awaits, opened for real through the code that awaits it and answered with its
// own buttons, its Escape key, or by its window going away underneath it.
using namespace vexo;
using core::Patient;
using test::runSync;
using test::typeInto;
namespace data = core::data;

namespace {

using test::Answer;

// Declared ahead because Scenario's functions take the fixture, while the fixture is parameterised
// with Scenario.
class RealDialogsTest;

// One row of the table. The strings are plain pointers and must be literals that live as long as
// the program.
struct Scenario {
    const char* name;
    // Used twice: as the id that the fake dialog service lets through, and as the object name
    // under which the open dialog is found.
    const char* dialogId;
    const char* acceptButton; // object name or visible text
    const char* rejectButton;
    // Found by object name or visible text, like the two buttons above.
    const char* defaultButton; // the one Enter presses
    // Starts the action that opens the dialog; the task ends with the action.
    std::function<QCoro::Task<>(RealDialogsTest&)> start;
    // What the user types before accepting; may be empty.
    std::function<void(QDialog&)> fill;
    // The effect the action must have left, once it ended.
    std::function<void(RealDialogsTest&, Answer)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the bytes of the struct.
void PrintTo(const Scenario& scenario, std::ostream* os) {
    *os << scenario.name;
}

// The members are public because the scenarios are free functions and lambdas outside the class.
// The using lines open inherited members to them in the same way.
class RealDialogsTest : public test::FhirFakeTest,
                        public ::testing::WithParamInterface<std::tuple<Scenario, Answer>> {
public:
    using FhirFakeTest::clock;
    using FhirFakeTest::fake;
    using FhirFakeTest::logger;
    using FhirFakeTest::m_logDatabase;
    using FhirFakeTest::m_paths;
    using FhirFakeTest::preferences;
    using FhirFakeTest::session;
    void SetUp() override {
        FhirFakeTest::SetUp();
        // The dialogs speak German whatever locale the program was started with.
        QLocale::setDefault(QLocale::c());
        settings.accessToken = QStringLiteral("tok");
        coreSettings = std::make_unique<core::CoreSettingsController>(
            m_paths.paths(), secrets, std::make_shared<platform::FileWorker>(), logger(core::kSystemModule));
        runSync(coreSettings->load());
        patients = std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        runSync(patients->init(QString()));
        core::UserDbOptions options;
        // A low count keeps the password work small, as the fixture is set up anew for every case
        // and several scenarios add users.
        options.passwordIterations = 2;
        users = std::make_unique<core::UserDbController>(secrets, preferences, m_paths.paths(),
                                                         std::make_shared<platform::SystemClock>(),
                                                         logger(core::kSystemModule), options);
        runSync(users->init(QString()));
        // Must be stored before the protected settings are loaded from the same store. The
        // AdminPassword scenario types this password.
        secrets.entries.insert(core::ProtectedSettings::kAdminPasswordKey, QStringLiteral("geheim"));
        runSync(protectedSettings.loadProtectedSettings(secrets));
        // The context holds plain pointers to the fixture's members, so nothing built on it may
        // outlive them.
        context.coreSettings = coreSettings.get();
        context.patientDb = patients.get();
        context.userDb = users.get();
        context.protectedSettings = &protectedSettings;
        context.dialogs = &dialogs;
        context.urls = &urls;
        // The confirmation is let through in every case, because the Reconciliation scenario meets
        // it inside its own dialog. Folder and file choices are not listed, so the fake answers
        // them.
        dialogs.real << QStringLiteral("confirmDialog")
                     << QString::fromLatin1(std::get<0>(GetParam()).dialogId);
    }
    // Takes things down in order of dependence: windows first, then the sync service, then the
    // controllers in reverse order of creation.
    void TearDown() override {
        // A window that a case has already deleted is a null QPointer here, and deleting null does
        // nothing.
        for (const QPointer<QWidget>& window : std::as_const(windows))
            delete window.data();
        // Lets work queued by the deleted windows run while the controllers still exist.
        QCoreApplication::processEvents();
        sync.reset();
        users.reset();
        patients.reset();
        coreSettings.reset();
        // The default locale is process-wide and must not leak into later tests.
        QLocale::setDefault(m_locale);
        FhirFakeTest::TearDown();
    }

    // A window of the test, shown on the reception screen; the test deletes it at the end unless the
    // case already did. The dialogs opened over it open on that screen.
    template <typename W> W* own(W* window) {
        windows << window;
        test::moveToReceptionScreen(*window);
        return window;
    }
    // Sorted as text, so a check does not depend on the order in which the controller keeps its
    // patients.
    QStringList storedIds() const {
        QStringList ids;
        for (const Patient& p : patients->patients())
            ids << p.id;
        ids.sort();
        return ids;
    }
    // Not sorted: the checks expect the names in the controller's order.
    QStringList userNames() const {
        QStringList names;
        for (const core::AppUser& u : users->users())
            names << u.username;
        return names;
    }
    // Each call makes a new window for the sync service's questions. It is the one that goes away
    // in the round where the parent disappears.
    data::SyncContext syncContext() {
        data::SyncContext c{logger(core::kSystemModule),
                            std::make_shared<data::PathProbe>(data::PathProbe::isReachable)};
        c.settings = coreSettings.get();
        c.preferences = &preferences;
        c.dialogs = &dialogs;
        c.screen = own(new QWidget);
        return c;
    }

    // Initialised with the fixture, and so before SetUp changes the default.
    const QLocale m_locale; // the default before the test
    test::MemorySecretStore secrets;
    std::unique_ptr<core::CoreSettingsController> coreSettings;
    std::unique_ptr<core::PatientDbController> patients;
    std::unique_ptr<core::UserDbController> users;
    core::ProtectedSettings protectedSettings;
    test::FakeDialogService dialogs;
    test::FakeUrlLauncher urls;
    core::AppContext context{logger(core::kSystemModule)};
    // Filled only by the two mapping scenarios. As a member it outlives the coroutine that starts
    // it and ends in TearDown.
    std::optional<core::data::SyncService> sync;
    QList<QPointer<QWidget>> windows;
    QPointer<QWidget> screen; // the window a case looks at afterwards
    // What the awaited action answered.
    std::optional<Patient> added;
    std::optional<fhir::FhirLookupPatient> resolved;
    std::optional<QString> typedId;
    // The path that the mapping and database scenarios prepare and expect to find in the settings
    // after acceptance.
    QString importedSetting;
};

// An already finished task, for scenarios whose action starts with a click and leaves nothing to
// await. Their end says nothing about the effect, so the test waits for the dialog and the check
// may have to poll.
QCoro::Task<> done() {
    co_return;
}

// Clicks a check box or radio button on its mark: its middle may lie beyond its text.
void clickMark(QAbstractButton* button) {
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// Both users are stored before the question opens. Bert is the one to be deleted, and Anna shows
// that nobody else goes with him.
QCoro::Task<> deleteUser(RealDialogsTest& t) {
    runSync(t.users->addUser("Anna", "a"));
    const core::AppUser bert = runSync(t.users->addUser("Bert", "b"));
    auto* management = t.own(new core::ui::users::UserManagementDialog(*t.users, t.dialogs, nullptr,
                                                                       t.logger(core::kUsersModule)));
    QCoro::Task<> deleting = management->deleteUser(bert);
    co_await std::move(deleting);
}

QCoro::Task<> deletePatient(RealDialogsTest& t) {
    const Patient anna{"1", "Anna", "Muster", "1970-01-01", "", ""};
    runSync(t.patients->savePatient(anna));
    auto* manager = t.own(
        new core::ui::patients::PatientManagerDialog(t.context, std::make_shared<test::FakeUrlLauncher>()));
    QCoro::Task<> deleting = manager->confirmDelete(anna);
    co_await std::move(deleting);
}

QCoro::Task<> clearLogs(RealDialogsTest& t) {
    t.m_logDatabase->log("VexoMail", "Postfach abgerufen");
    runSync(t.m_logDatabase->flush());
    auto* viewer =
        t.own(new core::ui::settings::LogViewerDialog(t.m_logDatabase.get(), QStringLiteral("VexoMail"),
                                                      t.dialogs, nullptr, t.logger(core::kSystemModule)));
    // Waits for the viewer's first load before pressing. EXPECT is used because an ASSERT cannot
    // leave a function that returns a task.
    EXPECT_TRUE(test::waitUntil([viewer]() { return !viewer->isLoading(); }));
    EXPECT_TRUE(test::press(viewer, "clearButton"));
    return done();
}

QCoro::Task<> switchLocalStorage(RealDialogsTest& t) {
    auto* settings = t.own(new core::ui::settings::GlobalSettingsDialog(t.context, t.urls));
    // Remembered so that the check can read the switch, or see that the window is gone.
    t.screen = settings;
    auto* box = settings->findChild<QCheckBox*>("localStorageSwitch");
    EXPECT_EQ(box->text(), "Lokale Patientendaten-Speicherung aktivieren");
    clickMark(box);
    return done();
}

QCoro::Task<> startReconciliation(RealDialogsTest& t) {
    auto* dialog = t.own(new core::ui::fhir::FhirPatientSyncDialog(
        *t.session, *t.patients, QStringLiteral("praxis"), t.dialogs, t.clock, nullptr,
        t.logger(core::kPatientSyncModule)));
    t.screen = dialog;
    co_await dialog->startRun();
}

// The imported path is a network path of another machine. The user picks the local folder that
// stands for the share, and the rest is joined to it: "\\srv\Praxis\GDT" with ".../praxis" chosen
// becomes ".../praxis/GDT".
QCoro::Task<> mapFolder(RealDialogsTest& t) {
    const QString share = t.m_paths.root() + "/praxis";
    t.importedSetting = share + "/GDT";
    QDir().mkpath(t.importedSetting);
    // Answers the folder chooser that follows once the real confirmation is accepted.
    t.dialogs.folders = {share};
    t.sync.emplace(t.syncContext());
    const data::SyncService::Json doc = {{"core", {{"gdtImportDir", "\\\\srv\\Praxis\\GDT"}}}};
    QCoro::Task<bool> applying = t.sync->applySyncData(doc);
    co_await std::move(applying);
}

// Unlike a folder, a file is not joined from parts: the chosen "echt.db" replaces the whole
// imported path, although the names differ.
QCoro::Task<> mapFile(RealDialogsTest& t) {
    t.importedSetting = t.m_paths.root() + "/echt.db";
    // Opening for writing creates the empty file. The temporary QFile closes it at the end of the
    // statement.
    QFile(t.importedSetting).open(QIODevice::WriteOnly);
    t.dialogs.files = {t.importedSetting};
    t.sync.emplace(t.syncContext());
    const data::SyncService::Json doc = {{"databases", {{"patients", "\\\\srv\\Praxis\\db\\patients.db"}}}};
    QCoro::Task<bool> applying = t.sync->applySyncData(doc);
    co_await std::move(applying);
}

QCoro::Task<> chooseDatabase(RealDialogsTest& t) {
    t.importedSetting = t.m_paths.root() + "/dbs";
    QDir().mkpath(t.importedSetting);
    t.dialogs.folders = {t.importedSetting};
    auto* settings = t.own(new core::ui::settings::GlobalSettingsDialog(t.context, t.urls));
    // Index 0 is the patient database, which is the setting the check reads.
    co_await settings->findChild<core::ui::settings::StorageSettingsSection*>()->editLocation(0);
}

QCoro::Task<> unlockAdmin(RealDialogsTest& t) {
    auto* settings = t.own(new core::ui::settings::GlobalSettingsDialog(t.context, t.urls));
    t.screen = settings;
    co_await settings->setAdminUnlocked(true);
}

QCoro::Task<> importWithoutIds(RealDialogsTest& t) {
    const QString csv = t.m_paths.root() + "/import.csv";
    QFile file(csv);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The first line names the separator. The row with "-" as its ID counts as having none and
    // brings up the question, while the row with 5 needs no help.
    file.write("sep=;\nID;Nachname;Vorname\n-;Ohne;Nummer\n5;Mit;Nummer\n");
    // Closed so that the rows are on disk before the import reads the file.
    file.close();
    t.dialogs.files = {csv};
    auto* manager = t.own(
        new core::ui::patients::PatientManagerDialog(t.context, std::make_shared<test::FakeUrlLauncher>()));
    co_await manager->importCsv();
}

// The stored patient and the new entry share name and birth date but differ in number, 100 against
// 200, which leads to the merge question. Mind the order of the values: the stored patient begins
// with the number, while the new entry has it third.
QCoro::Task<> mergeOnAdd(RealDialogsTest& t) {
    runSync(t.patients->savePatient({"100", "Anna", "Muster", "1970-01-01", "", ""}));
    auto* add = t.own(new core::ui::patients::AddPatientDialog(
        *t.patients, &t.dialogs, {"1970-01-01", "Anna", "200", "Muster", "0171"}, {}, nullptr,
        t.logger(core::kPatientsModule)));
    co_await add->save();
}

QCoro::Task<> addPatient(RealDialogsTest& t) {
    QWidget* window = t.own(new QWidget);
    QCoro::Task<std::optional<Patient>> adding = core::ui::patients::showAddPatientDialog(
        window, &t.dialogs, *t.patients, {"1970-01-01", "Anna", "42", "Muster", "0171"}, {},
        t.logger(core::kPatientsModule));
    t.added = co_await std::move(adding);
}

QCoro::Task<> resolvePatient(RealDialogsTest& t) {
    const core::ui::documents::DocumentActionContext actions =
        core::ui::documents::DocumentActionContext::forScreen(t.own(new QWidget), &t.dialogs, t.session.get(),
                                                              t.patients.get(),
                                                              t.logger(core::kPatientsModule));
    core::ui::fhir::PatientResolveRequest request;
    // The second candidate has no birth date and is the one the accepting round picks.
    request.candidates = {{"r1", "11", "Muster", "Anna", "1980-05-01"}, {"r2", "12", "Muster", "Anne", ""}};
    request.title = QStringLiteral("Mehrere Treffer: Bitte wählen");
    QCoro::Task<std::optional<fhir::FhirLookupPatient>> resolving = actions.resolvePatient(request);
    t.resolved = co_await std::move(resolving);
}

QCoro::Task<> askGdtId(RealDialogsTest& t) {
    // No session is passed: asking for the number works without one.
    const core::ui::documents::DocumentActionContext actions =
        core::ui::documents::DocumentActionContext::forScreen(
            t.own(new QWidget), &t.dialogs, nullptr, t.patients.get(), t.logger(core::kPatientsModule));
    QCoro::Task<std::optional<QString>> asking =
        actions.askPatientId(QStringLiteral("brief.pdf"), QStringLiteral("Muster, Anna"));
    t.typedId = co_await std::move(asking);
}

// Reaches the dialog through the function that shows it, over a plain window. In
// startReconciliation the dialog is itself the test's window.
QCoro::Task<> openReconciliation(RealDialogsTest& t) {
    QWidget* window = t.own(new QWidget);
    QCoro::Task<> showing =
        core::ui::fhir::showFhirPatientSyncDialog(window, *t.session, *t.patients, QStringLiteral("praxis"),
                                                  t.dialogs, t.clock, t.logger(core::kPatientSyncModule));
    co_await std::move(showing);
}

QCoro::Task<> pickStartDate(RealDialogsTest& t) {
    // A fixed day, set before the dialog is built. With it, the check expects 01.07.2025 in the
    // start field when no date was picked.
    t.clock->set(QDateTime(QDate(2026, 5, 15), QTime(9, 0)));
    auto* dialog = t.own(new core::ui::fhir::FhirPatientSyncDialog(
        *t.session, *t.patients, QStringLiteral("praxis"), t.dialogs, t.clock, nullptr,
        t.logger(core::kPatientSyncModule)));
    t.screen = dialog;
    EXPECT_TRUE(test::press(dialog, "syncStartPick"));
    return done();
}

QCoro::Task<> switchUser(RealDialogsTest& t) {
    const core::AppUser anna = runSync(t.users->addUser("Anna", "a"));
    const core::AppUser ben = runSync(t.users->addUser("Ben", "geheim"));
    // Anna is signed in before the shell is built, so a refused password must leave her as the
    // current user.
    t.users->setCurrentUser(anna);
    auto* shell = t.own(new core::ui::shell::AppShell(t.context));
    QCoro::Task<> switching = shell->switchToUser(ben);
    co_await std::move(switching);
}

// The table is built on the first call and kept. Deleting and clearing questions have the
// cancelling button as default, while the other confirmations have the accepting one.
const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> table{
        {"UserDelete",
         "confirmDialog",
         "Löschen",
         "Abbrechen",
         "confirmCancelButton",
         deleteUser,
         {},
         [](RealDialogsTest& t, Answer a) {
             const QStringList left = a == Answer::Accept ? QStringList{"Anna"} : QStringList{"Anna", "Bert"};
             EXPECT_EQ(t.userNames(), left);
         }},
        {"PatientDelete",
         "confirmDialog",
         "Löschen",
         "Abbrechen",
         "confirmCancelButton",
         deletePatient,
         {},
         [](RealDialogsTest& t, Answer a) {
             // The deletion is polled, as it may become visible only after the action has ended. A
             // refusal has nothing to wait for and is checked at once.
             if (a == Answer::Accept)
                 EXPECT_TRUE(test::waitUntil([&t]() { return t.storedIds().isEmpty(); }));
             else
                 EXPECT_EQ(t.storedIds(), QStringList{"1"});
         }},
        {"LogsClear",
         "confirmDialog",
         "Leeren",
         "Abbrechen",
         "confirmCancelButton",
         clearLogs,
         {},
         [](RealDialogsTest& t, Answer a) {
             const auto count = [&t]() {
                 return runSync(t.m_logDatabase->getLogs("VexoMail")).size();
             };
             // clearLogs returns a finished task, so the clearing may still be under way here and
             // the count is polled.
             if (a == Answer::Accept)
                 EXPECT_TRUE(test::waitUntil([&count]() { return count() == 0; }));
             else
                 EXPECT_EQ(count(), 1);
         }},
        {"LocalStorage",
         "confirmDialog",
         "Bestätigen",
         "Abbrechen",
         "confirmAcceptButton",
         switchLocalStorage,
         {},
         [](RealDialogsTest& t, Answer a) {
             const bool on = a == Answer::Accept;
             EXPECT_TRUE(test::waitUntil([&t, on]() { return t.coreSettings->values().pg_enabled == on; }));
             // The dialog's parent was the settings window itself, so there is no switch left to
             // look at.
             if (a == Answer::ParentGone) {
                 EXPECT_FALSE(t.screen) << "the settings went with their window";
                 return;
             }
             ASSERT_TRUE(t.screen);
             // The click had already moved the switch, so a refusal must also set it back.
             EXPECT_EQ(t.screen->findChild<QCheckBox*>("localStorageSwitch")->isChecked(), on);
         }},
        {"SyncNow",
         "confirmDialog",
         "Jetzt synchronisieren",
         "Abbrechen",
         "confirmAcceptButton",
         startReconciliation,
         {},
         [](RealDialogsTest& t, Answer a) {
             // The fake server sees a request only after the confirmation: refusing or losing the
             // window must send nothing.
             EXPECT_EQ(!t.fake.requests.isEmpty(), a == Answer::Accept);
             if (a == Answer::ParentGone) {
                 EXPECT_FALSE(t.screen) << "the reconciliation went with its window";
                 return;
             }
             ASSERT_TRUE(t.screen);
             EXPECT_EQ(static_cast<core::ui::fhir::FhirPatientSyncDialog*>(t.screen.data())->run().hasRun(),
                       a == Answer::Accept);
         }},
        {"MapFolder",
         "confirmDialog",
         "Ordner wählen",
         "Überspringen",
         "confirmAcceptButton",
         mapFolder,
         {},
         [](RealDialogsTest& t, Answer a) {
             EXPECT_EQ(t.coreSettings->values().gdt_import_dir == t.importedSetting, a == Answer::Accept);
             // The folder chooser follows only an accepted question, so any other answer leaves no
             // request.
             EXPECT_EQ(t.dialogs.folderRequests.size(), a == Answer::Accept ? 1 : 0);
         }},
        {"MapFile",
         "confirmDialog",
         "Datei wählen",
         "Überspringen",
         "confirmAcceptButton",
         mapFile,
         {},
         [](RealDialogsTest& t, Answer a) {
             EXPECT_EQ(t.coreSettings->values().patient_db_path == t.importedSetting, a == Answer::Accept);
             EXPECT_EQ(t.dialogs.fileRequests.size(), a == Answer::Accept ? 1 : 0);
         }},
        {"DatabaseChoice",
         "databaseChoiceDialog",
         "Ordner",
         "Abbrechen",
         "folderButton",
         chooseDatabase,
         {},
         [](RealDialogsTest& t, Answer a) {
             // An empty path means that no location was set.
             EXPECT_EQ(t.coreSettings->values().patient_db_path,
                       a == Answer::Accept ? t.importedSetting : QString());
         }},
        {"AdminPassword", "adminPasswordDialog", "OK", "Abbrechen", "okButton", unlockAdmin,
         [](QDialog& d) { typeInto(d, "adminPasswordField", "geheim"); },
         [](RealDialogsTest& t, Answer a) {
             if (a == Answer::ParentGone) {
                 EXPECT_FALSE(t.screen) << "the settings went with their window";
                 return;
             }
             ASSERT_TRUE(t.screen);
             auto* settings = static_cast<core::ui::settings::GlobalSettingsDialog*>(t.screen.data());
             EXPECT_EQ(settings->isAdminUnlocked(), a == Answer::Accept);
             // The switch is compared as well as the state, so it cannot stay on after a refused
             // password.
             EXPECT_EQ(settings->findChild<QCheckBox*>("adminSwitch")->isChecked(), a == Answer::Accept);
         }},
        {"MissingId", "missingIdDialog", "IDs speichern & Fortsetzen", "Alle überspringen", "saveIdsButton",
         importWithoutIds, [](QDialog& d) { typeInto(d, "idInput0", "77"); },
         [](RealDialogsTest& t, Answer a) {
             // Accepting adds the typed 77 to the 5 from the file. Skipping or Escape still
             // imports the 5, but losing the window imports nothing, not even the complete row.
             const QStringList expected = a == Answer::Accept       ? QStringList{"5", "77"}
                                          : a == Answer::ParentGone ? QStringList{}
                                                                    : QStringList{"5"};
             EXPECT_EQ(t.storedIds(), expected);
         }},
        {"Merge", "mergePatientDialog", "Ausgewählte Daten übernehmen", "Abbrechen", "takeButton", mergeOnAdd,
         [](QDialog& d) { clickMark(d.findChild<QRadioButton*>("new_0_id")); },
         [](RealDialogsTest& t, Answer a) {
             // The fill step picks the new number, so 200 replaces 100 and one patient remains.
             // Refusing keeps the old record and adds no second one.
             EXPECT_EQ(t.storedIds(), a == Answer::Accept ? QStringList{"200"} : QStringList{"100"});
         }},
        {"AddPatient",
         "addPatientDialog",
         "Speichern",
         "Abbrechen",
         "saveButton",
         addPatient,
         {},
         [](RealDialogsTest& t, Answer a) {
             const bool saved = a == Answer::Accept;
             // The stored patient and the value handed back to the caller must agree: both are
             // there or neither is.
             EXPECT_EQ(t.storedIds(), saved ? QStringList{"42"} : QStringList{});
             EXPECT_EQ(t.added.has_value(), saved);
         }},
        {"Resolve",
         "patientResolveDialog",
         "resolveCandidate1",
         "Abbrechen",
         "resolveSearchButton",
         resolvePatient,
         {},
         [](RealDialogsTest& t, Answer a) {
             // The accepting button ends in 1 and the candidates count from 0, so it stands for
             // "r2", the second one.
             EXPECT_EQ(t.resolved ? t.resolved->id : QString(), a == Answer::Accept ? "r2" : "");
         }},
        {"GdtId", "gdtIdDialog", "Exportieren", "Abbrechen", "gdtIdExportButton", askGdtId,
         [](QDialog& d) { typeInto(d, "gdtIdField", " 4711 "); },
         [](RealDialogsTest& t, Answer a) {
             // The field was filled with " 4711 ", so the surrounding spaces must be trimmed.
             EXPECT_EQ(t.typedId, a == Answer::Accept ? std::optional<QString>("4711") : std::nullopt);
         }},
        // Accepted: a run started with its button and confirmed, then closed; else closed unrun.
        {"Reconciliation", "fhirPatientSyncDialog", "Schließen", "Schließen", "syncStartButton",
         openReconciliation,
         [](QDialog& d) {
             // Accepting and rejecting press the same closing button. This step, run only when
             // accepting, is what makes the rounds differ.
             auto& reconciliation = static_cast<core::ui::fhir::FhirPatientSyncDialog&>(d);
             ASSERT_TRUE(test::press(&d, "syncStartButton"));
             QDialog* confirm = test::openDialog("confirmDialog");
             ASSERT_TRUE(confirm) << "starting asks first";
             ASSERT_TRUE(test::press(confirm, "confirmAcceptButton"));
             // Waits for a run that has started and ended, so that the dialog is not closed in the
             // middle of it.
             ASSERT_TRUE(test::waitUntil([&]() {
                 return reconciliation.run().hasRun() && !reconciliation.run().isRunning();
             })) << "the started run ended";
         },
         [](RealDialogsTest& t, Answer a) {
             EXPECT_EQ(t.fake.requests.isEmpty(), a != Answer::Accept);
         }},
        {"DatePicker", "syncDatePicker", "OK", "Abbrechen", "OK", pickStartDate,
         [](QDialog& d) {
             auto* calendar = d.findChild<QCalendarWidget*>();
             // German month and day names whatever locale the program was started with.
             EXPECT_EQ(calendar->locale().language(), QLocale::German);
             // Choosing a day in January turns the calendar's page, and the month button then
             // shows the name in the language to be checked.
             calendar->setSelectedDate(QDate(2026, 1, 2));
             auto* month = calendar->findChild<QToolButton*>("qt_calendar_monthbutton");
             ASSERT_TRUE(month);
             EXPECT_EQ(month->text(), "Januar");
         },
         [](RealDialogsTest& t, Answer a) {
             if (a == Answer::ParentGone) {
                 EXPECT_FALSE(t.screen) << "the reconciliation went with its window";
                 return;
             }
             ASSERT_TRUE(t.screen);
             const QString start = t.screen->findChild<QLineEdit*>("syncStartField")->text();
             // 2 January shows that the day comes before the month, as the two numbers differ.
             EXPECT_EQ(start, a == Answer::Accept ? "02.01.2026" : "01.07.2025");
         }},
        {"PasswordPrompt", "passwordPromptDialog", "OK", "Abbrechen", "passwordPromptOk", switchUser,
         [](QDialog& d) {
             EXPECT_EQ(d.findChild<QLineEdit*>("passwordPromptField")->accessibleName(), "Passwort");
             typeInto(d, "passwordPromptField", "geheim");
         },
         [](RealDialogsTest& t, Answer a) {
             // Only the right password changes the current user: a dismissed prompt leaves Anna
             // signed in.
             EXPECT_EQ(t.users->currentUser()->username, a == Answer::Accept ? "Ben" : "Anna");
         }},
    };
    return table;
}

TEST_P(RealDialogsTest, AnsweredThroughItsOwnButtons) {
    const auto& [scenario, answer] = GetParam();
    // Each dialog is also built once at the largest text step: the rejecting round runs with it.
    std::optional<test::TextStep> largestText;
    // Set before the action starts, because the dialog is built with the text size in force at
    // that moment. It ends with the test's scope.
    if (answer == Answer::Reject)
        largestText.emplace();
    bool finished = false;
    // The lambda captures nothing and takes what it needs as parameters. Captures live in the
    // lambda object and not in the coroutine's frame, so they could be gone when it resumes.
    auto follow = [](RealDialogsTest& t, const Scenario& s, bool& ended) -> QCoro::Task<> {
        co_await s.start(t);
        ended = true;
    };
    // A QCoro task runs at once up to its first real wait, so the action is under way before the
    // dialog is looked up.
    QCoro::Task<> action = follow(*this, scenario, finished);
    QPointer<QDialog> dialog = test::openDialog(QString::fromLatin1(scenario.dialogId));
    ASSERT_TRUE(dialog) << scenario.dialogId;

    // Enter presses a harmless button, and the intended one.
    QPushButton* byEnter = nullptr;
    // Goes through all buttons instead of stopping at the first default one, so that a second
    // default is noticed.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isDefault()) {
            EXPECT_FALSE(byEnter) << "two default buttons";
            byEnter = button;
        }
    ASSERT_TRUE(byEnter);
    EXPECT_EQ(byEnter, test::dialogButton(dialog, QString::fromUtf8(scenario.defaultButton)))
        << byEnter->objectName().toStdString() << " " << byEnter->text().toStdString();
    test::expectNoDestructiveDefault(*dialog);
    // Named for a screen reader and whole on a small screen, at either text size.
    if (answer == Answer::Accept || answer == Answer::Reject) {
        test::expectEveryControlNamed(*dialog);
        test::expectFitsItsScreen(*dialog);
    }

    // Only accepting fills the dialog. The function is tested first because calling an empty
    // std::function throws.
    if (answer == Answer::Accept && scenario.fill)
        scenario.fill(*dialog);
    // The last argument serves the round without a window: it climbs from the dialog's parent to
    // its top-level window and deletes that, and the dialog with it. Each dialog in the table
    // therefore needs a parent.
    ASSERT_TRUE(test::replyTo(dialog, answer, QString::fromUtf8(scenario.acceptButton),
                              QString::fromUtf8(scenario.rejectButton),
                              [&dialog]() { delete dialog->parentWidget()->window(); }))
        << (answer == Answer::Accept ? scenario.acceptButton : scenario.rejectButton);
    // The two ends may come in either order. Where the start function returned a finished task,
    // `finished` is already true and the dialog's deletion is what is waited for.
    EXPECT_TRUE(test::waitUntil([&]() { return finished && !dialog; }));
    scenario.check(*this, answer);
}

// Builds the test's name from the scenario and the answer, for example "UserDeleteAccept". The
// names must be unique and contain only letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<std::tuple<Scenario, Answer>>& info) {
    // Indexed by the number of the enum value, so the order must follow Answer. "Enter" keeps its
    // place although the suite below does not use it, because "ParentGone" would move up without
    // it.
    static const char* const answers[] = {"Accept", "Reject", "Escape", "Enter", "ParentGone"};
    return std::string(std::get<0>(info.param).name) + answers[int(std::get<1>(info.param))];
}

// Combines 17 scenarios with four answers into 68 tests. Enter is not among the answers: the test
// body checks which button it would press instead.
INSTANTIATE_TEST_SUITE_P(Table, RealDialogsTest,
                         ::testing::Combine(::testing::ValuesIn(scenarios()),
                                            ::testing::Values(Answer::Accept, Answer::Reject, Answer::Escape,
                                                              Answer::ParentGone)),
                         caseName);

} // namespace
