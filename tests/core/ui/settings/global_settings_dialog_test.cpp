/*
 * Drives the real settings dialog over working settings, patient, user and log stores in the
 * test's own folder, with fakes for secrets, pickers and questions. A test prepares the fake's
 * answers, runs one action of the dialog and then compares several places that have to agree: the
 * settings in memory, the path each store reports, the files on disk and the text shown. The
 * stores reach the dialog through an AppContext. Actions that wait for a real dialog run as a
 * coroutine beside the test, which answers that dialog and then waits for a finished flag.
 */
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/protected_settings.h"
#include "core/ui/patients/patient_manager_dialog.h"
#include "core/ui/settings/admin_password_dialog.h"
#include "core/ui/settings/gdt_settings_section.h"
#include "core/ui/settings/global_settings_dialog.h"
#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/settings/storage_settings_section.h"
#include "core/ui/shell/message_bar.h"
#include "support/accessible_names.h"
#include "support/fits_screen.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/tab_walk.h"
#include "support/test_helpers.h"
#include "support/test_modules.h"
#include "support/text_step.h"

using namespace vexo;
using test::runSync;

namespace {

// Just the id and the first name vary, so two calls with different ids give two patients that a
// count can tell apart.
core::Patient patient(const QString& id, const QString& firstName) {
    core::Patient p;
    p.id = id;
    p.firstName = firstName;
    p.lastName = QStringLiteral("Alt");
    p.dob = QStringLiteral("1970-01-01");
    return p;
}

class GlobalSettingsDialogTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets,
                                                                    std::make_shared<platform::FileWorker>(),
                                                                    logger(core::kSystemModule));
        runSync(m_settings->load());
        m_patients =
            std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        runSync(m_patients->init(""));
        core::UserDbOptions options;
        // Two iterations make deriving a password cheap, which matters because this runs before
        // each test.
        options.passwordIterations = 2;
        m_users = std::make_unique<core::UserDbController>(m_secrets, m_userPreferences, m_paths.paths(),
                                                           std::make_shared<platform::SystemClock>(),
                                                           logger(core::kSystemModule), options);
        runSync(m_users->init(""));
        // The context is given raw pointers and owns none of the stores, so a dialog built on it
        // has to be gone before TearDown resets them.
        m_context.coreSettings = m_settings.get();
        m_context.patientDb = m_patients.get();
        m_context.userDb = m_users.get();
        m_context.modules = m_modules.list();
        m_context.dialogs = &m_dialogs;
        m_context.urls = &m_urls;
        m_context.logDatabase = m_logDatabase.get();
    }
    void TearDown() override {
        // The reverse of SetUp, and ahead of the base TearDown, because the stores hold loggers
        // that come from the base fixture.
        m_users.reset();
        m_patients.reset();
        m_settings.reset();
        LoggedTest::TearDown();
    }
    // The place of a file while no shared folder is in use: the expected path before a move, after
    // a failed one and after the way back.
    QString local(const QString& name) const { return m_paths.paths().appSupportFile(name); }

    test::MemorySecretStore m_secrets;
    test::FakeDialogService m_dialogs;
    test::FakeUrlLauncher m_urls;
    std::unique_ptr<core::CoreSettingsController> m_settings;
    std::unique_ptr<core::PatientDbController> m_patients;
    test::MemoryPreferences m_userPreferences;
    std::unique_ptr<core::UserDbController> m_users;
    // Initialised from m_secrets, so it has to stay below it, as members are built in declaration
    // order. Both this and m_context call logger() during construction, before SetUp has run.
    test::TestModules m_modules{m_paths.paths(), m_secrets, logger("System")};
    core::AppContext m_context{logger(core::kSystemModule)};
};

