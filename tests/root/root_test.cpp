/*
 * Starts the program's whole window inside the test with its modules on a temporary folder, and
 * checks what it shows, logs and writes from loading to closing. RootTest::env() gathers fakes and
 * wrapped module factories, and start() builds the root from them and waits until the loading
 * screen is gone. Settings files, parked links, held wake-ups, the mount table and the scripted
 * form run are taken up during the start, so a test sets them before it calls start(). Much of the
 * work runs on worker threads or through the event loop, which is why many checks wait for a state
 * instead of reading it once.
 */
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoro/QCoroSignal>

#include "core/app_module.h"
#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/fhir/fhir_session.h"
#include "core/module_services.h"
#include "core/protected_settings.h"
#include "core/request_handler.h"
#include "core/ui/shell/app_shell.h"
#include "core/ui/users/login_gate.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_module.h"
#include "modules/forms/ui/screen_run_context.h"
#include "modules/forms/vexoforms_controller.h"
#include "modules/forms/vexoforms_module.h"
#include "modules/mail/vexo_mail_controller.h"
#include "modules/phone/varodozed_controller.h"
#include "platform/async.h"
#include "platform/one_shot.h"
#include "platform/preferences.h"
#include "root/vexooffice_root.h"
#include "startup/startup_state.h"
#include "support/db_test_support.h"
#include "support/hanging_share_layer.h"
#include "support/mount_tables.h"
#include "support/real_dialogs.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"
#include "support/test_modules.h"

using namespace vexo;
using root::VexoofficeRoot;
using test::runSync;

namespace {

// An organizer whose start fails, used to show that one broken module does not stop the others.
class FailingDocs : public documents::VexoDocsController {
public:
    using VexoDocsController::VexoDocsController;
    QCoro::Task<> initialize() override {
        // The unreachable co_return makes this function a coroutine. Without it the exception
        // would leave the call itself instead of being kept in the task and thrown where the task
        // is awaited.
        throw std::runtime_error("Ordner weg");
        co_return;
    }
};

// Reading fails while writing and removing succeed without keeping anything, so a start breaks at
// the point where it needs a secret.
class ThrowingStore final : public core::SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override {
        throw std::runtime_error("Schlüsselbund gesperrt");
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
};

// A keychain waiting for the desktop's prompt: nothing answers until the test says so.
class LateStore final : public core::SecretStore {
public:
    // Public so that a test can fill it before the start and look into it while the store is still
    // waiting, without going through read().
    QMap<QString, QString> entries;

    void answer() { m_answer.fire(); }

    // The key is passed by value because the coroutine suspends before using it; a reference could
    // dangle by the time the answer comes.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await waitForAnswer();
        if (entries.contains(key))
            co_return entries.value(key);
        // A missing key gives no value, which callers can tell from a stored empty text.
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        co_await waitForAnswer();
        entries.insert(key, value);
    }
    QCoro::Task<> remove(QString key) override {
        co_await waitForAnswer();
        entries.remove(key);
    }

private:
    // Calls made before the answer suspend here until answer() fires the signal. The first one to
    // resume sets m_answered, so later calls go straight through and do not wait for a signal that
    // has already fired.
    QCoro::Task<> waitForAnswer() {
        if (!m_answered) {
            co_await qCoro(&m_answer, &platform::OneShot::fired);
            m_answered = true;
        }
    }

    platform::OneShot m_answer;
    bool m_answered = false;
};

