/*
 * Starts the application's root widget on fake windows, processes and secrets and checks which
 * face it ends on and what it created on the way. A test first prepares files, a parked link or a
 * broken store and then calls start, which builds the root and waits until loading is over. The
 * controller factories note their order in a shared list and keep a pointer to the forms
 * controller, so a test can follow what the root did with them. A patient database or a controller
 * that fails leaves the application running, while a failure to load the settings ends on the
 * error screen.
 */
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "core/app_shell.h"
#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/login_gate.h"
#include "database/db_test_support.h"
#include "startup/forms_request_handler.h"
#include "modules/Vexoforms/vexoforms_controller.h"
#include "modules/emaildownload/vexo_mail_controller.h"
#include "modules/varodozed/varodozed_controller.h"
#include "modules/vivevurududer/vexo_docs_controller.h"
#include "platform/preferences.h"
#include "root/vexooffice_root.h"
#include "startup/startup_state.h"
#include "support/test_helpers.h"

using namespace vexo;
using platform::runSync;
using root::VexoofficeRoot;

namespace {

// A forms controller that also takes requests; records what reached it and when.
class RecordingForms : public forms::VexoformsController, public FormsRequestHandler {
public:
    using VexoformsController::VexoformsController;
    void handleGdtRequest(QTcpSocket*) override {}
    // A base folder that is still empty is taken as the sign that the controller has not been
    // initialised, so the flag tells whether the link came too early. With several links it holds
    // the state at the last one.
    void handleFhirDeepLink(const QString& link) override {
        links << link;
        initializedAtLink = !baseDir().isEmpty();
    }
    QStringList links;
    bool initializedAtLink = false;
};

class FailingDocs : public docs::VexoDocsController {
public:
    using VexoDocsController::VexoDocsController;
    // The co_return is not reached, but it makes this function a coroutine. The exception is
    // therefore kept in the task and comes out where the task is awaited, not at the call itself.
    QCoro::Task<> initialize() override {
        throw std::runtime_error("Ordner weg");
        co_return;
    }
};

// Reading throws while writing and removing succeed, so a start that breaks on this store broke at
// a read.
class ThrowingStore final : public core::SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override {
        throw std::runtime_error("Schlüsselbund gesperrt");
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
};

class RootTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_prefs = std::make_unique<platform::SettingsFilePreferences>(m_paths.root() + "/prefs.ini");
        // QFile does not create folders, and writeCoreSettings needs this one before the root has
        // run.
        QDir().mkpath(m_paths.paths().appSupport);
    }
    // The root holds pointers to the fixture's preferences, fakes and startup state, and its
    // callbacks write to other members, so it goes while all of them still exist.
    void TearDown() override {
        m_root.reset();
        LoggedTest::TearDown();
    }
    // Without an argument the root gets the in-memory store. Each factory adds its name to the
    // list before it builds anything, so the list shows the order in which the root asked for the
    // controllers.
    root::RootEnvironment env(core::SecretStore* secrets = nullptr) {
        root::RootEnvironment e;
        e.paths = m_paths.paths();
        e.preferences = m_prefs.get();
        e.processRunner = &m_processes;
        e.startup = &m_startup;
        e.window = &m_window;
        e.secrets = secrets ? secrets : &m_secrets;
        e.quit = [this]() { ++m_quits; };
        e.factory.vexoforms = [this](QObject* owner) {
            created << "forms";
            // The controller is created under the owner passed in. m_forms merely observes it and
            // must not be used once the root is gone.
            m_forms = new RecordingForms(m_paths.paths(), {}, nullptr,
                                         forms::VexoformsController::kWatchInterval, owner);
            return m_forms;
        };
        e.factory.varodozed = [this](QObject* owner) {
            created << "varodozed";
            return new varodozed::VarodozedController(m_paths.paths(), owner);
        };
        e.factory.docs = [this](QObject* owner) {
            created << "docs";
            return new FailingDocs(m_paths.paths(), nullptr, owner);
        };
        // The mail controller gets the in-memory store even when env was called with another one,
        // so a broken store does not reach it.
        e.factory.mail = [this](QObject* owner) {
            created << "mail";
            return new mail::VexoMailController(m_paths.paths(), m_secrets, owner);
        };
        return e;
    }
    // Returns once the face is no longer Loading, which may mean Running or Error, so the tests
    // check the face themselves. After 15 seconds the expectation fails, but the reference is
    // still returned.
    VexoofficeRoot& start(core::SecretStore* secrets = nullptr) {
        m_root = std::make_unique<VexoofficeRoot>(env(secrets));
        m_root->resize(1200, 800);
        m_root->show();
        EXPECT_TRUE(test::waitUntil([this]() { return m_root->face() != VexoofficeRoot::Face::Loading; }, 15000));
        return *m_root;
    }
    // Has to be called before start, because the root loads the settings there.
    void writeCoreSettings(const QByteArray& content) {
        QFile f(m_paths.paths().appSupportFile("core.settings.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    test::MemorySecretStore m_secrets;
    test::FakeProcessRunner m_processes;
    test::FakeWindowManager m_window;
    StartupState m_startup;
    std::unique_ptr<platform::SettingsFilePreferences> m_prefs;
    std::unique_ptr<VexoofficeRoot> m_root;
    RecordingForms* m_forms = nullptr;
    QStringList created;
    int m_quits = 0;
};

// Broken JSON does not count as a failed start; the defaults stay in force. The docs controller
// throws on initialisation, yet mail, which comes after it, is still created.
TEST_F(RootTest, InvalidCoreSettingsKeepDefaultsAndEveryControllerIsCreated) {
    writeCoreSettings("{ not json");
    // Must exist before start, since the message is written while the root loads.
    test::DebugCapture debug;
    VexoofficeRoot& root = start();
    EXPECT_EQ(root.face(), VexoofficeRoot::Face::Running);
    EXPECT_TRUE(root.isInitialized());
    EXPECT_EQ(created, (QStringList{"forms", "varodozed", "docs", "mail"}));
    EXPECT_TRUE(root.context().coreSettings->show_vexoforms);
    EXPECT_TRUE(debug.contains("VexoDocs init: Ordner weg"));
    // No user has been stored yet, so the gate asks for the first set-up and not for a sign-in.
    EXPECT_EQ(root.loginGate()->face(), core::LoginGate::Face::Setup);
    EXPECT_EQ(m_window.calls.last(), "title:Vexooffice");
}

TEST_F(RootTest, UnopenablePatientDatabaseDoesNotStopStartUp) {
    // Directories where the database files would go: neither the configured place nor the fallback opens.
    const QString blocked = m_paths.root() + "/blocked";
    QDir().mkpath(blocked + "/vexooffice_patients.db");
    QDir().mkpath(m_paths.paths().appSupportFile("vexooffice_patients.db"));
    // The setting names a folder, here the blocked one; the database file name is added to it.
    writeCoreSettings(QByteArray(R"({"patient_db_path":")") + blocked.toUtf8() + "\"}");
    test::DebugCapture debug;
    VexoofficeRoot& root = start();
    EXPECT_TRUE(debug.contains("PatientDb init: "));
    EXPECT_EQ(root.face(), VexoofficeRoot::Face::Running);
    // The context still carries the patient controller, just not an open one. The user database is
    // opened separately and is not affected.
    EXPECT_FALSE(root.context().patientDb->isOpen());
    EXPECT_TRUE(root.context().userDb->isOpen());
    EXPECT_EQ(created, (QStringList{"forms", "varodozed", "docs", "mail"}));
}

// The exception from the store ends the start before a factory is asked for anything, so the list
// stays empty.
TEST_F(RootTest, SettingsFailureLogsInitErrorAndShowsTheErrorScreen) {
    ThrowingStore broken;
    VexoofficeRoot& root = start(&broken);
    EXPECT_EQ(root.face(), VexoofficeRoot::Face::Error);
    EXPECT_TRUE(created.isEmpty());
    ASSERT_TRUE(root.initError());
    EXPECT_TRUE(root.initError()->startsWith("Fehler beim Laden der App: "));
    const QStringList lines = logLines("InitError");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith("ERROR|App initialization failed: ")) << lines.first().toStdString();
    EXPECT_EQ(m_window.calls.last(), "title:Vexooffice - Fehler");
    // The button goes through the callback in the environment, so the click is counted here and
    // the test process goes on.
    root.findChild<QPushButton*>("quitButton")->click();
    EXPECT_EQ(m_quits, 1);
}

// The link is parked before the root exists. The root must initialise the forms controller first,
// then hand over the link and clear the parked one, so that it is delivered once.
TEST_F(RootTest, ParkedLinkReachesTheFormsControllerAfterItsInitialisation) {
    m_startup.parkFhirDeepLink("vexooffice://fhir-context?kontextId=1");
    start();
    ASSERT_TRUE(m_forms);
    EXPECT_EQ(m_forms->links, QStringList{"vexooffice://fhir-context?kontextId=1"});
    EXPECT_TRUE(m_forms->initializedAtLink);
    EXPECT_FALSE(m_startup.pendingFhirDeepLink());
    // RecordingForms has two bases; the cast picks the handler part, which is what the startup
    // state holds.
    EXPECT_EQ(m_startup.formsController(), static_cast<FormsRequestHandler*>(m_forms));
}

TEST_F(RootTest, NewSignInGetsAFreshShellAndTheOldOneIsGone) {
    VexoofficeRoot& root = start();
    core::UserDbController& users = *root.context().userDb;
    runSync(users.addUser("Anna", "pw"));
    core::LoginGate& gate = *root.loginGate();
    // Adding the first user moves the gate from set-up to sign-in, and the password field is
    // filled after that.
    ASSERT_TRUE(test::waitUntil([&gate]() { return gate.face() == core::LoginGate::Face::SignIn; }));
    auto signIn = [&]() {
        gate.findChild<QLineEdit*>("passwordField")->setText("pw");
        runSync(gate.login());
        return root.findChild<core::AppShell*>();
    };
    // A QPointer turns null when its object is destroyed, so the test can watch the old shell go
    // without touching freed memory.
    QPointer<core::AppShell> first = signIn();
    ASSERT_TRUE(first);
    first->findChild<QAction*>("logoutAction");
    first->logout();
    ASSERT_TRUE(test::waitUntil([&first]() { return first.isNull(); }));
    QPointer<core::AppShell> second = signIn();
    ASSERT_TRUE(second);
    EXPECT_EQ(root.findChildren<core::AppShell*>().size(), 1);
    second->selectTab(1);
    // An active request brings the forms module to the front. Its end selects the first tab, not
    // tab 1, which was chosen before.
    m_forms->setRequestActive(true);
    EXPECT_EQ(second->activeModuleTitle(), "Vexoforms");
    m_forms->setRequestActive(false);
    EXPECT_EQ(second->selectedIndex(), 0);
}

// The scale fits a tenth per step: step 4 gives 1 + 0.4 = 1.4. Step -9 would give 0.1 but is held
// at 0.6.
TEST_F(RootTest, TextScaleFollowsFontSizeStep) {
    VexoofficeRoot& root = start();
    QWidget* page = root.findChild<QWidget*>("runningPage");
    const double base = QApplication::font().pointSizeF();
    root.context().coreSettings->setFontSize(4);
    EXPECT_NEAR(page->font().pointSizeF(), base * 1.4, 0.01);
    root.context().coreSettings->setFontSize(-9);
    EXPECT_NEAR(page->font().pointSizeF(), base * 0.6, 0.01);
}

} // namespace