TEST_F(GlobalSettingsDialogTest, SharedFolderMovesBothDatabasesAndTheLogAndBack) {
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    const QString shared = m_paths.root() + "/netz";
    QDir().mkpath(shared);
    // The picker's answer has to be in place before the call that opens it, here and in the tests
    // below.
    m_dialogs.folders = {shared};
    runSync(dialog.chooseSharedFolder());
    ASSERT_EQ(m_dialogs.folderRequests.size(), 1);
    EXPECT_EQ(m_dialogs.folderRequests.first().initialFolder, "");

    EXPECT_EQ(m_settings->values().custom_db_path, shared);
    EXPECT_EQ(m_patients->dbPath(), shared + "/vexooffice_patients.db");
    EXPECT_EQ(m_users->dbPath(), shared + "/vexooffice_users.db");
    // The log database belongs to the base fixture, but it moves along because the context points
    // the dialog to it.
    EXPECT_EQ(m_logDatabase->currentPath(), shared + "/vexooffice_logs.db");
    // The file is moved and not just copied: nothing stays behind in the local folder.
    EXPECT_FALSE(QFile::exists(local("vexooffice_patients.db")));

    // The way back needs no picker answer, since its target is the local folder the databases came
    // from.
    runSync(dialog.resetSharedFolder());
    EXPECT_EQ(m_settings->values().custom_db_path, "");
    EXPECT_EQ(m_patients->dbPath(), local("vexooffice_patients.db"));
    EXPECT_EQ(m_logDatabase->currentPath(), local("vexooffice_logs.db"));
}