// Holds everything the root borrows, so one test can start the program, close it and start it
// again as the same workstation with the same preferences, secrets and folders.
class RootTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_prefs = std::make_unique<platform::SettingsFilePreferences>(m_paths.root() + "/prefs.ini");
        // Made here because writeCoreSettings() opens a file in this folder before the program has
        // run, and QFile does not create folders.
        QDir().mkpath(m_paths.paths().appSupport);
        // No port is given, so the system picks a free one, which holdWakeUp() asks for.
        ASSERT_TRUE(m_wakeUps.listen(QHostAddress::LocalHost));
    }
    void TearDown() override {
        // The root goes first because it was handed plain pointers to the preferences, the log
        // database, the secret store and other fixture objects.
        m_root.reset();
        LoggedTest::TearDown();
    }
    root::RootEnvironment env(core::SecretStore* secrets = nullptr) {
        root::RootEnvironment e;
        e.paths = m_paths.paths();
        e.preferences = m_prefs.get();
        e.clock = m_clock;
        e.mounts = m_mounts;
        e.logDatabase = m_logDatabase.get();
        e.processRunner = &m_processes;
        e.urls = &m_urls;
        e.startup = &m_startup;
        e.window = &m_window;
        e.secrets = secrets ? secrets : &m_secrets;
        // Quitting is counted instead of carried out, since ending the application would end the
        // test run with it.
        e.quit = [this]() {
            ++m_quits;
        };
        // The real modules in their real order, each counted; forms without the tablet port of a real
        // installation, and an organizer that fails to start.
        for (root::ModuleFactory factory : root::standardModules()) {
            // Copied before factory.create is replaced below; the wrapper still needs the original
            // for the modules it does not treat specially.
            auto real = factory.create;
            factory.create = [this, real, name = factory.name](const core::ModuleServices& services) {
                // Records the order of creation, which differs from the order in which the root
                // later lists the modules.
                created << name;
                // Overwritten by each module in turn, so after the start it holds the worker given
                // to the last one.
                m_moduleFiles = services.files.get();
                if (name == "Vexoforms") {
                    // Kept so that tests can reach the forms controller directly. m_formRun is
                    // read here, during the start, so setting it afterwards has no effect on this
                    // controller.
                    m_forms = test::formsWithoutTabletServer(services, m_formRun);
                    // The casts give the branches one common return type, which a lambda without a
                    // declared return type needs.
                    return static_cast<core::AppModule*>(forms::VexoformsModule::create(services, m_forms));
                }
                if (name == "VexoDocs")
                    return static_cast<core::AppModule*>(documents::VexoDocsModule::create(
                        services, new FailingDocs(m_paths.paths(), services.files, services.clock,
                                                  services.mounts, services.log, *services.urls,
                                                  *services.processRunner, services.owner)));
                return real(services);
            };
            e.modules.append(factory);
        }
        return e;
    }
    VexoofficeRoot& start(core::SecretStore* secrets = nullptr) {
        return start(secrets, logger(core::kMainModule));
    }
    // Takes the log as well, so that a test can pass a recording one and see what is written
    // through it.
    VexoofficeRoot& start(core::SecretStore* secrets, const core::Logger& log) {
        m_root = std::make_unique<VexoofficeRoot>(env(secrets), log);
        m_root->resize(1200, 800);
        // The window is really shown because isVisible() on a label inside it is true only while
        // the window itself is visible.
        m_root->show();
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // timeout the root comes back still loading, so tests check face() themselves.
        EXPECT_TRUE(
            test::waitUntil([this]() { return m_root->face() != VexoofficeRoot::Face::Loading; }, 15000));
        return *m_root;
    }
    // A start with only the organizer, whose doctor's folder lies on a share that stops answering
    // before the start; the loading screen looks for it after a short wait.
    std::shared_ptr<test::HangingShareLayer> startWithHungOrganizerShare() {
        m_organizerShare = m_paths.paths().documents + "/Vexooffice/VexoDocs/Arzt";
        auto layer = std::make_shared<test::HangingShareLayer>(m_organizerShare);
        // Hung before the root exists, so that the first look into the folder already blocks.
        layer->hang();
        root::RootEnvironment e = env();
        // Replaces the wrapped factories by the plain VexoDocs one: the organizer must be the real
        // controller, because FailingDocs would throw without touching the share.
        e.modules.clear();
        for (const root::ModuleFactory& factory : root::standardModules()) {
            if (factory.name == "VexoDocs")
                e.modules.append(factory);
        }
        e.fileLayer = layer;
        // Shortens the time before the loading screen names the folder, so the test need not sit
        // through a longer wait.
        e.unansweredFolderMs = 50;
        m_root = std::make_unique<VexoofficeRoot>(std::move(e), logger(core::kMainModule));
        m_root->resize(1200, 800);
        // Returns without waiting for another face, since the start cannot end while the share
        // hangs; the caller decides when to let it answer.
        m_root->show();
        return layer;
    }
    // A second process's GDT wake-up, handed to the start-up state as the single-instance server does.
    void holdWakeUp(QTcpSocket& client) {
        client.connectToHost(QHostAddress::LocalHost, m_wakeUps.serverPort());
        ASSERT_TRUE(test::waitUntil([this]() { return m_wakeUps.hasPendingConnections(); }));
        // The start-up state gets the server's end of the connection; the test keeps the client's
        // end and reads the answer there, as the second process would.
        m_startup.acceptGdtRequest(m_wakeUps.nextPendingConnection());
    }
    // Replaces the whole file, so a test passes all its settings in one call, and before start(),
    // which reads them.
    void writeCoreSettings(const QByteArray& content) {
        QFile f(m_paths.paths().appSupportFile("core.settings.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    std::shared_ptr<const platform::Clock> m_clock = std::make_shared<platform::SystemClock>();
    const platform::FileWorker* m_moduleFiles = nullptr; // the worker the modules were handed
    std::shared_ptr<const gdt::MountTable> m_mounts;     // the system's when empty
    test::MemorySecretStore m_secrets;
    test::FakeProcessRunner m_processes;
    test::FakeUrlLauncher m_urls;
    test::FakeWindowManager m_window;
    startup::StartupState m_startup{logger(core::kMainModule)};
    std::unique_ptr<platform::SettingsFilePreferences> m_prefs;
    QTcpServer m_wakeUps;
    std::unique_ptr<VexoofficeRoot> m_root;
    // Not owned: null until the start has created the forms module, and not to be used once m_root
    // is gone.
    forms::VexoformsController* m_forms = nullptr;
    forms::FormJobs::Run m_formRun; // the forms module's form run when set before the start
    QStringList created;
    int m_quits = 0;
    QString m_organizerShare;
};

// Two failures in one start: unreadable settings fall back to the defaults, and the organizer's
// exception is logged under its module's name.
TEST_F(RootTest, InvalidCoreSettingsKeepDefaultsAndEveryControllerIsCreated) {
    writeCoreSettings("{ not json");
    VexoofficeRoot& root = start();
    EXPECT_EQ(root.face(), VexoofficeRoot::Face::Running);
    EXPECT_TRUE(root.isInitialized());
    // VexoMail comes after the failing VexoDocs and is still created.
    EXPECT_EQ(created, (QStringList{"Vexoforms", "Varodozed", "VexoDocs", "VexoMail"}));
    EXPECT_TRUE(root.context().coreSettings->values().show_vexoforms);
    EXPECT_TRUE(logLines("Main").contains("ERROR|VexoDocs init: Ordner weg"))
        << logLines("Main").join('\n').toStdString();
    QStringList titles;
    for (const core::AppModule* module : root.context().modules)
        titles << module->title();
    // The context lists the modules in another order than the one they were created in, and the
    // failed organizer stays among them.
    EXPECT_EQ(titles, (QStringList{"Varodozed", "VexoMail", "VexoDocs", "Vexoforms"}));
    EXPECT_TRUE(root.context().fhir);
    // No user exists in the fresh folder, so the gate offers the first-user set-up.
    EXPECT_EQ(root.loginGate()->face(), core::ui::users::LoginGate::Face::Setup);
    EXPECT_EQ(m_window.calls.last(), "title:Vexooffice");
}

// The screens and the practice-system session go by the program's clock; the session reads the files it
// sends on a worker of its own, so those reads never wait behind the modules' file work.
TEST_F(RootTest, ScreensAndThePracticeSystemSessionGetTheProgramsClock) {
    VexoofficeRoot& root = start();
    ASSERT_TRUE(root.isInitialized());
    // Compares the pointers: a second clock showing the same time would not do.
    EXPECT_EQ(root.context().clock, m_clock);
    ASSERT_TRUE(root.context().fhir);
    EXPECT_EQ(&root.context().fhir->clock(), m_clock.get());
    ASSERT_TRUE(m_moduleFiles);
    // Addresses are compared, so this fails if the session shares the modules' file worker.
    EXPECT_NE(&root.context().fhir->files(), m_moduleFiles);
}

// A workstation starts while the shared user file is damaged: the patient table still opens from the
// share, but nobody gets a first-user set-up on some empty table; once the file is whole again,
// "Erneut versuchen" brings the sign-in with the practice's users.
TEST_F(RootTest, DamagedSharedUserFileLetsNobodyInUntilItIsWholeAgain) {
    const QString shared = m_paths.root() + "/praxis";
    QByteArray whole;
    {
        core::UserDbOptions options;
        // Few rounds keep the password hashing fast; the hash only has to exist here.
        options.passwordIterations = 2;
        test::MemoryPreferences elsewherePreferences;
        // Plays another workstation that creates the practice's user file. Its scope ends before
        // the file is damaged, so no open connection still works on it.
        core::UserDbController elsewhere(m_secrets, elsewherePreferences, m_paths.paths(),
                                         std::make_shared<platform::SystemClock>(),
                                         logger(core::kSystemModule), options);
        ASSERT_TRUE(QDir().mkpath(shared));
        runSync(elsewhere.init(shared));
        runSync(elsewhere.addUser("Anna", "pw"));
    }
    QFile file(shared + "/vexooffice_users.db");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The first 64 bytes are saved before they are zeroed. They include the 16-byte mark at the
    // start of an SQLite file, without which it is no longer taken for a database.
    whole = file.read(64);
    // Reading moved the position to 64; without going back, the zeros would land behind the
    // header.
    file.seek(0);
    file.write(QByteArray(64, '\0'));
    file.close();
    // The pieces join to a JSON object with one entry, {"custom_db_path":"<shared>"}.
    writeCoreSettings(QByteArray(R"({"custom_db_path":")") + shared.toUtf8() + "\"}");
    VexoofficeRoot& root = start();
    ASSERT_EQ(root.face(), VexoofficeRoot::Face::Running);
    core::ui::users::LoginGate* gate = root.loginGate();
    ASSERT_TRUE(gate);
    // Unreachable and not Setup: offering the set-up would let anyone become the first user while
    // the real users cannot be read.
    EXPECT_EQ(gate->face(), core::ui::users::LoginGate::Face::Unreachable);
    EXPECT_FALSE(root.context().userDb->isOpen());
    EXPECT_TRUE(test::waitUntil([&]() {
        return root.context().patientDb->dbPath() == shared + "/vexooffice_patients.db";
    })) << "the patient table still comes from the share";
    EXPECT_TRUE(logLines("Main").join('\n').contains("ERROR|UserDb init: "));
    // No local user file may appear in place of the damaged shared one.
    EXPECT_FALSE(QFile::exists(m_paths.paths().appSupportFile("vexooffice_users.db")));

    // ReadWrite keeps the rest of the file, so writing the 64 saved bytes makes it whole;
    // WriteOnly alone would cut it to nothing first.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(whole);
    file.close();
    auto* retry = gate->findChild<QPushButton*>("retryUserDbButton");
    ASSERT_TRUE(retry);
    retry->click();
    ASSERT_TRUE(test::waitUntil([&]() { return gate->face() == core::ui::users::LoginGate::Face::SignIn; }));
    ASSERT_TRUE(gate->selectedUser());
    EXPECT_EQ(gate->selectedUser()->username, "Anna");
}

// A new practice: its shared folder is empty and this workstation has never signed in from it. The log
// and the patient table open their files there before the user table; the first-user set-up is offered
// all the same. Once the first user has signed in, a start that finds the user table deleted reports
// it and makes no new one.
TEST_F(RootTest, NewPracticeGetsTheSetUpAndALaterDeletedUserTableIsReported) {
    const QString shared = m_paths.root() + "/praxis";
    ASSERT_TRUE(QDir().mkpath(shared));
    writeCoreSettings(QByteArray(R"({"custom_db_path":")") + shared.toUtf8() + "\"}");
    {
        VexoofficeRoot& root = start();
        ASSERT_EQ(root.face(), VexoofficeRoot::Face::Running);
        core::ui::users::LoginGate& gate = *root.loginGate();
        ASSERT_EQ(gate.face(), core::ui::users::LoginGate::Face::Setup);
        EXPECT_EQ(root.context().userDb->dbPath(), shared + "/vexooffice_users.db");
        EXPECT_TRUE(QFile::exists(shared + "/vexooffice_logs.db")) << "the log opened there first";
        test::typeText(gate.findChild<QLineEdit*>("newUsernameField"), "Anna");
        test::typeText(gate.findChild<QLineEdit*>("newPasswordField"), "pw");
        test::typeText(gate.findChild<QLineEdit*>("confirmPasswordField"), "pw");
        gate.findChild<QPushButton*>("createUserButton")->click();
        ASSERT_TRUE(
            test::waitUntil([&gate]() { return gate.face() == core::ui::users::LoginGate::Face::Shell; }));
        ASSERT_TRUE(test::waitUntil(
            [&]() { return root.context().patientDb->dbPath() == shared + "/vexooffice_patients.db"; }));
    }
    // Ends the first run before its user file is deleted, so the second start has to find the file
    // missing on its own.
    m_root.reset();
    ASSERT_TRUE(QFile::remove(shared + "/vexooffice_users.db"));

    // The same preferences, secrets and folders are used again, so this is the workstation that
    // has already signed in here and not a new one.
    VexoofficeRoot& root = start();
    ASSERT_EQ(root.face(), VexoofficeRoot::Face::Running);
    core::ui::users::LoginGate& gate = *root.loginGate();
    EXPECT_EQ(gate.face(), core::ui::users::LoginGate::Face::Unreachable);
    auto* text = gate.findChild<QLabel*>("userDbUnreachableText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().endsWith(shared + "/vexooffice_users.db\nGrund: die Datei fehlt"))
        << text->text().toStdString();
    // Neither the share nor the local folder gets a new, empty user table, which would bring the
    // first-user set-up back.
    EXPECT_FALSE(QFile::exists(shared + "/vexooffice_users.db"));
    EXPECT_FALSE(QFile::exists(m_paths.paths().appSupportFile("vexooffice_users.db")));
}

// The configured shared folder is missing at start (a share that is not mounted beneath it): the user
// table reports it, and neither the log nor the patient table makes the folder or a table in it.
TEST_F(RootTest, MissingSharedFolderIsNotMadeAnewForTheTables) {
    // The path is put into the settings but not created, so even its parent folder is missing.
    const QString shared = m_paths.root() + "/mnt/praxis";
    writeCoreSettings(QByteArray(R"({"custom_db_path":")") + shared.toUtf8() + "\"}");
    VexoofficeRoot& root = start();
    ASSERT_EQ(root.face(), VexoofficeRoot::Face::Running);
    core::ui::users::LoginGate& gate = *root.loginGate();
    EXPECT_EQ(gate.face(), core::ui::users::LoginGate::Face::Unreachable);
    auto* text = gate.findChild<QLabel*>("userDbUnreachableText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().endsWith("Grund: der Ordner fehlt")) << text->text().toStdString();
    ASSERT_TRUE(test::waitUntil([&]() { return root.context().patientDb->isOpen(); }));
    // The patient table and the log move to the local folder when the shared one is missing. The
    // user table has no such way out: it stays closed and is not made locally, as the last check
    // shows.
    EXPECT_EQ(root.context().patientDb->dbPath(), m_paths.paths().appSupportFile("vexooffice_patients.db"));
    EXPECT_EQ(m_logDatabase->currentPath(), m_paths.paths().appSupportFile("vexooffice_logs.db"));
    for (const char* name : {"vexooffice_users.db", "vexooffice_patients.db", "vexooffice_logs.db"})
        EXPECT_FALSE(QFileInfo::exists(shared + "/" + name)) << name;
    EXPECT_FALSE(QFileInfo::exists(m_paths.paths().appSupportFile("vexooffice_users.db")));
}

// The loading screen does not just say "loading" while the start waits in a share that does not answer:
// it names the folder and waits on; once the share answers, the start ends as usual.
TEST_F(RootTest, TheLoadingScreenNamesTheFolderThatDoesNotAnswerAndTheStartGoesOnWhenItDoes) {
    const std::shared_ptr<test::HangingShareLayer> share = startWithHungOrganizerShare();
    auto* text = m_root->findChild<QLabel*>("loadingText");
    ASSERT_TRUE(text);
    const QString notice =
        "Der Ordner " + m_organizerShare + " antwortet nicht (Netzlaufwerk?). Vexooffice wartet weiter …";
    ASSERT_TRUE(test::waitUntil([&]() { return text->text() == notice; })) << text->text().toStdString();
    EXPECT_EQ(m_root->face(), VexoofficeRoot::Face::Loading);
    // The notice is logged once, however long the wait goes on.
    EXPECT_TRUE(
        logLines("Main").filter("Start: Der Ordner " + m_organizerShare + " antwortet nicht").size() == 1)
        << logLines("Main").join('\n').toStdString();

    share->answer();
    ASSERT_TRUE(test::waitUntil([this]() { return m_root->face() == VexoofficeRoot::Face::Running; }, 15000));
    EXPECT_TRUE(m_root->isInitialized());
    // The hung folder was not looked at from the UI thread, which would have frozen the window
    // that shows the notice.
    EXPECT_EQ(share->uiThreadCalls(), 0);
}

// Closing the program while its file worker waits in a share that does not answer: the end's wait for
// the workers returns within its limit, naming that worker, and the root goes without waiting for it.
TEST_F(RootTest, ClosingWhileTheFileWorkerWaitsInAHungShareDoesNotWaitForIt) {
    const std::shared_ptr<test::HangingShareLayer> share = startWithHungOrganizerShare();
    // Waits until the worker is really inside the hung call; before that finishAll() might find it
    // idle and the test would show nothing.
    ASSERT_TRUE(test::waitUntil([&share]() { return share->held() > 0; }));
    m_root->close();
    const QStringList waiting =
        platform::WorkerThread::finishAll(QDeadlineTimer(std::chrono::milliseconds(500)));
    EXPECT_TRUE(waiting.contains("Files")) << waiting.join(", ").toStdString();
    EXPECT_FALSE(waiting.contains("sqlite-logs")) << "the log is written to its end";
    m_root.reset(); // returns although the share still hangs
    // The call is still held after the root has gone, so destroying the root did not wait for it.
    EXPECT_GT(share->held(), 0);
    // Lets the held call return, so that its thread does not stay blocked after the test.
    share->answer();
}

TEST_F(RootTest, UnopenablePatientDatabaseDoesNotStopStartUp) {
    // Directories where the database files would go: neither the configured place nor the fallback opens.
    const QString blocked = m_paths.root() + "/blocked";
    // SQLite cannot open a directory as a database file, so this blocks both places whatever
    // rights the test runs with.
    QDir().mkpath(blocked + "/vexooffice_patients.db");
    QDir().mkpath(m_paths.paths().appSupportFile("vexooffice_patients.db"));
    writeCoreSettings(QByteArray(R"({"patient_db_path":")") + blocked.toUtf8() + "\"}");
    VexoofficeRoot& root = start();
    EXPECT_TRUE(logLines("Main").join('\n').contains("ERROR|PatientDb init: "));
    EXPECT_EQ(root.face(), VexoofficeRoot::Face::Running);
    EXPECT_FALSE(root.context().patientDb->isOpen());
    // Only the patient table was given another path, so the user table opens in its usual place.
    EXPECT_TRUE(root.context().userDb->isOpen());
    EXPECT_EQ(created, (QStringList{"Vexoforms", "Varodozed", "VexoDocs", "VexoMail"}));
}

// The core parts the root makes write through the root's log, each under its own name.
TEST_F(RootTest, TheCorePartsWriteThroughTheRootsLog) {
    // The recording log is separate from the fixture's own, which lets the test tell which of the
    // two the core parts write to.
    auto [log, recorded] = test::recordingLogger(QStringLiteral("Main"));
    const QString blocked = m_paths.root() + "/blocked";
    // A plain file where a folder is expected: "blocked/praxis" cannot be created beneath it, so
    // the patient table's configured path fails.
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The number 5 stands where a text is expected, which brings out the warning about a wrong
    // type.
    writeCoreSettings(QByteArray(R"({"patient_db_path":")") + blocked.toUtf8() +
                      R"(/praxis","log_db_path":5})");
    EXPECT_EQ(start(nullptr, log).face(), VexoofficeRoot::Face::Running);
    for (const char* line : {"WARN|core.settings.json: \"log_db_path\" hat einen falschen Typ",
                             "WARN|PatientDb: Netzwerkpfad '"}) {
        const QString text = QString::fromUtf8(line);
        // Each warning is found once in the log handed to the root, under "System" and not "Main",
        // and not at all in the fixture's log.
        EXPECT_EQ(recorded->lines(QStringLiteral("System")).filter(text).size(), 1) << line;
        EXPECT_TRUE(logLines(QStringLiteral("System")).filter(text).isEmpty()) << line;
    }
}

TEST_F(RootTest, SettingsFailureLogsInitErrorAndShowsTheErrorScreen) {
    ThrowingStore broken;
    VexoofficeRoot& root = start(&broken);
    EXPECT_EQ(root.face(), VexoofficeRoot::Face::Error);
    // The secrets are read before the modules are made, so the failure leaves none of them behind.
    EXPECT_TRUE(created.isEmpty());
    ASSERT_TRUE(root.initError());
    EXPECT_TRUE(root.initError()->startsWith("Fehler beim Laden der App: "));
    const QStringList lines = logLines("InitError");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith("ERROR|App initialization failed: ")) << lines.first().toStdString();
    EXPECT_EQ(m_window.calls.last(), "title:Vexooffice - Fehler");
    // The button goes through the quit function from env(), which counts the call.
    root.findChild<QPushButton*>("quitButton")->click();
    EXPECT_EQ(m_quits, 1);
}

TEST_F(RootTest, ParkedLinkReachesTheRealFormsControllerWithoutTheLinkBeingLogged) {
    // The same base address as in the link, where %3A stands for a colon and %2F for a slash.
    writeCoreSettings(R"({"fhir_base_url":"https://127.0.0.1:16596/aps/fhir/api/r4"})");
    const QString link = "vexooffice://fhir-context?kontextId=1&fhirBasisUrl="
                         "https%3A%2F%2F127.0.0.1%3A16596%2Faps%2Ffhir%2Fapi%2Fr4&oAuthToken=geheim123";
    // Parked before the start, like a link that launches the program; the start has to pick it up
    // once the forms controller exists.
    m_startup.parkFhirDeepLink(link);
    start();
    ASSERT_TRUE(m_forms);
    // The link has been taken out of the start-up state, so it cannot be handled a second time.
    EXPECT_FALSE(m_startup.pendingFhirDeepLink());
    EXPECT_EQ(m_startup.formsController(), static_cast<core::RequestHandler*>(&m_forms->requests()));
    // No practice system answers here: the failure shows on the forms screen until it is closed.
    ASSERT_TRUE(test::waitUntil(
        [this]() {
            return m_forms->requests().statusMessage().startsWith(
                "FHIR-Aufruf konnte nicht verarbeitet werden: ");
        },
        15000));
    // The failed request stays active without a session, which keeps the message on screen until
    // the user closes it.
    EXPECT_TRUE(m_forms->requests().isRequestActive());
    EXPECT_FALSE(m_forms->requests().fhirSession());
    // The token from the link must not reach the log, not even through the message about the
    // failure.
    EXPECT_FALSE(logLines().join('\n').contains("geheim123"));
}

TEST_F(RootTest, HeldGdtWakeUpBecomesTheFormsRequestAndClosingItAnswersDone) {
    QTcpSocket client;
    // The wake-up arrives before the forms module exists: held, then answered once it is ready.
    holdWakeUp(client);
    EXPECT_EQ(m_startup.heldGdtRequestCount(), 1);
    start();
    ASSERT_TRUE(m_forms);
    ASSERT_TRUE(test::waitUntil([this]() { return m_forms->requests().isRequestActive(); }));
    // The other process is still waiting: becoming the active request is not yet an answer.
    EXPECT_FALSE(client.canReadLine());
    // Closing without a result also ends the request, so the waiting process gets its "DONE" and
    // the connection is closed.
    runSync(m_forms->requests().closeTab());
    ASSERT_TRUE(test::waitUntil([&client]() { return client.canReadLine(); }));
    EXPECT_EQ(client.readLine().trimmed(), "DONE");
    EXPECT_TRUE(test::waitUntil([&client]() { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(m_startup.heldGdtRequestCount(), 0);
}

// The road of one GDT request through the running program: the held wake-up, the newest request
// file, a (scripted) form run, the answer file, then "DONE" to the waiting process.
TEST_F(RootTest, GdtRequestIsAnsweredWithTheFormResultThenDone) {
    // The names are those of the practice system: the program reads the request from its export
    // folder and writes the answer to its import folder.
    const QString gdtIn = m_paths.root() + "/gdt-in";
    const QString gdtOut = m_paths.root() + "/gdt-out";
    QDir().mkpath(gdtIn);
    QDir().mkpath(gdtOut);
    writeCoreSettings(
        QStringLiteral(R"({"gdt_import_dir":"%1","gdt_export_dir":"%2"})").arg(gdtIn, gdtOut).toUtf8());
    {
        QFile request(gdtOut + "/T2MDVI.GDT");
        ASSERT_TRUE(request.open(QIODevice::WriteOnly));
        // A GDT line is a three-digit length, a four-digit field number, the content and CR LF,
        // with the length counting all of it. In 014300012345 that is 3 + 4 + 5 + 2 = 14, for
        // field 3000 with the content 12345.
        request.write("01380006302\r\n014300012345\r\n0163101Muster\r\n");
    }
    const QString pdf = m_paths.root() + "/archiv/Anamnese.pdf";
    QStringList seenPatients;
    // Takes the place of a person filling in the form: it notes the patient it was given and
    // returns a finished result. It holds references to locals of this test, so it must not run
    // after the test body ends.
    m_formRun = [&](forms::run::FormRun::Job job) -> QCoro::Task<std::optional<forms::VexoformResult>> {
        seenPatients << job.patient.id + " " + job.patient.lastName;
        forms::VexoformResult result;
        result.key = job.formKey;
        result.pdfFile = pdf;
        result.recordText = QStringLiteral("Alles gut");
        co_return result;
    };
    QTcpSocket client;
    holdWakeUp(client);
    start();
    ASSERT_TRUE(m_forms);
    // The session exists once the request file has been read; processForm() needs it to know whom
    // to answer.
    ASSERT_TRUE(test::waitUntil([this]() { return m_forms->requests().gdtSession().has_value(); }));

    // The scripted run merely names the PDF, so the file is put there before the form is
    // processed.
    QDir().mkpath(m_paths.root() + "/archiv");
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
    }
    QWidget screen;
    screen.show();
    runSync(m_forms->requests().processForm(
        QStringLiteral("Anamnese"),
        std::make_shared<forms::ui::ScreenRunContext>(&screen, nullptr, *m_root->context().dialogs), false,
        std::nullopt));

    // The patient number comes from field 3000 and the name from field 3101 of the request file.
    EXPECT_EQ(seenPatients, QStringList{"12345 Muster"});
    const QStringList answers = QDir(gdtIn).entryList(QDir::Files);
    // One request gives one answer file, whose name the test does not depend on.
    ASSERT_EQ(answers.size(), 1);
    QFile answer(gdtIn + "/" + answers.first());
    ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
    const QByteArray bytes = answer.readAll();
    // The answer has type 6310 and repeats the patient number, by which it can be matched to the
    // request.
    EXPECT_TRUE(bytes.startsWith("01380006310\r\n014300012345\r\n")) << bytes.toStdString();
    // Field 6304 carries recordText; its length is 3 + 4 + 9 + 2 = 18.
    EXPECT_TRUE(bytes.contains("0186304Alles gut\r\n")) << bytes.toStdString();
    ASSERT_TRUE(test::waitUntil([&client]() { return client.canReadLine(); }));
    EXPECT_EQ(client.readLine().trimmed(), "DONE");
}

// The forms module answers with the result's path on the share as the root's mount table names it.
TEST_F(RootTest, GdtAnswerNamesTheResultOnTheShareOfTheMountTableTheRootWasHanded) {
    const QString gdtIn = m_paths.root() + "/gdt-in";
    const QString gdtOut = m_paths.root() + "/gdt-out";
    QDir().mkpath(gdtIn);
    QDir().mkpath(gdtOut);
    QDir().mkpath(m_paths.root() + "/archiv");
    writeCoreSettings(
        QStringLiteral(R"({"gdt_import_dir":"%1","gdt_export_dir":"%2"})").arg(gdtIn, gdtOut).toUtf8());
    {
        QFile request(gdtOut + "/T2MDVI.GDT");
        ASSERT_TRUE(request.open(QIODevice::WriteOnly));
        request.write("01380006302\r\n014300012345\r\n0163101Muster\r\n");
    }
    const QString pdf = m_paths.root() + "/archiv/Anamnese.pdf";
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
    }
    // Set before start(), since env() copies the pointer. The table says that the local archive
    // folder is the mounted share //praxis-server/archiv.
    m_mounts = std::make_shared<test::ListedMounts>(
        QList<gdt::MountEntry>{{m_paths.root() + "/archiv", QStringLiteral("//praxis-server/archiv")}});
    m_formRun = [&](forms::run::FormRun::Job job) -> QCoro::Task<std::optional<forms::VexoformResult>> {
        forms::VexoformResult result;
        result.key = job.formKey;
        result.pdfFile = pdf;
        co_return result;
    };
    QTcpSocket client;
    holdWakeUp(client);
    start();
    ASSERT_TRUE(m_forms);
    ASSERT_TRUE(test::waitUntil([this]() { return m_forms->requests().gdtSession().has_value(); }));
    QWidget screen;
    screen.show();
    runSync(m_forms->requests().processForm(
        QStringLiteral("Anamnese"),
        std::make_shared<forms::ui::ScreenRunContext>(&screen, nullptr, *m_root->context().dialogs), false,
        std::nullopt));

    const QStringList answers = QDir(gdtIn).entryList(QDir::Files);
    ASSERT_EQ(answers.size(), 1);
    QFile answer(gdtIn + "/" + answers.first());
    ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
    const QByteArray bytes = answer.readAll();
    // The local part of the path up to archiv is replaced by the share's name and the slashes
    // become backslashes. In the C++ text each backslash is doubled, so the file holds two at the
    // front and one between the parts.
    EXPECT_TRUE(bytes.contains("6305\\\\praxis-server\\archiv\\Anamnese.pdf\r\n")) << bytes.toStdString();
}

TEST_F(RootTest, NewSignInGetsAFreshShellAndTheOldOneIsGone) {
    VexoofficeRoot& root = start();
    core::UserDbController& users = *root.context().userDb;
    // Added past the gate while it shows the set-up; it has to notice the new user and change to
    // the sign-in by itself.
    runSync(users.addUser("Anna", "pw"));
    core::ui::users::LoginGate& gate = *root.loginGate();
    ASSERT_TRUE(
        test::waitUntil([&gate]() { return gate.face() == core::ui::users::LoginGate::Face::SignIn; }));
    auto signIn = [&]() {
        test::typeText(gate.findChild<QLineEdit*>("passwordField"), "pw");
        runSync(gate.login());
        return root.findChild<core::ui::shell::AppShell*>();
    };
    // A QPointer turns null when its object is deleted, so the test can watch the old shell go
    // without touching freed memory.
    QPointer<core::ui::shell::AppShell> first = signIn();
    ASSERT_TRUE(first);
    first->findChild<QAction*>("logoutAction");
    first->logout();
    // Waiting runs the event loop, so a deletion that is put off until then is seen as well.
    ASSERT_TRUE(test::waitUntil([&first]() { return first.isNull(); }));
    QPointer<core::ui::shell::AppShell> second = signIn();
    ASSERT_TRUE(second);
    EXPECT_EQ(root.findChildren<core::ui::shell::AppShell*>().size(), 1);
    // An active request brings the forms module to the front. When it ends, the shell shows the
    // first tab and not tab 1, which was chosen before.
    second->selectTab(1);
    m_forms->requests().setRequestActive(true);
    EXPECT_EQ(second->activeModuleTitle(), "Vexoforms");
    m_forms->requests().setRequestActive(false);
    EXPECT_EQ(second->selectedIndex(), 0);
}

TEST_F(RootTest, SignInCardDoesNotWaitForTheKeychainAndSaysSoUntilItAnswers) {
    LateStore keychain;
    // Present from the beginning but out of reach until answer(), as in a locked keychain.
    keychain.entries.insert(core::CoreSettingsController::kClientSecretKey, "geheim");
    keychain.entries.insert(core::ProtectedSettings::kAdminPasswordKey, "admin");
    VexoofficeRoot& root = start(&keychain);
    // Running and initialized are two steps: the sign-in card is up while the modules still wait
    // for the secrets.
    EXPECT_EQ(root.face(), VexoofficeRoot::Face::Running);
    core::ui::users::LoginGate* gate = root.loginGate();
    ASSERT_TRUE(gate);
    EXPECT_EQ(gate->face(), core::ui::users::LoginGate::Face::Setup);
    EXPECT_TRUE(gate->isWaitingForKeychain());
    EXPECT_TRUE(gate->findChild<QLabel*>("setupKeychainNotice")->isVisible());
    EXPECT_FALSE(root.isInitialized());

    // The card works meanwhile: the first user is created and signed in.
    test::typeText(gate->findChild<QLineEdit*>("newUsernameField"), "Anna");
    test::typeText(gate->findChild<QLineEdit*>("newPasswordField"), "pw");
    test::typeText(gate->findChild<QLineEdit*>("confirmPasswordField"), "pw");
    gate->findChild<QPushButton*>("createUserButton")->click();
    ASSERT_TRUE(test::waitUntil([&root]() { return root.context().userDb->currentUser().has_value(); }));
    EXPECT_FALSE(root.findChild<core::ui::shell::AppShell*>()) << "the shell comes with its modules";

    keychain.answer();
    ASSERT_TRUE(test::waitUntil([&root]() { return root.isInitialized(); }, 15000));
    EXPECT_FALSE(gate->isWaitingForKeychain());
    // isHidden() asks about the label itself. isVisible() would be false here anyway, because the
    // set-up page is no longer the one on screen.
    EXPECT_TRUE(gate->findChild<QLabel*>("setupKeychainNotice")->isHidden());
    // The secrets that came late have reached the settings just as they would at an ordinary
    // start.
    EXPECT_EQ(root.context().coreSettings->fhirClientSecret(), "geheim");
    EXPECT_TRUE(root.context().protectedSettings->verifyAdminPassword("admin"));
    EXPECT_EQ(created, (QStringList{"Vexoforms", "Varodozed", "VexoDocs", "VexoMail"}));
    ASSERT_TRUE(
        test::waitUntil([&root]() { return root.findChild<core::ui::shell::AppShell*>() != nullptr; }));
    EXPECT_EQ(gate->face(), core::ui::users::LoginGate::Face::Shell);
}

// A password an older version kept in the keychain moves into the user file once the keychain answers,
// in the same session, as it would have at a start whose keychain answered at once.
TEST_F(RootTest, ALegacyPasswordMovesIntoTheFileWhenTheKeychainAnswersAfterTheCard) {
    {
        // A user file in the old layout: it notes that Anna has a password but has no column for a
        // hash. The scope closes it before the program opens it.
        test::RawDb raw(m_paths.paths().appSupportFile("vexooffice_users.db"));
        raw.exec("CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT, hasPassword INTEGER)");
        raw.exec("INSERT INTO users VALUES ('1', 'Anna', 1)");
        raw.exec("PRAGMA user_version = 1");
    }
    LateStore keychain;
    // The old key is "user_pwd_" followed by the user's id, here 1.
    keychain.entries.insert("user_pwd_1", "anna-pw");
    VexoofficeRoot& root = start(&keychain);
    core::ui::users::LoginGate* gate = root.loginGate();
    ASSERT_TRUE(gate);
    EXPECT_EQ(gate->face(), core::ui::users::LoginGate::Face::SignIn);
    EXPECT_TRUE(gate->isWaitingForKeychain());
    // Nothing is moved before the keychain answers.
    EXPECT_TRUE(keychain.entries.contains("user_pwd_1"));

    keychain.answer();
    ASSERT_TRUE(test::waitUntil([&root]() { return root.isInitialized(); }, 15000));
    // The entry is gone from the keychain, and the checks below find the password in the user
    // file, so it was moved and not lost.
    EXPECT_FALSE(keychain.entries.contains("user_pwd_1"));
    ASSERT_EQ(root.context().userDb->users().size(), 1);
    EXPECT_TRUE(root.context().userDb->users()[0].passwordHash.startsWith("pbkdf2_sha256$"));
    EXPECT_TRUE(test::runSync(root.context().userDb->verifyPassword("1", "anna-pw")));
}

TEST_F(RootTest, QtDialogsSpeakGerman) {
    start();
    // Qt looks up the captions of its standard dialog buttons in this context; the translation is
    // in place only after a start.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
}

TEST_F(RootTest, TextScaleFollowsFontSizeStep) {
    VexoofficeRoot& root = start();
    QWidget* page = root.findChild<QWidget*>("runningPage");
    // Read before the step changes, because the application's font is scaled along with the page.
    const double base = QApplication::font().pointSizeF();
    root.context().coreSettings->setFontSize(4);
    // Each step adds a tenth, so step 4 gives 1 + 4 * 0.1 = 1.4.
    EXPECT_NEAR(page->font().pointSizeF(), base * 1.4, 0.01);
    // Dialogs and the sizes of the shared style follow as well.
    QDialog dialog;
    EXPECT_NEAR(dialog.font().pointSizeF(), base * 1.4, 0.01);
    // The style sheet carries absolute sizes with one decimal, so it has to be built anew for each
    // step: a base of 10 points gives 10 * 1.4 * 2.0, written as "28.0pt".
    EXPECT_TRUE(qApp->styleSheet().contains(QString::number(base * 1.4 * 2.0, 'f', 1) + "pt"));
    root.context().coreSettings->setFontSize(-9);
    // By tenths, step -9 would give 0.1 and unreadable text; the factor stops at 0.6, which is
    // that of step -4.
    EXPECT_NEAR(page->font().pointSizeF(), base * 0.6, 0.01);
}

TEST_F(RootTest, FormsControllerFollowsAMovedSharedFolder) {
    VexoofficeRoot& root = start();
    ASSERT_TRUE(m_forms);
    const QString shared = m_paths.root() + "/netz";
    QDir().mkpath(shared + "/pdf_templates");
    QFile pdf(shared + "/pdf_templates/Anamnese.pdf");
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.close();
    // Checked before the move, so that finding the template later can only come from the new
    // folder.
    EXPECT_FALSE(m_forms->catalog().templates().contains("Anamnese"));
    runSync(
        root.context().coreSettings->update([&shared](core::CoreSettings& s) { s.custom_db_path = shared; }));
    // The catalog reads the new folder on its own after the settings change, so its result is
    // waited for.
    EXPECT_TRUE(test::waitUntil([this]() { return m_forms->catalog().templates().contains("Anamnese"); }));
}

} // namespace