TEST_F(GlobalSettingsDialogTest, SharedFolderMoveCarriesConfigAndIsFollowedByEveryReader) {
    {
        // The block closes the file, so its bytes are on disk before the move carries it over.
        QFile config(local("config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"formulare":[]})");
    }
    // Taken before the move and read after it. The controller has to change its values in place;
    // if it swapped in a new object, readers holding this reference would keep the old folder or
    // dangle.
    const core::CoreSettings& reader = m_settings->values();
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    const QString shared = m_paths.root() + "/netz/neu"; // created by the move
    m_dialogs.folders = {shared};
    runSync(dialog.chooseSharedFolder());
    EXPECT_EQ(reader.custom_db_path, shared);
    EXPECT_EQ(m_settings->getResolvedDatabasePaths().value("config"), shared);
    QFile carried(shared + "/config.json");
    ASSERT_TRUE(carried.open(QIODevice::ReadOnly));
    EXPECT_EQ(carried.readAll(), QByteArray(R"({"formulare":[]})"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>("dbDirField")->text(), shared);
    // The dialog isn't shown in this test, so isVisible() would be false for the label in any
    // case. isHidden() tells whether the label itself was hidden.
    EXPECT_TRUE(dialog.findChild<QLabel*>("dbMoveFailure")->isHidden());
}

// A dangling link where the database's copy should go: the copy is made under a temporary name and
// can't be renamed into place.
void blockCopyTarget(const QString& target) {
    // A failed ASSERT returns from this helper alone, not from the calling test, and it compiles
    // only in a function that returns void.
    ASSERT_TRUE(QFile::link("/nonexistent/vexo/blocked.db", target));
}

TEST_F(GlobalSettingsDialogTest, FailedPatientCopyKeepsEverythingInTheOldFolderAndSaysSo) {
    // A saved patient makes a loss visible: the count must still be 1 after the failed move.
    runSync(m_patients->savePatient(patient("1", "Anna")));
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    const QString shared = m_paths.root() + "/netz";
    QDir().mkpath(shared);
    // The patient file's place alone is blocked. The user and log databases could have moved, so
    // their unchanged paths below show that the move is all or nothing.
    blockCopyTarget(shared + "/vexooffice_patients.db");
    m_dialogs.folders = {shared};
    runSync(dialog.chooseSharedFolder());

    EXPECT_EQ(m_settings->values().custom_db_path, "");
    EXPECT_EQ(m_patients->dbPath(), local("vexooffice_patients.db"));
    EXPECT_EQ(m_patients->patients().size(), 1);
    EXPECT_EQ(m_users->dbPath(), local("vexooffice_users.db"));
    EXPECT_EQ(m_logDatabase->currentPath(), local("vexooffice_logs.db"));
    auto* failure = dialog.findChild<QLabel*>("dbMoveFailure");
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isHidden());
    // The message names the folder, then the cause, then where the databases stay. The three parts
    // are checked apart, which leaves room for detail after the cause.
    EXPECT_TRUE(
        failure->text().startsWith("Der Speicherort konnte nicht nach '" + shared + "' verlegt werden: "))
        << failure->text().toStdString();
    EXPECT_TRUE(failure->text().contains("Die Datenbank konnte nicht kopiert werden"))
        << failure->text().toStdString();
    EXPECT_TRUE(failure->text().endsWith("Die Datenbanken bleiben am bisherigen Ort."))
        << failure->text().toStdString();
    // Still usable where it was.
    runSync(m_patients->savePatient(patient("2", "Bert")));
    EXPECT_EQ(m_patients->patients().size(), 2);
}

TEST_F(GlobalSettingsDialogTest, FailedUserCopyBringsThePatientDatabaseBack) {
    runSync(m_patients->savePatient(patient("1", "Anna")));
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    const QString shared = m_paths.root() + "/netz";
    QDir().mkpath(shared);
    // The patient database's place is free, so its move can succeed before the user copy fails. It
    // then has to be undone completely: old path, row still there and no copy left in the shared
    // folder.
    blockCopyTarget(shared + "/vexooffice_users.db");
    m_dialogs.folders = {shared};
    runSync(dialog.chooseSharedFolder());

    EXPECT_EQ(m_settings->values().custom_db_path, "");
    EXPECT_EQ(m_patients->dbPath(), local("vexooffice_patients.db"));
    EXPECT_EQ(m_patients->patients().size(), 1);
    EXPECT_FALSE(QFile::exists(shared + "/vexooffice_patients.db"));
    EXPECT_EQ(m_users->dbPath(), local("vexooffice_users.db"));
    EXPECT_FALSE(dialog.findChild<QLabel*>("dbMoveFailure")->isHidden());
}

TEST_F(GlobalSettingsDialogTest, UnreachableFolderChangesNothing) {
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    // A path below a plain file fails for every user, whereas a folder closed by permissions would
    // still let root in.
    const QString blocker = m_paths.root() + "/datei";
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString shared = blocker + "/netz"; // below a file: can't be created
    m_dialogs.folders = {shared};
    runSync(dialog.chooseSharedFolder());
    EXPECT_EQ(m_settings->values().custom_db_path, "");
    EXPECT_EQ(m_patients->dbPath(), local("vexooffice_patients.db"));
    EXPECT_TRUE(dialog.findChild<QLabel*>("dbMoveFailure")->text().contains("ist nicht erreichbar"));
}

TEST_F(GlobalSettingsDialogTest, CancelledPickerChangesNothingAndSwitchesSave) {
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    // An empty optional is how the picker reports that it was cancelled.
    m_dialogs.folders = {std::nullopt};
    runSync(dialog.chooseSharedFolder());
    EXPECT_EQ(m_settings->values().custom_db_path, "");
    EXPECT_EQ(m_patients->dbPath(), local("vexooffice_patients.db"));

    auto* mail = dialog.findChild<QCheckBox*>("show_email");
    ASSERT_TRUE(mail);
    mail->click();
    // The value changes within the click itself. The file follows later, which is why the test
    // waits before reading it.
    EXPECT_FALSE(m_settings->values().show_email);
    runSync(m_settings->update([](core::CoreSettings&) {})); // after the switch's own save
    QFile file(local("core.settings.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"show_email\":false"));
}

TEST_F(GlobalSettingsDialogTest, FitsTheScreenOpensTheLogAndNamesEveryControl) {
    // Declared above the dialog so that it is destroyed after it. If the parent went first, it
    // would delete a child that lives on the stack.
    QWidget parent;
    parent.show();
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls, &parent);
    dialog.show();
    // The available area leaves out docks and menu bars where the platform has them, so it can be
    // smaller than the screen.
    const QSize room = parent.screen()->availableGeometry().size();
    EXPECT_LE(dialog.height(), room.height());
    EXPECT_LE(dialog.width(), room.width());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("closeButton")->isDefault());
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        // Hotkey fields are recognised by their role property, the other controls by type. Those
        // that can't take the focus are passed over. A missing name doesn't end the loop, so one
        // run lists all controls without one.
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QAbstractSlider*>(w) || w->property("role") == "hotkeyField";
        if (control && w->focusPolicy() != Qt::NoFocus) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
    }
    // The hotkey fields keep the look of their role whatever the dialog names them.
    EXPECT_EQ(dialog.findChild<QWidget*>("hotkeyGdt")->property("role").toString(), "hotkeyField");

    dialog.findChild<QPushButton*>("showLogsButton")->click();
    // The viewer has to exist as soon as click() returns, so it must be opened without blocking;
    // exec() would hold the test inside the click.
    auto* viewer = dialog.findChild<core::ui::settings::LogViewerDialog*>();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->module(), "Alle");
}

TEST_F(GlobalSettingsDialogTest, EverySectionOpenFitsTheReceptionScreenAndNamesEveryControl) {
    {
        test::ReceptionScreen reception;
        core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls, &reception.window());
        dialog.show();
        // Just the closed headers get a click, since a click on an open section would close it.
        // With every section open the dialog needs the most room, a state the test above doesn't
        // reach.
        for (QToolButton* header : dialog.findChildren<QToolButton*>())
            if (header->property("role") == "sectionHeader" && !header->isChecked())
                header->click();
        test::expectFitsItsScreen(dialog);
        test::expectEveryControlNamed(dialog);
    }
}

// Opened, the dialog's keyboard is on its first control (the first section's first), not on a button
// at its foot; Tab goes on from there. The analysis server's field names no Mac.
TEST_F(GlobalSettingsDialogTest, OpensOnItsFirstControl) {
    QWidget parent;
    parent.show();
    // Lives on the heap because WA_DeleteOnClose makes close() delete it. After the last line of
    // the test the pointer must not be used.
    auto* dialog = new core::ui::settings::GlobalSettingsDialog(m_context, m_urls, &parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // QApplication::focusWidget() is null while none of the application's windows is active, so
    // the dialog is activated and waited for first.
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    // The buttons at the foot are children of a button box, so the parent's type tells them from
    // the other controls.
    EXPECT_FALSE(qobject_cast<QDialogButtonBox*>(focused->parentWidget()))
        << focused->objectName().toStdString();
    QWidget* first = dialog->findChild<QToolButton*>();
    // findChildren follows the order of the children, normally that of their creation, so the
    // first header it gives stands for the topmost section. Tool buttons with another role are
    // skipped.
    for (QToolButton* header : dialog->findChildren<QToolButton*>())
        if (header->property("role") == "sectionHeader") {
            first = header;
            break;
        }
    EXPECT_EQ(focused, first) << focused->objectName().toStdString();
    auto* server = dialog->findChild<QLineEdit*>("ciServerField");
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->accessibleName().contains("Mac"));
    EXPECT_FALSE(server->placeholderText().contains("Mac"));
    dialog->close();
}

// Tab and Shift+Tab walk the whole dialog, its buttons at the foot included, and come back.
TEST_F(GlobalSettingsDialogTest, TabReachesEveryButtonBothWays) {
    QWidget parent;
    parent.show();
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls, &parent);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QWidget* first = QApplication::focusWidget();
    ASSERT_TRUE(first);
    // Each walk has to end on the widget it began with, which also puts the second one, backwards,
    // on the same starting point.
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
        const QStringList walked = test::tabWalk(first, forward);
        EXPECT_EQ(QApplication::focusWidget(), first) << walked.join(", ").toStdString();
        // A count of 1 fails for a button the walk misses as well as for one it meets twice.
        for (const char* name : {"closeButton", "showLogsButton"})
            EXPECT_EQ(walked.count(QLatin1String(name)), 1)
                << name << ": " << walked.join(", ").toStdString();
    }
}

TEST_F(GlobalSettingsDialogTest, MoveLeavesAStoreWithItsOwnPathWhereItIs) {
    const QString own = m_paths.root() + "/eigen/patienten.db";
    // This changes the setting and not the open store, which stays on its local file. Because the
    // setting names a path of its own, the move passes the patient database by, while the user
    // database goes to the shared folder.
    runSync(m_settings->update([own](core::CoreSettings& s) { s.patient_db_path = own; }));
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    const QString shared = m_paths.root() + "/netz";
    QDir().mkpath(shared);
    m_dialogs.folders = {shared};
    runSync(dialog.chooseSharedFolder());
    EXPECT_EQ(m_settings->values().custom_db_path, shared);
    EXPECT_EQ(m_patients->dbPath(), local("vexooffice_patients.db"));
    EXPECT_FALSE(QFile::exists(shared + "/vexooffice_patients.db"));
    EXPECT_EQ(m_users->dbPath(), shared + "/vexooffice_users.db");
}

// Ties a row of GdtSettingsSection::rows() to its widgets and its flag. objectName finds the two
// widgets once "Switch" or "Field" is added: "gdtSender" gives gdtSenderSwitch and gdtSenderField.
// enabled is a pointer to member, so one test body can read a different flag for each case.
struct GdtRowCase {
    const char* label;
    int row;
    const char* objectName;
    bool core::CoreSettings::*enabled;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in testing::Test a second
// time, beside the one the fixture already has.
class GdtRowsTest : public GlobalSettingsDialogTest, public ::testing::WithParamInterface<GdtRowCase> {};

TEST_P(GdtRowsTest, SwitchEnablesItsFieldAndTypingSavesOnceGathered) {
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    const GdtRowCase& c = GetParam();
    // Stops the test when rows() was reordered, as the row number would then read another row's
    // text further down.
    ASSERT_EQ(core::ui::settings::GdtSettingsSection::rows()[c.row].objectName, c.objectName);
    auto* on = dialog.findChild<QCheckBox*>(QString::fromLatin1(c.objectName) + "Switch");
    auto* field = dialog.findChild<QLineEdit*>(QString::fromLatin1(c.objectName) + "Field");
    ASSERT_TRUE(on && field);
    EXPECT_TRUE(on->isChecked());
    EXPECT_TRUE(field->isEnabled());
    on->click();
    EXPECT_FALSE(m_settings->values().*(c.enabled));
    EXPECT_FALSE(field->isEnabled());
    // Switching a row off disables its field but keeps the text, so switching it on again needs no
    // new entry.
    const QString kept = field->text();
    EXPECT_FALSE(kept.isEmpty());
    on->click();
    EXPECT_TRUE(m_settings->values().*(c.enabled));
    EXPECT_TRUE(field->isEnabled());

    field->clear();
    QTest::keyClicks(field, "T2MED");
    // Typed text is gathered and saved after a pause. Flushing saves it now, so that memory and
    // file can be checked without waiting for that pause.
    runSync(dialog.flushPendingSave());
    const core::CoreSettings& s = m_settings->values();
    // value is a pointer to a settings member; applied to s it reads the text that belongs to this
    // row.
    const QString CoreSettingsValue = s.*(core::ui::settings::GdtSettingsSection::rows()[c.row].value);
    EXPECT_EQ(CoreSettingsValue, field->text());
    QFile file(local("core.settings.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"T2MED\""));
}

// The numbers 0 to 5 have to follow the order of rows(). A new row there needs its own case here,
// or it goes untested.
INSTANTIATE_TEST_SUITE_P(
    Table, GdtRowsTest,
    ::testing::Values(
        GdtRowCase{"Receiver", 0, "gdtReceiver", &core::CoreSettings::gdt_export_receiver_enabled},
        GdtRowCase{"Sender", 1, "gdtSender", &core::CoreSettings::gdt_export_sender_enabled},
        GdtRowCase{"Encoding", 2, "gdtEncoding", &core::CoreSettings::gdt_export_encoding_enabled},
        GdtRowCase{"Version", 3, "gdtVersion", &core::CoreSettings::gdt_export_version_enabled},
        GdtRowCase{"Software", 4, "gdtSoftware", &core::CoreSettings::gdt_export_software_enabled},
        GdtRowCase{"SoftwareVersion", 5, "gdtSoftwareVersion",
                   &core::CoreSettings::gdt_export_software_version_enabled}),
    test::rowLabel);

TEST_F(GlobalSettingsDialogTest, AdminSwitchUnlocksOnlyWithThePasswordAndAnswersOnce) {
    // The password has to be in the store before loadProtectedSettings reads it, and the context
    // has to be filled before the dialog is built on it.
    m_secrets.entries.insert(core::ProtectedSettings::kAdminPasswordKey, "geheim");
    core::ProtectedSettings protectedSettings;
    runSync(protectedSettings.loadProtectedSettings(m_secrets));
    m_context.protectedSettings = &protectedSettings;
    // A name in this list brings up the real dialog in place of the fake's prepared answer.
    m_dialogs.real << "adminPasswordDialog";
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    dialog.show();

    bool finished = false;
    // runSync can't be used here: the call stays suspended until the password dialog is answered,
    // and the test has to do that meanwhile. The lambda has a name because a coroutine reaches its
    // captures through the lambda object; a temporary one would be gone by the time the coroutine
    // resumes.
    auto unlock = [&]() -> QCoro::Task<> {
        co_await dialog.setAdminUnlocked(true);
        finished = true;
    };
    QCoro::Task<> task = unlock();
    core::ui::settings::AdminPasswordDialog* ask = nullptr;
    // The dialog may appear a little later, so the condition looks for it again on each try and
    // leaves the pointer in ask.
    ASSERT_TRUE(test::waitUntil(
        [&]() { return (ask = dialog.findChild<core::ui::settings::AdminPasswordDialog*>()) != nullptr; }));
    // Attached before the first submit, so that the wrong password would be counted too if it gave
    // an answer.
    QSignalSpy answers(ask, &core::ui::settings::AdminPasswordDialog::answered);
    auto* field = ask->findChild<QLineEdit*>("adminPasswordField");
    test::typeText(field, "falsch");
    ask->submit();
    EXPECT_EQ(ask->findChild<QLabel*>("adminPasswordError")->text(), "Falsches Passwort.");
    EXPECT_TRUE(ask->isVisible());
    test::typeText(field, "geheim");
    ask->submit();
    // The answer has been given by now. The second submit must not add another and the cancel must
    // not turn it into a no, hence one signal carrying true.
    ask->submit();
    ask->cancel();
    ASSERT_TRUE(test::waitUntil([&]() { return finished; }));
    EXPECT_EQ(answers.count(), 1);
    EXPECT_TRUE(answers.first().first().toBool());
    EXPECT_TRUE(dialog.isAdminUnlocked());

    runSync(dialog.checkForUpdates());
    EXPECT_EQ(dialog.messageBar()->text(), "Sie nutzen bereits die aktuellste Version.");
    // Locking asks for no password, so it runs to its end under runSync; a waiting dialog would
    // hold it up.
    runSync(dialog.setAdminUnlocked(false));
    EXPECT_FALSE(dialog.isAdminUnlocked());
}

TEST_F(GlobalSettingsDialogTest, WithoutAnAdminPasswordTheDialogSaysSoAndCancelLeavesTheSwitchOff) {
    // Protected settings on which nothing was loaded stand for a computer without an administrator
    // password.
    core::ProtectedSettings protectedSettings;
    m_context.protectedSettings = &protectedSettings;
    m_dialogs.real << "adminPasswordDialog";
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    bool finished = false;
    auto unlock = [&]() -> QCoro::Task<> {
        co_await dialog.setAdminUnlocked(true);
        finished = true;
    };
    QCoro::Task<> task = unlock();
    core::ui::settings::AdminPasswordDialog* ask = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&]() { return (ask = dialog.findChild<core::ui::settings::AdminPasswordDialog*>()) != nullptr; }));
    // Without a stored administrator password nothing can unlock: the dialog says so and who sets one.
    const QLabel* note = ask->findChild<QLabel*>("adminPasswordError");
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().startsWith("Auf diesem Rechner ist kein Administratorpasswort eingerichtet."));
    EXPECT_TRUE(note->text().contains("Schlüsselbund"));
    // With the field and the OK button both off nothing can be submitted, which leaves cancelling
    // as the way out.
    EXPECT_FALSE(ask->findChild<QLineEdit*>("adminPasswordField")->isEnabled());
    EXPECT_FALSE(ask->findChild<QPushButton*>("okButton")->isEnabled());
    EXPECT_TRUE(ask->findChild<QPushButton*>("cancelButton")->isDefault()) << "Enter closes it";
    ask->findChild<QPushButton*>("cancelButton")->click();
    ASSERT_TRUE(test::waitUntil([&]() { return finished; }));
    EXPECT_FALSE(dialog.isAdminUnlocked());
    // The switch is checked apart from the state: a refused unlock must not leave it showing on.
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("adminSwitch")->isChecked());
}

TEST_F(GlobalSettingsDialogTest, LocalStorageNeedsTheConsent) {
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    auto* local = dialog.findChild<QCheckBox*>("localStorageSwitch");
    ASSERT_TRUE(local);
    m_dialogs.answers = {false};
    local->click();
    ASSERT_TRUE(test::waitUntil([&]() { return m_dialogs.asked.size() == 1; }));
    // Lets the code behind the answer run, so that it can put the switch back. Waiting for
    // pg_enabled to be false would prove nothing, because it is false already.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_settings->values().pg_enabled);
    EXPECT_FALSE(local->isChecked());
    EXPECT_EQ(m_dialogs.asked.first().title, "Lokale Speicherung aktivieren");
    EXPECT_EQ(m_dialogs.asked.first().acceptText, "Bestätigen");
    m_dialogs.answers = {true};
    local->click();
    ASSERT_TRUE(test::waitUntil([&]() { return m_settings->values().pg_enabled; }));
    // Local storage shows and hides the button's parent as a whole, so the parent is what has to
    // be asked.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("managePatientsButton")->parentWidget()->isHidden());
    // Switching off takes effect within the click and asks nothing: the count stays at 2, one
    // question for each time it was switched on.
    local->click();
    EXPECT_FALSE(m_settings->values().pg_enabled);
    EXPECT_EQ(m_dialogs.asked.size(), 2);
}

TEST_F(GlobalSettingsDialogTest, LocalStorageSwitchIsOnOnlyAfterTheConfirmation) {
    // The test above works with prepared answers. Here the real question opens and its buttons are
    // found by their German captions, so a changed caption fails this test.
    m_dialogs.real << "confirmDialog";
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    dialog.show();
    auto* local = dialog.findChild<QCheckBox*>("localStorageSwitch");
    auto* manage = dialog.findChild<QPushButton*>("managePatientsButton");
    // QCheckBox takes clicks on its box and its label, not on empty space beside them. The middle
    // of a wide widget can be such space, so the click goes 8 pixels from the left edge at half
    // height.
    const auto clickSwitch = [local]() {
        QTest::mouseClick(local, Qt::LeftButton, {}, QPoint(8, local->height() / 2));
    };
    clickSwitch();
    auto* ask = test::openDialog<QMessageBox>("confirmDialog");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->windowTitle(), "Lokale Speicherung aktivieren");
    ASSERT_TRUE(test::press(ask, "Abbrechen"));
    // The refusal may reach the switch after the press has returned, so the test waits for it
    // before it reads the setting and the hidden row.
    ASSERT_TRUE(test::waitUntil([&]() { return !local->isChecked(); }));
    EXPECT_FALSE(m_settings->values().pg_enabled);
    EXPECT_TRUE(manage->parentWidget()->isHidden());

    clickSwitch();
    ASSERT_TRUE(test::press(test::openDialog("confirmDialog"), "Bestätigen"));
    // Waiting on the setting is meaningful this time, as it has to change from false to true.
    ASSERT_TRUE(test::waitUntil([&]() { return m_settings->values().pg_enabled; }));
    EXPECT_TRUE(local->isChecked());
    EXPECT_FALSE(manage->parentWidget()->isHidden());
}

TEST_F(GlobalSettingsDialogTest, TypedTextIsWrittenWhenTheDialogClosesBeforeTheGatheredSave) {
    {
        // The block destroys the dialog while the typed text is still waiting to be saved, so the
        // closing itself has to hand it to the controller.
        core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
        auto* field = dialog.findChild<QLineEdit*>("gdtReceiverField");
        field->clear();
        QTest::keyClicks(field, "PVS1");
        // Shows that the typing alone hasn't reached the settings yet, so the value found after
        // the block comes from the closing.
        EXPECT_NE(m_settings->values().gdt_receiver, "PVS1");
    }
    EXPECT_EQ(m_settings->values().gdt_receiver, "PVS1");
    // An update that changes nothing lines up behind the save from the closing; once it is done,
    // the file can be read.
    runSync(m_settings->update([](core::CoreSettings&) {}));
    QFile file(local("core.settings.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"PVS1\""));
}

TEST_F(GlobalSettingsDialogTest, DatabaseFileNeedsItsOwnFolderGrantedAndTakesEffectAtTheNextStart) {
    m_dialogs.real << "databaseChoiceDialog";
    core::ui::settings::GlobalSettingsDialog dialog(m_context, m_urls);
    auto* storage = dialog.findChild<core::ui::settings::StorageSettingsSection*>();
    const QString folder = m_paths.root() + "/dbs";
    QDir().mkpath(folder);
    const QString file = folder + "/patienten.db";
    // The temporary QFile closes at the end of the statement and leaves an empty file, which is
    // enough because the test doesn't open it as a database.
    QFile(file).open(QIODevice::WriteOnly);
    // One round of choosing: the file stays the same and the granted folder varies. editLocation
    // waits for the real choice dialog, so it runs beside the test as in the password tests. If
    // that dialog doesn't appear, the round ends early instead of using a null pointer.
    auto choose = [&](const QString& grantedFolder) {
        m_dialogs.files = {file};
        m_dialogs.folders = {grantedFolder};
        bool finished = false;
        auto run = [&]() -> QCoro::Task<> {
            // Position 0 is the patient database, as the checks on patient_db_path and
            // location_patients show.
            co_await storage->editLocation(0);
            finished = true;
        };
        QCoro::Task<> task = run();
        QMessageBox* choice = nullptr;
        EXPECT_TRUE(test::waitUntil(
            [&]() { return (choice = dialog.findChild<QMessageBox*>("databaseChoiceDialog")); }));
        if (!choice)
            return;
        EXPECT_EQ(choice->windowTitle(), "Datenbank auswählen");
        choice->findChild<QPushButton*>("fileButton")->click();
        EXPECT_TRUE(test::waitUntil([&]() { return finished; }));
    };

    // The root lies above the file's folder, and granting it isn't enough: the exact folder is
    // wanted. That makes two messages, the request and the refusal, and the setting stays as it
    // was.
    choose(m_paths.root());
    ASSERT_EQ(m_dialogs.messages.size(), 2);
    EXPECT_EQ(m_dialogs.messages[0].title, "Datenbankordner freigeben");
    EXPECT_EQ(m_dialogs.messages[1].title, "Datenbankauswahl fehlgeschlagen");
    EXPECT_EQ(m_dialogs.messages[1].text, "Bitte den Ordner der ausgewählten Datenbank freigeben.");
    EXPECT_EQ(m_settings->values().patient_db_path, "");

    // A slash at the end still counts as the same folder. This round adds one message to the two
    // before and no refusal.
    choose(folder + "/");
    EXPECT_EQ(m_dialogs.messages.size(), 3);
    EXPECT_EQ(m_settings->values().patient_db_path, file);
    EXPECT_EQ(dialog.findChild<QLabel*>("location_patients")->text(), file);
    // Setting and label already name the new file, while the store that is open now stays on its
    // local one.
    EXPECT_EQ(m_patients->dbPath(), local("vexooffice_patients.db"));
}

TEST_F(GlobalSettingsDialogTest, ManageDatabaseOpensThePatientManagerInPlaceOfTheSettings) {
    QWidget window;
    window.show();
    // Given to window as a child, so window deletes it if nothing else has. It is still asked for
    // its visibility after the click, so the click may hide or close it but not delete it on the
    // spot.
    auto* dialog = new core::ui::settings::GlobalSettingsDialog(m_context, m_urls, &window);
    dialog->show();
    dialog->findChild<QPushButton*>("managePatientsButton")->click();
    EXPECT_FALSE(dialog->isVisible());
    auto* manager = window.findChild<core::ui::patients::PatientManagerDialog*>();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->isVisible());
    // The manager belongs to the window and not to the settings dialog it was opened from, so it
    // stays when that dialog goes.
    EXPECT_EQ(manager->parentWidget(), &window);
}

} // namespace
