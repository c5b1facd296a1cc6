/*
 * Puts the sign-in widget on screen over a working user database and checks which card it shows,
 * what it says and who ends up signed in. A test prepares users or damages the shared file, opens
 * the gate, acts on child widgets found by object name, then reads the result from the gate's
 * face, its labels and the controller. Password work and reopening finish later, so their results
 * are waited for, while changes to the user list and logging out are read back at once.
 * Controller, preferences and gate are shared fixture state: the controller must exist before the
 * gate and go after it. The last part repeats one scenario for several ways a shared user table
 * can vanish.
 */
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QWheelEvent>
#include <functional>

#include "core/database/user_db_controller.h"
#include "core/module_theme.h"
#include "core/ui/users/login_gate.h"
#include "platform/preferences.h"
#include "support/accessible_names.h"
#include "support/ci_skip.h"
#include "support/db_test_support.h"
#include "support/real_dialogs.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/small_disk.h"
#include "support/test_helpers.h"
#include "support/text_step.h"

using namespace vexo;
using core::AppUser;
using core::UserDbController;
using core::ui::users::LoginGate;
using test::runSync;

namespace {

// Owns one controller, one preferences file and one gate for each test. Tests that need another
// starting state replace m_users before they call openGate, because the gate is built on the
// controller that m_users holds at that moment.
class LoginGateTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_prefs = std::make_unique<platform::SettingsFilePreferences>(m_paths.root() + "/prefs.ini");
        core::UserDbOptions options;
        // Two iterations keep the password hashing short; the tests add and check many passwords,
        // and none of them depends on the strength of the hash.
        options.passwordIterations = 2;
        m_users = std::make_unique<UserDbController>(m_secrets, *m_prefs, m_paths.paths(),
                                                     std::make_shared<platform::SystemClock>(),
                                                     logger(core::kSystemModule), options);
        ASSERT_TRUE(QDir().mkpath(m_paths.root() + "/share"));
        // The folder is new and empty here, so the controller starts without users and a gate
        // opened straight away shows the set-up card. Tests for a lost or locked file use another
        // folder or build a new controller.
        runSync(m_users->init(m_paths.root() + "/share"));
    }
    // The gate goes first because it is built on the controller. The controller is reset by hand
    // as well: m_prefs is declared after m_users, so plain member destruction would take the
    // preferences away while the controller built on them was still alive.
    void TearDown() override {
        m_gate.reset();
        m_users.reset();
        LoggedTest::TearDown();
    }
    // Can be called again within a test. The new gate is built before the assignment destroys the
    // old one, so a reference returned by an earlier call must not be used after the next call.
    LoginGate& openGate() {
        m_gate = std::make_unique<LoginGate>(*m_users, *m_prefs, nullptr,
                                             core::Logger(QString::fromLatin1(core::kMainModule), m_log));
        m_gate->resize(800, 600);
        m_gate->show();
        return *m_gate;
    }
    // Looks the widget up by object name anywhere below the gate, hidden cards included. A wrong
    // name or type is reported with the name, but null is still returned: ASSERT_TRUE cannot be
    // used in a function that returns a value.
    template <typename W> W* child(const char* name) {
        auto* w = m_gate->findChild<W*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    // QPushButton::click runs the connected slots before it returns and does nothing on a disabled
    // button. What a slot starts in the background is not finished yet, so callers wait for the
    // outcome afterwards.
    void click(const char* button) { child<QPushButton>(button)->click(); }
    // Waits until the label shows the expected text; fails with what it shows instead.
    static void expectShown(const std::function<QString()>& shown, const QString& expected) {
        // The text is read again on each poll through the callback, and once more for the message,
        // so a timeout reports what the label really showed at the end.
        EXPECT_TRUE(test::waitUntil([&]() { return shown() == expected; }))
            << "shows \"" << shown().toStdString() << "\" instead of \"" << expected.toStdString() << '"';
    }
    QString setupError() { return child<QLabel>("setupErrorLabel")->text(); }
    QString signInError() { return child<QLabel>("signInErrorLabel")->text(); }
    // Also used on fields that still hold the entries of a refused attempt, as in the loop over
    // bad entries. It therefore relies on typeText replacing the old content instead of adding to
    // it.
    void fillSetup(const QString& name, const QString& pw, const QString& repeat) {
        test::typeText(child<QLineEdit>("newUsernameField"), name);
        test::typeText(child<QLineEdit>("newPasswordField"), pw);
        test::typeText(child<QLineEdit>("confirmPasswordField"), repeat);
    }

    // Shared by all controllers a test builds, so a second controller meets the same secrets as
    // the one that wrote the user file. It is declared first and thus outlives the controllers
    // held by the fixture.
    test::MemorySecretStore m_secrets;
    std::unique_ptr<UserDbController> m_users;
    // Kept when a test replaces m_users, which lets the remembered user and the mark for a folder
    // signed in from carry over to the next controller, as on a restarted workstation.
    std::unique_ptr<platform::SettingsFilePreferences> m_prefs;
    std::shared_ptr<test::RecordingLogSink> m_log = std::make_shared<test::RecordingLogSink>();
    std::unique_ptr<LoginGate> m_gate;
};

TEST_F(LoginGateTest, FirstUserSetupRefusesBadEntries) {
    LoginGate& gate = openGate();
    ASSERT_EQ(gate.face(), LoginGate::Face::Setup);
    // Each row breaks one rule. The reserved names are compared without outer spaces and without
    // regard to case: " kein benutzer " is refused just like "Kein Benutzer". Passwords are
    // compared exactly, so "pw" and "pW" do not match.
    const struct {
        QString name, pw, repeat, error;
    } cases[] = {
        {"   ", "pw", "pw", "Bitte geben Sie einen Benutzernamen ein."},
        {"Anna", "", "", "Ein Passwort ist zwingend erforderlich."},
        {"Anna", "pw", "pW", "Die Passwörter stimmen nicht überein."},
        {" Gast", "pw", "pw",
         "Dieser Benutzername ist nicht zulässig: „Gast“, „Unbekannt“ und „Kein Benutzer“ sind für das "
         "Programm reserviert."},
        {" kein benutzer ", "pw", "pw",
         "Dieser Benutzername ist nicht zulässig: „Gast“, „Unbekannt“ und „Kein Benutzer“ sind für das "
         "Programm reserviert."},
        {"UNBEKANNT", "pw", "pw",
         "Dieser Benutzername ist nicht zulässig: „Gast“, „Unbekannt“ und „Kein Benutzer“ sind für das "
         "Programm reserviert."},
    };
    for (const auto& c : cases) {
        fillSetup(c.name, c.pw, c.repeat);
        click("createUserButton");
        SCOPED_TRACE(c.name.toStdString());
        expectShown([this]() { return setupError(); }, c.error);
        // Trimming is for checking and storing; the field keeps what was typed, for example "
        // Gast" with its leading space, so the person can correct the entry instead of typing it
        // again.
        EXPECT_EQ(child<QLineEdit>("newUsernameField")->text(), c.name) << "typed text kept";
        EXPECT_TRUE(m_users->users().isEmpty());
    }
}

TEST_F(LoginGateTest, FirstUserIsStoredTrimmedAndSignedIn) {
    LoginGate& gate = openGate();
    QSignalSpy signedIn(&gate, &LoginGate::signedIn);
    // The name has outer spaces and the password is nothing but spaces. The name is stored as "Dr.
    // Weiß", while the password must stay three spaces long: it is not trimmed and does not count
    // as empty.
    fillSetup("  Dr. Weiß ", "   ", "   ");
    // Qt signals are public functions, so calling returnPressed directly runs the slots connected
    // to Enter without needing the window to be active or the field to have the focus.
    child<QLineEdit>("confirmPasswordField")->returnPressed();
    ASSERT_TRUE(test::waitUntil([&]() { return signedIn.count() == 1; }));
    ASSERT_EQ(m_users->users().size(), 1);
    const AppUser user = m_users->users()[0];
    EXPECT_EQ(user.username, "Dr. Weiß");
    EXPECT_TRUE(runSync(m_users->verifyPassword(user.id, "   ")));
    ASSERT_TRUE(m_users->currentUser());
    EXPECT_EQ(m_users->currentUser()->id, user.id);
    EXPECT_EQ(m_prefs->value("last_logged_in_user_id").toString(), user.id);
    EXPECT_EQ(gate.face(), LoginGate::Face::Shell);
    // The set-up fields are emptied after success, so the entries do not wait there for whoever
    // sees the card next.
    EXPECT_TRUE(child<QLineEdit>("newUsernameField")->text().isEmpty());
}

TEST_F(LoginGateTest, PreselectsTheRememberedUserOrFallsBackToTheFirst) {
    runSync(m_users->addUser("Anna", "a"));
    const AppUser bernd = runSync(m_users->addUser("Bernd", "b"));
    const AppUser carla = runSync(m_users->addUser("Carla", "c"));
    // Written before the gate exists, because the gate is expected to pick its user when it opens.
    // Bernd is the middle of three, so neither "take the first" nor "take the last" would pass by
    // chance.
    m_prefs->setValue("last_logged_in_user_id", bernd.id);
    {
        LoginGate& gate = openGate();
        EXPECT_EQ(gate.face(), LoginGate::Face::SignIn);
        ASSERT_TRUE(gate.selectedUser());
        EXPECT_EQ(gate.selectedUser()->id, bernd.id);
        EXPECT_EQ(child<QComboBox>("userCombo")->currentData().toString(), bernd.id);
        EXPECT_EQ(child<QComboBox>("userCombo")->count(), 3);
    }
    // Bernd's id no longer matches any user, so the next gate has to fall back to the first entry,
    // Anna, instead of opening with nobody selected.
    runSync(m_users->deleteUser(bernd.id));
    LoginGate& gate = openGate();
    EXPECT_EQ(gate.selectedUser()->username, "Anna");
    (void)carla;
}

TEST_F(LoginGateTest, WrongPasswordKeepsTheTextChoosingAnotherUserClearsIt) {
    const AppUser anna = runSync(m_users->addUser("Anna", "richtig"));
    runSync(m_users->addUser("Bernd", "b"));
    LoginGate& gate = openGate();
    QSignalSpy signedIn(&gate, &LoginGate::signedIn);
    auto* password = child<QLineEdit>("passwordField");
    // Pressed with an empty field first: this gets a message of its own and is not reported as a
    // wrong password.
    click("loginButton");
    expectShown([this]() { return signInError(); }, "Bitte geben Sie Ihr Passwort ein.");
    test::typeText(password, "falsch");
    click("loginButton");
    expectShown([this]() { return signInError(); }, "Falsches Passwort! Bitte versuchen Sie es erneut.");
    // The typed text stays, selected, so the next key replaces it.
    EXPECT_EQ(password->text(), "falsch");
    EXPECT_EQ(password->selectedText(), "falsch");
    EXPECT_TRUE(password->hasFocus());
    // With "falsch" selected, the key replaces the whole text and leaves "x". Without the
    // selection the field would hold "falschx", and the next attempt would fail again.
    QTest::keyClicks(password, "x");
    EXPECT_EQ(password->text(), "x");
    EXPECT_FALSE(m_users->currentUser());

    auto* combo = child<QComboBox>("userCombo");
    combo->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user.
    // The test emits it by hand so that the gate reacts as it does to a pick from the list.
    combo->activated(1);
    EXPECT_EQ(gate.selectedUser()->username, "Bernd");
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_TRUE(signInError().isEmpty());

    combo->setCurrentIndex(0);
    combo->activated(0);
    test::typeText(password, "richtig");
    password->returnPressed();
    ASSERT_TRUE(test::waitUntil([&]() { return signedIn.count() == 1; }));
    EXPECT_EQ(m_users->currentUser()->id, anna.id);
    EXPECT_EQ(m_prefs->value("last_logged_in_user_id").toString(), anna.id);
    EXPECT_EQ(gate.face(), LoginGate::Face::Shell);

    // Signing out brings the sign-in back with the same user selected.
    m_users->logout();
    // No waiting here: the gate must have changed its card by the time logout returns. The same
    // holds wherever a test reads the face right after logout.
    EXPECT_EQ(gate.face(), LoginGate::Face::SignIn);
    EXPECT_EQ(gate.selectedUser()->id, anna.id);
}

TEST_F(LoginGateTest, UserWithoutPasswordMustSetOne) {
    const AppUser user = runSync(m_users->addUser("Ohne", ""));
    LoginGate& gate = openGate();
    QSignalSpy signedIn(&gate, &LoginGate::signedIn);
    auto* button = child<QPushButton>("loginButton");
    // "&&" shows as one "&" (a single one would mark a keyboard mnemonic).
    EXPECT_EQ(button->text(), "Speichern && Anmelden");
    EXPECT_FALSE(child<QLabel>("passwordNotice")->isHidden());
    auto* newPassword = child<QLineEdit>("newPasswordField");
    // isVisibleTo asks whether the field would show if the gate were visible, so it tests which of
    // the two password fields this card uses without depending on the state of the window.
    EXPECT_TRUE(newPassword->isVisibleTo(&gate));
    EXPECT_FALSE(child<QLineEdit>("passwordField")->isVisibleTo(&gate));

    // An empty entry is refused here too, so a user stored without a password cannot get in by
    // pressing the button. The refusal appears in the ordinary sign-in error label.
    button->click();
    expectShown([this]() { return signInError(); },
                "Aus Sicherheitsgründen ist ab sofort ein Passwort zwingend erforderlich.");
    EXPECT_FALSE(m_users->currentUser());

    // The eye shows the text; a successful set hides it again.
    newPassword->findChild<QAction*>("showPasswordAction")->trigger();
    EXPECT_EQ(newPassword->echoMode(), QLineEdit::Normal);
    test::typeText(newPassword, "neu");
    newPassword->returnPressed();
    ASSERT_TRUE(test::waitUntil([&]() { return signedIn.count() == 1; }));
    EXPECT_EQ(newPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(newPassword->text().isEmpty());
    ASSERT_TRUE(m_users->currentUser());
    // The current user must already carry the new state. A stale copy taken before the password
    // was stored would still say hasPassword is false.
    EXPECT_TRUE(m_users->currentUser()->hasPassword);
    EXPECT_TRUE(runSync(m_users->verifyPassword(user.id, "neu")));
}

TEST_F(LoginGateTest, FirstUserAddedElsewhereTurnsSetupIntoSignIn) {
    LoginGate& gate = openGate();
    EXPECT_EQ(gate.face(), LoginGate::Face::Setup);
    // Goes straight to the controller and not through the card. The open gate has to notice the
    // new user and leave the set-up by the time the call returns, or it would go on offering to
    // create a first user.
    runSync(m_users->addUser("Von", "woanders"));
    EXPECT_EQ(gate.face(), LoginGate::Face::SignIn);
    EXPECT_EQ(child<QPushButton>("loginButton")->text(), "Anmelden");
}

} // namespace

namespace {

TEST_F(LoginGateTest, ChoosingAnotherUserWhileThePasswordIsCheckedSignsInTheCheckedOne) {
    const AppUser anna = runSync(m_users->addUser("Anna", "richtig"));
    runSync(m_users->addUser("Bernd", "b"));
    LoginGate& gate = openGate();
    QSignalSpy signedIn(&gate, &LoginGate::signedIn);
    test::typeText(child<QLineEdit>("passwordField"), "richtig");
    click("loginButton");
    // The check runs on its own thread; meanwhile someone picks Bernd.
    auto* combo = child<QComboBox>("userCombo");
    // The locked list is the first guard. The two calls below get past it, since a disabled combo
    // box still accepts setCurrentIndex from code and its signal can still be emitted, so the gate
    // must also hold on to the user whose check was started.
    EXPECT_FALSE(combo->isEnabled());
    combo->setCurrentIndex(1);
    combo->activated(1);
    ASSERT_TRUE(test::waitUntil([&]() { return signedIn.count() == 1; }));
    EXPECT_EQ(m_users->currentUser()->id, anna.id);
    // Checks the user carried by the signal as well as the controller's: both must be Anna,
    // although the list stands on Bernd when the check ends.
    EXPECT_EQ(signedIn.at(0).at(0).value<AppUser>().id, anna.id);
}

TEST_F(LoginGateTest, PasswordsShownDuringSetUpAreHiddenOnEveryLaterCard) {
    LoginGate& gate = openGate();
    auto* newPassword = child<QLineEdit>("newPasswordField");
    // The eye is a button with a name a screen reader can say.
    const QList<QToolButton*> eyes = newPassword->findChildren<QToolButton*>();
    ASSERT_FALSE(eyes.isEmpty());
    for (QToolButton* eye : eyes) {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(eye);
        ASSERT_NE(a11y, nullptr);
        EXPECT_EQ(a11y->text(QAccessible::Name), "Passwort anzeigen");
    }
    // Shown once before the set-up is completed. If the mode were not reset on success, the
    // sign-in card after logout would show the next password in plain text.
    newPassword->findChild<QAction*>("showPasswordAction")->trigger();
    EXPECT_EQ(newPassword->echoMode(), QLineEdit::Normal);
    QSignalSpy signedIn(&gate, &LoginGate::signedIn);
    fillSetup("Anna", "pw", "pw");
    click("createUserButton");
    ASSERT_TRUE(test::waitUntil([&]() { return signedIn.count() == 1; }));
    m_users->logout();
    ASSERT_EQ(gate.face(), LoginGate::Face::SignIn);
    for (const char* name : {"passwordField", "newPasswordField", "confirmPasswordField"})
        EXPECT_EQ(child<QLineEdit>(name)->echoMode(), QLineEdit::Password) << name;
}

// The eye of every password field is a Tab stop right after its field, and Space on it shows the
// passwords.
TEST_F(LoginGateTest, EveryPasswordEyeIsReachedByTabAndPressedBySpace) {
    LoginGate& gate = openGate();
    gate.activateWindow();
    // Qt reports a focus widget only while one of the application's windows is active. Without
    // this wait focusWidget could return null and the Tab checks below would fail for no reason of
    // the gate's.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&gate));
    for (const char* name : {"newPasswordField", "confirmPasswordField"}) {
        SCOPED_TRACE(name);
        auto* field = child<QLineEdit>(name);
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, Qt::Key_Tab);
        QWidget* eye = QApplication::focusWidget();
        ASSERT_TRUE(eye);
        ASSERT_EQ(eye->parentWidget(), field)
            << eye->metaObject()->className() << " " << eye->objectName().toStdString();
        EXPECT_EQ(test::accessibleNameOf(eye), "Passwort anzeigen");
        // Compared with the mode before the key press and not with Normal, so the check holds
        // whether or not the first round's press has changed the second field as well.
        const QLineEdit::EchoMode before = field->echoMode();
        QTest::keyClick(eye, Qt::Key_Space);
        EXPECT_NE(field->echoMode(), before);
        // Shift+Tab from the eye must lead back to its own field, which shows that the two are
        // neighbours in the Tab order in both directions.
        QTest::keyClick(eye, Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), field);
    }
}

TEST_F(LoginGateTest, UnusableUserDatabaseOffersNeitherSetUpNorSignIn) {
    // Never opened, as when the application-support folder cannot hold the file.
    core::UserDbOptions options;
    options.passwordIterations = 2;
    // Replaces the controller opened in SetUp by one whose init is never called. The gate is
    // opened afterwards, so it meets the unopened database from the start.
    m_users = std::make_unique<UserDbController>(m_secrets, *m_prefs, m_paths.paths(),
                                                 std::make_shared<platform::SystemClock>(),
                                                 logger(core::kSystemModule), options);
    LoginGate& gate = openGate();
    EXPECT_EQ(gate.face(), LoginGate::Face::Unreachable);
    EXPECT_FALSE(child<QPushButton>("createUserButton")->isVisible());
    EXPECT_FALSE(child<QPushButton>("loginButton")->isVisible());
    EXPECT_TRUE(child<QPushButton>("retryUserDbButton")->isVisible());
    EXPECT_EQ(child<QLabel>("userDbUnreachableText")->text(),
              "Die Benutzer-Datenbank ist noch nicht geöffnet.");
    EXPECT_FALSE(m_users->currentUser());
}

// Another workstation holds the shared user file under an exclusive lock while this one starts: the
// card says so and lets nobody in, "Erneut versuchen" reaches the file once the lock is gone, and the
// sign-in works against the shared users.
TEST_F(LoginGateTest, SharedUserFileUnderLockShowsWhyAndSignsInOnceItOpens) {
    // A folder apart from the one SetUp opened, so the fixture's first controller has no
    // connection to the file that gets locked below.
    const QString share = m_paths.root() + "/praxis";
    core::UserDbOptions options;
    options.passwordIterations = 2;
    // Short waits and a single retry let an attempt on the locked file give up quickly, so the
    // test does not sit through the normal patience for a busy file.
    options.file.busyTimeoutMs = 50;
    options.file.busyRetries = 1;
    options.file.busyPauseMs = 10;
    // Only the button tries again within this test.
    options.reopenIntervalMs = 60 * 60 * 1000;
    AppUser anna;
    {
        // The other workstation has its own preferences, so signing in or adding users there
        // leaves no trace in this workstation's file. The block ends before the lock is taken,
        // which closes that controller first.
        test::MemoryPreferences elsewherePreferences;
        UserDbController elsewhere(m_secrets, elsewherePreferences, m_paths.paths(),
                                   std::make_shared<platform::SystemClock>(), logger(core::kSystemModule),
                                   options);
        ASSERT_TRUE(QDir().mkpath(share));
        runSync(elsewhere.init(share));
        anna = runSync(elsewhere.addUser("Anna", "richtig"));
    }
    auto lock = std::make_unique<test::RawDb>(share + "/vexooffice_users.db");
    // BEGIN EXCLUSIVE takes the lock at once, without waiting for a first write, and holds it
    // until the rollback below. The init that follows therefore meets the lock for certain.
    lock->exec("BEGIN EXCLUSIVE");
    m_users = std::make_unique<UserDbController>(m_secrets, *m_prefs, m_paths.paths(),
                                                 std::make_shared<platform::SystemClock>(),
                                                 logger(core::kSystemModule), options);
    // A failed init throws but leaves the controller usable: the gate reads the reason from it and
    // later asks the same object to open the file again.
    EXPECT_THROW(runSync(m_users->init(share)), std::exception);

    LoginGate& gate = openGate();
    ASSERT_EQ(gate.face(), LoginGate::Face::Unreachable);
    const QString text = child<QLabel>("userDbUnreachableText")->text();
    EXPECT_TRUE(text.contains("im gemeinsamen Ordner ist nicht erreichbar")) << text.toStdString();
    EXPECT_TRUE(text.contains(share + "/vexooffice_users.db")) << text.toStdString();
    EXPECT_TRUE(text.contains("Grund: von einem anderen Arbeitsplatz gesperrt")) << text.toStdString();
    EXPECT_EQ(child<QLabel>("userDbUnreachableTitle")->text(),
              "Gemeinsame Benutzer-Datenbank nicht erreichbar");
    EXPECT_FALSE(child<QPushButton>("createUserButton")->isVisible()) << "no first-user set-up";
    test::expectEveryControlNamed(gate);

    // Pressed while the lock still holds: still no way in.
    auto* retry = child<QPushButton>("retryUserDbButton");
    QTest::keyClick(retry, Qt::Key_Space);
    // The attempt has to be over before the face is read. Otherwise the card would still say
    // unreachable merely because nothing had been decided yet.
    ASSERT_TRUE(test::waitUntil([&]() { return !m_users->isReopening(); }));
    EXPECT_EQ(gate.face(), LoginGate::Face::Unreachable);

    lock->exec("ROLLBACK");
    lock.reset();
    QTest::keyClick(retry, Qt::Key_Space);
    ASSERT_TRUE(test::waitUntil([&]() { return gate.face() == LoginGate::Face::SignIn; }))
        << "the sign-in card once the file opens";
    ASSERT_TRUE(gate.selectedUser());
    EXPECT_EQ(gate.selectedUser()->id, anna.id);
    QSignalSpy signedIn(&gate, &LoginGate::signedIn);
    auto* password = child<QLineEdit>("passwordField");
    password->setFocus();
    QTest::keyClicks(password, "richtig");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&]() { return signedIn.count() == 1; }));
    EXPECT_EQ(m_users->currentUser()->id, anna.id);
}

// A damaged shared user file: the reason is told, and nothing offers to make a first user.
TEST_F(LoginGateTest, DamagedSharedUserFileIsToldAndOffersNoSetUp) {
    const QString share = m_paths.root() + "/praxis";
    QDir().mkpath(share);
    QFile damaged(share + "/vexooffice_users.db");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // An SQLite file starts with a fixed header, and 4096 letters x do not contain it, so the file
    // is read as damaged. A file of zero bytes would not do: SQLite takes that for a new, empty
    // database.
    damaged.write(QByteArray(4096, 'x'));
    damaged.close();
    core::UserDbOptions options;
    options.passwordIterations = 2;
    m_users = std::make_unique<UserDbController>(m_secrets, *m_prefs, m_paths.paths(),
                                                 std::make_shared<platform::SystemClock>(),
                                                 logger(core::kSystemModule), options);
    EXPECT_THROW(runSync(m_users->init(share)), std::exception);
    LoginGate& gate = openGate();
    gate.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&gate));
    EXPECT_EQ(gate.face(), LoginGate::Face::Unreachable);
    EXPECT_TRUE(child<QLabel>("userDbUnreachableText")->text().contains("beschädigt"));
    // The retry button is the control to use on this card, so it must hold the focus when the card
    // opens and answer to the keyboard without a search by Tab.
    EXPECT_EQ(QApplication::focusWidget(), child<QPushButton>("retryUserDbButton"));
    // A local user file here would mean that the gate had quietly moved to a second set of users
    // while the shared one was damaged.
    EXPECT_FALSE(QFile::exists(m_paths.paths().appSupport + "/vexooffice_users.db"));
}

// A user whose password an older version left in the keychain signs in before the keychain has
// answered: the sign-in waits for it instead of calling the password wrong.
TEST_F(LoginGateTest, OldKeychainPasswordWaitsForTheKeychainNeverCalledWrong) {
    const QString share = m_paths.root() + "/share";
    {
        test::RawDb raw(share + "/vexooffice_users.db");
        // The row says there is a password but holds no hash, which marks it as one whose password
        // still lies in the secret store under the user's id. It is written straight into the
        // table because addUser would not leave such a row.
        raw.exec("INSERT INTO users (id, username, hasPassword, passwordHash) VALUES ('7', 'Alt', 1, '')");
    }
    core::UserDbOptions options;
    options.passwordIterations = 2;
    m_users = std::make_unique<UserDbController>(m_secrets, *m_prefs, m_paths.paths(),
                                                 std::make_shared<platform::SystemClock>(),
                                                 logger(core::kSystemModule), options);
    // Later makes init return without fetching the old passwords, so the user list is ready while
    // user 7 still cannot be checked.
    runSync(m_users->init(share, UserDbController::LegacyPasswords::Later));
    LoginGate& gate = openGate();
    gate.setWaitingForKeychain(true);
    ASSERT_EQ(gate.face(), LoginGate::Face::SignIn);
    QSignalSpy signedIn(&gate, &LoginGate::signedIn);
    auto* password = child<QLineEdit>("passwordField");
    password->setFocus();
    QTest::keyClicks(password, "geheim");
    click("loginButton");
    // The card says it waits and is free again: the check went past the point of a sign-in or an error.
    auto* notice = child<QLabel>("signInKeychainNotice");
    // Both conditions are needed: the notice shows that the attempt was put on hold, and the
    // enabled list shows that the card has been released. Looking for a missing error any sooner
    // would prove nothing.
    ASSERT_TRUE(test::waitUntil([&]() {
        return notice->text().contains("sobald er antwortet") && child<QComboBox>("userCombo")->isEnabled();
    }));
    EXPECT_TRUE(signInError().isEmpty()) << signInError().toStdString();
    EXPECT_TRUE(child<QLabel>("signInKeychainNotice")->text().contains("sobald er antwortet"));
    EXPECT_EQ(signedIn.count(), 0);
    EXPECT_TRUE(child<QComboBox>("userCombo")->isEnabled()) << "the card is not held while it waits";
    // The keychain answers with the old entry.
    m_secrets.entries.insert("user_pwd_7", "geheim");
    gate.setWaitingForKeychain(false);
    ASSERT_TRUE(test::waitUntil([&]() { return signedIn.count() == 1; }));
    EXPECT_EQ(m_users->currentUser()->id, "7");
}

// The reception PC: a low window with the largest text still reaches the create button by scrolling.
TEST_F(LoginGateTest, FirstUserCardScrollsToItsButtonOnALowWindowWithLargeText) {
    // Made before the gate, so the cards are laid out with the large text from the beginning, and
    // kept until the test ends.
    test::TextStep largest;
    LoginGate& gate = openGate();
    gate.resize(1024, 420);
    auto* button = child<QPushButton>("createUserButton");
    ASSERT_TRUE(test::waitUntil([&]() { return button->isVisible(); }));
    QWidget* card = button->parentWidget();
    // Climbs from the card to the widget inside the scroll area, then to the viewport, then to the
    // area itself. If a level is added to or taken from the layout, the cast gives null and the
    // next line reports it.
    auto* scroll = qobject_cast<QScrollArea*>(card->parentWidget()->parentWidget()->parentWidget());
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    // The layouts settle after the resize: the card takes its contents' height and the scroll bar its range.
    ASSERT_TRUE(test::waitUntil([&]() {
        return button->geometry().bottom() <= card->contentsRect().bottom() && bar->maximum() > 0;
    })) << "the layout settles";
    // The card is as tall as its contents: the button lies whole inside it.
    EXPECT_LE(button->geometry().bottom(), card->contentsRect().bottom());
    ASSERT_GT(bar->maximum(), 0) << "the card is taller than the window";
    const QPoint inside = scroll->viewport()->rect().center();
    // An angle delta of 120 is one notch of a usual wheel, and the minus sign turns it towards the
    // user, which scrolls down. The event is sent directly, so the bar can be read as soon as
    // sendEvent returns.
    QWheelEvent wheel(inside, scroll->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0) << "the wheel scrolls the card";
    // Tab from the last field to the button brings it into view.
    gate.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&gate));
    // Back to the top, undoing the wheel. Otherwise the button might already be in view and the
    // Tab check would pass without any scrolling.
    bar->setValue(0);
    auto* confirm = child<QLineEdit>("confirmPasswordField");
    confirm->setFocus();
    // Past the field's eye.
    QTest::keyClick(confirm, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), button);
    // Gives the button's rectangle in viewport coordinates and works it out anew on each poll,
    // since it moves as the area scrolls. The test below wants the whole rectangle inside, not
    // just an edge of it.
    const auto shown = [&]() {
        return QRect(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
    };
    // Scrolled once the focus has moved; wait for the scroll rather than a fixed pause.
    EXPECT_TRUE(test::waitUntil([&]() { return scroll->viewport()->rect().contains(shown()); }));
}

TEST_F(LoginGateTest, CardsOpenOnTheirFirstFieldAndEveryControlHasAnAccessibleName) {
    LoginGate& gate = openGate();
    gate.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&gate));
    EXPECT_EQ(QApplication::focusWidget(), child<QLineEdit>("newUsernameField"));
    const auto expectNamed = [this](QWidget* card) {
        for (QWidget* w : card->findChildren<QWidget*>()) {
            const bool control =
                qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w);
            // Controls of hidden cards and those that cannot take the focus are passed over,
            // because nobody can reach them at that moment. The failure message names the object
            // to look for.
            if (control && w->isVisibleTo(card) && w->focusPolicy() != Qt::NoFocus) {
                EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
            }
        }
    };
    expectNamed(child<QPushButton>("createUserButton")->window());
    runSync(m_users->addUser("Anna", "pw"));
    ASSERT_EQ(gate.face(), LoginGate::Face::SignIn);
    // The change of card came from the new user and not from a click, yet the focus must have
    // moved to the password field, or typing would go to a field that is no longer shown.
    EXPECT_EQ(QApplication::focusWidget(), child<QLineEdit>("passwordField"));
    expectNamed(child<QPushButton>("loginButton")->parentWidget());
}

TEST_F(LoginGateTest, LocalStandInForTheSharedUserFileIsShownOnTheCards) {
    LoginGate& gate = openGate();
    EXPECT_FALSE(child<QLabel>("setupStorageNotice")->isVisible());
    const QString notice =
        "Die gemeinsame Benutzerdatenbank ist nicht erreichbar; es wird die lokale verwendet.";
    // Emits the controller's own signal by hand, so the notice can be tested without making a
    // shared folder fail. The gate is told the text and shows it unchanged.
    Q_EMIT m_users->fallbackNoticeChanged(notice);
    EXPECT_TRUE(child<QLabel>("setupStorageNotice")->isVisible());
    EXPECT_EQ(child<QLabel>("setupStorageNotice")->text(), notice);
    runSync(m_users->addUser("Anna", "pw"));
    ASSERT_EQ(gate.face(), LoginGate::Face::SignIn);
    // The notice arrived while the set-up card was showing. It must be on the sign-in card as
    // well, which was hidden then and gets no second signal.
    EXPECT_TRUE(child<QLabel>("signInStorageNotice")->isVisible());
    // An empty text means the fallback is over: the label has to disappear and not stay behind as
    // a blank line.
    Q_EMIT m_users->fallbackNoticeChanged(QString());
    EXPECT_FALSE(child<QLabel>("signInStorageNotice")->isVisible());
}

TEST_F(LoginGateTest, EveryCardNamesItsControlsAndKeepsItsLabelsWhileTyping) {
    LoginGate& gate = openGate();
    test::typeText(child<QLineEdit>("newUsernameField"), "Anna");
    test::expectEveryControlNamed(gate);
    const struct {
        const char* label;
        const char* field;
        const char* text;
    } setup[] = {{"newUsernameLabel", "newUsernameField", "Benutzername (Pflichtfeld)"},
                 {"setupPasswordLabel", "newPasswordField", "Passwort (Pflichtfeld)"},
                 {"confirmPasswordLabel", "confirmPasswordField", "Passwort wiederholen"}};
    for (const auto& c : setup) {
        auto* label = child<QLabel>(c.label);
        EXPECT_TRUE(label->isVisible()) << c.label;
        EXPECT_EQ(label->text(), c.text);
        // The buddy ties a label to its field: Qt uses it for keyboard mnemonics and as a source
        // for the accessible name. Labels are checked after typing, when a placeholder would
        // already be gone.
        EXPECT_EQ(label->buddy(), child<QLineEdit>(c.field));
    }
    runSync(m_users->addUser("Anna", "pw"));
    // Bert has no password, so choosing him below changes the sign-in card to the form with the
    // new-password field, whose label and names are then checked as well.
    runSync(m_users->addUser("Bert", ""));
    ASSERT_EQ(gate.face(), LoginGate::Face::SignIn);
    test::expectEveryControlNamed(gate);
    EXPECT_TRUE(child<QLabel>("passwordLabel")->isVisible());
    EXPECT_EQ(child<QLabel>("userLabel")->buddy(), child<QComboBox>("userCombo"));
    auto* combo = child<QComboBox>("userCombo");
    combo->setCurrentIndex(1);
    Q_EMIT combo->activated(1);
    ASSERT_EQ(gate.selectedUser()->username, "Bert");
    EXPECT_TRUE(child<QLabel>("forcedPasswordLabel")->isVisible());
    EXPECT_EQ(child<QLabel>("forcedPasswordLabel")->buddy(), child<QLineEdit>("newPasswordField"));
    test::expectEveryControlNamed(gate);
}

TEST_F(LoginGateTest, ErrorsOnBothCardsAreDrawnRed) {
    test::TextStep sheet(0);
    const QColor red = core::StatusColours::standard().error;
    LoginGate& gate = openGate();
    click("createUserButton");
    ASSERT_TRUE(test::waitUntil([&]() { return !setupError().isEmpty(); }));
    EXPECT_EQ(setupError(), "Bitte geben Sie einen Benutzernamen ein.");
    // A style sheet reaches a widget's palette when the widget is polished, which may not have
    // happened yet. Forcing it here makes the colour readable without waiting for the label to be
    // painted.
    child<QLabel>("setupErrorLabel")->ensurePolished();
    EXPECT_EQ(child<QLabel>("setupErrorLabel")->palette().color(QPalette::WindowText), red);
    runSync(m_users->addUser("Anna", "pw"));
    ASSERT_EQ(gate.face(), LoginGate::Face::SignIn);
    test::typeText(child<QLineEdit>("passwordField"), "falsch");
    click("loginButton");
    expectShown([this]() { return signInError(); }, "Falsches Passwort! Bitte versuchen Sie es erneut.");
    child<QLabel>("signInErrorLabel")->ensurePolished();
    EXPECT_EQ(child<QLabel>("signInErrorLabel")->palette().color(QPalette::WindowText), red);
    // The counter-check: an ordinary label on the same card is not red, so the colour belongs to
    // the error labels and not to all text.
    EXPECT_NE(child<QLabel>("passwordLabel")->palette().color(QPalette::WindowText), red);
}

TEST_F(LoginGateTest, TheUserListLooksLikeADropDown) {
    test::TextStep sheet(0);
    runSync(m_users->addUser("Anna", "pw"));
    openGate();
    auto* users = child<QComboBox>("userCombo");
    const QImage drawn = users->grab().toImage();
    // The arrow: dark ink in the drop-down's place at the right end, clear of the outline.
    int ink = 0;
    // Scans the 22 columns from width - 26 to width - 5 and leaves out four rows at the top and
    // bottom; at a width of 200 these are columns 174 to 195. The margins keep the frame from
    // being counted as part of the arrow.
    for (int x = drawn.width() - 26; x < drawn.width() - 4; ++x)
        for (int y = 4; y < drawn.height() - 4; ++y)
            ink += drawn.pixelColor(x, y).lightness() < 160 ? 1 : 0;
    // At least 13 dark pixels are wanted, so a few stray ones do not pass for an arrow, while its
    // exact shape stays open.
    EXPECT_GT(ink, 12);
}

TEST_F(LoginGateTest, EnterOnTheFocusedButtonPressesIt) {
    LoginGate& gate = openGate();
    gate.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&gate));
    QSignalSpy signedIn(&gate, &LoginGate::signedIn);
    fillSetup("Anna", "pw", "pw");
    auto* create = child<QPushButton>("createUserButton");
    create->setFocus(Qt::TabFocusReason);
    QTest::keyClick(create, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&]() { return signedIn.count() == 1; }));
    m_users->logout();
    ASSERT_EQ(gate.face(), LoginGate::Face::SignIn);
    test::typeText(child<QLineEdit>("passwordField"), "pw");
    auto* login = child<QPushButton>("loginButton");
    login->setFocus(Qt::TabFocusReason);
    // The Enter key of the number pad is a different key code from Return, which the first half
    // uses. Both must press the focused button. The spy keeps counting across the logout, hence
    // two at the end.
    QTest::keyClick(login, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(test::waitUntil([&]() { return signedIn.count() == 2; }));
}

TEST_F(LoginGateTest, KeychainNoticeShowsOnBothCardsWhileItWaits) {
    LoginGate& gate = openGate();
    EXPECT_FALSE(child<QLabel>("setupKeychainNotice")->isVisible());
    // Set while the set-up card is showing, and not repeated after the change of card below: the
    // waiting state belongs to the gate and has to appear on whichever card comes next.
    gate.setWaitingForKeychain(true);
    EXPECT_TRUE(child<QLabel>("setupKeychainNotice")->isVisible());
    EXPECT_TRUE(child<QLabel>("setupKeychainNotice")->text().contains("Schlüsselbund"));
    runSync(m_users->addUser("Anna", "pw"));
    ASSERT_EQ(gate.face(), LoginGate::Face::SignIn);
    EXPECT_TRUE(child<QLabel>("signInKeychainNotice")->isVisible());
    gate.setWaitingForKeychain(false);
    EXPECT_FALSE(child<QLabel>("signInKeychainNotice")->isVisible());
}

} // namespace

// How the shared user table went away, and what the sign-in card says about it.
struct GoneCase {
    const char* label;
    // Called after makePractice and before the workstation starts. It runs test assertions inside,
    // which is why it returns nothing.
    std::function<void(const QString& folder)> spoil; // works on a practice folder with all its tables
    // Kept as UTF-8 bytes and turned into a QString where it is used. It must match the
    // controller's wording exactly, since the card's full text and the log line are both built
    // from it.
    const char* reason;
    bool newWorkstationSetsUp; // only a folder with none of the practice's tables looks like a new practice
};

// GoogleTest finds this by argument lookup and prints the label for a failed case; without it the
// report would show the raw bytes of the struct.
void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.label;
}

// The user table has to stay first: makePractice skips it with mid(1), as the controller has
// already created that file.
const QStringList kPracticeTables{"vexooffice_users.db", "vexooffice_patients.db", "vexooffice_logs.db",
                                  "vexooffice_email_history.db"};

// A failed assertion in here ends this helper but not the test that called it. A name that is not
// in the folder counts as a failure, so a case cannot pass on a folder that never held the tables.
void removeTables(const QString& folder, const QStringList& names) {
    for (const QString& name : names)
        ASSERT_TRUE(QFile::remove(folder + "/" + name)) << name.toStdString();
}

// What a folder holds, to see that nothing was made in it (or made it).
QStringList contentsOf(const QString& folder) {
    // A missing folder gets an entry of its own, so it does not compare equal to an empty one.
    // That is how a test notices a folder being created where there was none.
    if (!QFileInfo(folder).isDir())
        return {"<kein Ordner>"};
    // Hidden and system entries are listed too, so that side files are not overlooked. Sorting by
    // name makes two listings of the same content equal.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// Adds a practice folder that can be spoiled and restored. The order is makePractice, then the
// damage, then startWorkstation and openGate; bringTheTableBack needs the bytes that makePractice
// saved.
class SharedUserTableGoneTest : public LoginGateTest, public ::testing::WithParamInterface<GoneCase> {
protected:
    QString share() const { return m_paths.root() + "/praxis"; }
    QString userFile() const { return share() + "/vexooffice_users.db"; }
    core::UserDbOptions quickOptions() const {
        core::UserDbOptions options;
        options.passwordIterations = 2;
        // Automatic attempts every 20 milliseconds let the test see several of them and the
        // recovery without pressing the retry button.
        options.reopenIntervalMs = 20;
        return options;
    }
    // The practice as the other workstations keep it: Anna in the user table, and the other tables.
    void makePractice() {
        ASSERT_TRUE(QDir().mkpath(share()));
        // Separate preferences, so that creating the practice does not mark this workstation as
        // one that has signed in from the folder. The test decides that later through
        // startWorkstation.
        test::MemoryPreferences elsewherePreferences;
        UserDbController elsewhere(m_secrets, elsewherePreferences, m_paths.paths(),
                                   std::make_shared<platform::SystemClock>(), logger(core::kSystemModule),
                                   quickOptions());
        runSync(elsewhere.init(share()));
        m_anna = runSync(elsewhere.addUser("Anna", "richtig"));
        for (const QString& name : kPracticeTables.mid(1))
            test::RawDb(share() + "/" + name).exec("CREATE TABLE IF NOT EXISTS t (x)");
        QFile file(userFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The whole file is kept in memory, so the table that comes back is the same one, with
        // Anna's id and password, and not a new table that merely looks like it.
        m_table = file.readAll();
    }
    // The share is back with the practice's user table.
    void bringTheTableBack() {
        // Needed for the case in which the folder itself was removed; for the others it finds the
        // folder and changes nothing.
        ASSERT_TRUE(QDir().mkpath(share()));
        QFile file(userFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(m_table), m_table.size());
    }
    // Stands for a program start. The old gate and controller are dropped first, in that order,
    // and the mark is set or removed before the new controller is built, so its init finds the
    // intended past.
    void startWorkstation(bool signedInHereBefore) {
        m_gate.reset();
        m_users.reset();
        // The mark is kept per folder: the prefix is followed by the folder's path. Having signed
        // in from one share says nothing about another.
        const QString key = QString::fromLatin1(UserDbController::kSignedInFromPrefix) + share();
        if (signedInHereBefore)
            m_prefs->setValue(key, true);
        else
            m_prefs->remove(key);
        m_users = std::make_unique<UserDbController>(m_secrets, *m_prefs, m_paths.paths(),
                                                     std::make_shared<platform::SystemClock>(),
                                                     logger(core::kSystemModule), quickOptions());
        try {
            runSync(m_users->init(share()));
        } catch (const std::exception&) {
            // The card says why.
        }
    }

    AppUser m_anna;
    QByteArray m_table;
};

// A workstation starts while the shared user table is gone: only a plainly new practice (a folder with
// none of the practice's tables, on a workstation that never signed in from it) gets the first-user
// set-up. Otherwise the card names the file and the reason, keeps trying without making any file or
// folder, and offers the sign-in as soon as the practice's table is back.
TEST_P(SharedUserTableGoneTest, OffersNoSetUpAndSignsInOnceTheTableIsBack) {
    // Both pasts run in one test, so the folder is wiped and built anew at the start of each
    // round.
    for (const bool thisWorkstation : {true, false}) {
        SCOPED_TRACE(thisWorkstation ? "this workstation" : "a new workstation");
        QDir(share()).removeRecursively();
        makePractice();
        GetParam().spoil(share());
        // Taken after the damage and before the start, so whatever the controller or its attempts
        // create shows up as a difference.
        const QStringList before = contentsOf(share());
        const QString failureLine = "Konnte User-DB unter " + userFile() +
                                    " nicht öffnen: " + QString::fromUtf8(GetParam().reason) + ".";
        // The log keeps the lines of the first round, so the count before the start is remembered
        // and exactly one more is expected later, however many attempts fail.
        const qsizetype loggedBefore = logLines("System").filter(failureLine).size();
        startWorkstation(thisWorkstation);
        LoginGate& gate = openGate();
        // Of the cases below this is true just for the empty folder on a workstation without the
        // mark. The round ends here, as the checks for an unreachable table do not apply.
        if (!thisWorkstation && GetParam().newWorkstationSetsUp) {
            EXPECT_EQ(gate.face(), LoginGate::Face::Setup);
            continue;
        }
        ASSERT_EQ(gate.face(), LoginGate::Face::Unreachable);
        EXPECT_EQ(child<QLabel>("userDbUnreachableTitle")->text(),
                  "Gemeinsame Benutzer-Datenbank nicht erreichbar");
        EXPECT_EQ(child<QLabel>("userDbUnreachableText")->text(),
                  "Die Benutzer-Datenbank im gemeinsamen Ordner ist nicht erreichbar:\n" + userFile() +
                      "\nGrund: " + QString::fromUtf8(GetParam().reason));
        EXPECT_FALSE(child<QPushButton>("createUserButton")->isVisible()) << "no first-user set-up";
        EXPECT_TRUE(child<QPushButton>("retryUserDbButton")->isVisible());
        // It keeps trying on its own; each attempt makes nothing, and the reason is logged once.
        QSignalSpy changed(m_users.get(), &UserDbController::changed);
        // An attempt accounts for two changed signals, so six of them stand for three attempts.
        // Counting signals ties the check to real attempts and not to a fixed pause.
        ASSERT_TRUE(test::waitUntil([&]() { return changed.count() >= 6; })) << "three more attempts";
        EXPECT_EQ(gate.face(), LoginGate::Face::Unreachable);
        EXPECT_EQ(contentsOf(share()), before);
        EXPECT_FALSE(QFile::exists(m_paths.paths().appSupport + "/vexooffice_users.db"));
        EXPECT_EQ(logLines("System").filter(failureLine).size(), loggedBefore + 1)
            << logLines("System").join('\n').toStdString();

        // Nothing is pressed after this: one of the automatic attempts must find the file and move
        // the gate to the sign-in.
        bringTheTableBack();
        ASSERT_TRUE(test::waitUntil([&]() { return gate.face() == LoginGate::Face::SignIn; }))
            << "the sign-in once the table is back";
        ASSERT_TRUE(gate.selectedUser());
        EXPECT_EQ(gate.selectedUser()->id, m_anna.id);
        EXPECT_EQ(m_users->users().size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharedUserTableGoneTest,
    ::testing::Values(
        GoneCase{"FileDeleted", [](const QString& f) { removeTables(f, {"vexooffice_users.db"}); },
                 "die Datei fehlt", false},
        GoneCase{"FileEmptied",
                 [](const QString& f) {
                     QFile file(f + "/vexooffice_users.db");
                     // Opening with Truncate is enough to leave a file of zero bytes. SQLite would
                     // accept it as a new database, so the case makes sure that it is reported and
                     // not filled with an empty user table.
                     ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                 },
                 "die Datei ist leer (0 Byte)", false},
        GoneCase{"OnlyTheLogLeft",
                 [](const QString& f) {
                     // Leaves vexooffice_logs.db behind. One remaining table shows that a practice
                     // lives in this folder, so even a new workstation gets no set-up.
                     removeTables(
                         f, {"vexooffice_users.db", "vexooffice_patients.db", "vexooffice_email_history.db"});
                 },
                 "die Datei fehlt", false},
        GoneCase{"OnlyTheMailHistoryLeft",
                 [](const QString& f) {
                     removeTables(f, {"vexooffice_users.db", "vexooffice_patients.db", "vexooffice_logs.db"});
                 },
                 "die Datei fehlt", false},
        GoneCase{"FolderMissing", [](const QString& f) { ASSERT_TRUE(QDir(f).removeRecursively()); },
                 "der Ordner fehlt", false},
        // The sight of a share that is not mounted: its mount point, empty, on the parent's file system.
        GoneCase{"FolderEmpty", [](const QString& f) { removeTables(f, kPracticeTables); },
                 "der Ordner ist leer: das Netzlaufwerk ist nicht verbunden", true}),
    test::rowLabel);

// Signing in from the shared table is remembered on this workstation (per folder, in the per-machine
// preferences file), so the table deleted later is reported instead of offering a first user.
TEST_F(LoginGateTest, SignInFromTheSharedTableIsRememberedAndItsLossReported) {
    const QString share = m_paths.root() + "/share";
    const QString key = QString::fromLatin1(UserDbController::kSignedInFromPrefix) + share;
    LoginGate& gate = openGate();
    // Nobody has been added since SetUp opened the folder, and this workstation has no mark for
    // it, so the set-up is right here. The same folder must be judged differently after the
    // sign-in below.
    ASSERT_EQ(gate.face(), LoginGate::Face::Setup) << "an empty folder on a new workstation: a new practice";
    EXPECT_FALSE(m_prefs->contains(key));
    fillSetup("Anna", "pw", "pw");
    click("createUserButton");
    ASSERT_TRUE(test::waitUntil([&]() { return gate.face() == LoginGate::Face::Shell; }));
    EXPECT_TRUE(m_prefs->value(key).toBool());
    // Read back from the file as the next start does.
    platform::SettingsFilePreferences again(m_paths.root() + "/prefs.ini");
    EXPECT_TRUE(again.value(key).toBool());

    // The next start finds the folder empty (the share not mounted): no set-up, the reason instead.
    m_gate.reset();
    m_users.reset();
    // The user file was the sole table in this folder, so removing it leaves the folder empty. A
    // new workstation would be offered the set-up at this sight; the mark set by the sign-in is
    // what makes the difference.
    ASSERT_TRUE(QFile::remove(share + "/vexooffice_users.db"));
    core::UserDbOptions options;
    options.passwordIterations = 2;
    m_users = std::make_unique<UserDbController>(m_secrets, again, m_paths.paths(),
                                                 std::make_shared<platform::SystemClock>(),
                                                 logger(core::kSystemModule), options);
    EXPECT_THROW(runSync(m_users->init(share)), std::exception);
    LoginGate& next = openGate();
    EXPECT_EQ(next.face(), LoginGate::Face::Unreachable);
    EXPECT_TRUE(child<QLabel>("userDbUnreachableText")
                    ->text()
                    .endsWith("Grund: der Ordner ist leer: das Netzlaufwerk ist nicht verbunden"));
    EXPECT_TRUE(contentsOf(share).isEmpty());
}

// A share unmounted while this workstation was away: its mount point is empty and nothing is made on
// the local disk beneath it; once the share is mounted again with the practice's table, the card signs
// in from there.
TEST_F(LoginGateTest, UnmountedShareIsReportedAndTheRemountedTableSignsIn) {
    test::SmallDisk disk;
    if (!disk.mount())
        VEXO_SKIP_OUTSIDE_CI("mounting a small file system is not allowed here");
    const QString share = disk.mountPoint();
    const QString file = share + "/vexooffice_users.db";
    core::UserDbOptions options;
    options.passwordIterations = 2;
    options.reopenIntervalMs = 20;
    QByteArray table;
    {
        UserDbController first(m_secrets, *m_prefs, m_paths.paths(),
                               std::make_shared<platform::SystemClock>(), logger(core::kSystemModule),
                               options);
        runSync(first.init(share));
        const AppUser anna = runSync(first.addUser("Anna", "richtig"));
        // Being signed in from this folder is what leaves the mark in m_prefs, and adding a user
        // alone is not a sign-in. The later controller uses the same preferences and therefore
        // reports the empty mount point instead of offering a set-up.
        first.setCurrentUser(anna);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        table = f.readAll();
    }
    // The controller and the file object above are gone by now. A file still open on the disk
    // would keep the system from unmounting it.
    ASSERT_TRUE(disk.unmount());
    m_users = std::make_unique<UserDbController>(m_secrets, *m_prefs, m_paths.paths(),
                                                 std::make_shared<platform::SystemClock>(),
                                                 logger(core::kSystemModule), options);
    EXPECT_THROW(runSync(m_users->init(share)), std::exception);
    LoginGate& gate = openGate();
    ASSERT_EQ(gate.face(), LoginGate::Face::Unreachable);
    EXPECT_TRUE(child<QLabel>("userDbUnreachableText")
                    ->text()
                    .endsWith("Grund: der Ordner ist leer: das Netzlaufwerk ist nicht verbunden"));
    QSignalSpy changed(m_users.get(), &UserDbController::changed);
    // Four signals at two for each attempt. The attempts run against the bare mount point, where a
    // database opened for creation would land on the local disk.
    ASSERT_TRUE(test::waitUntil([&]() { return changed.count() >= 4; })) << "two more attempts";
    EXPECT_TRUE(contentsOf(share).isEmpty()) << "nothing made on the local disk under the mount point";

    ASSERT_TRUE(disk.mount());
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(table);
    }
    ASSERT_TRUE(test::waitUntil([&]() { return gate.face() == LoginGate::Face::SignIn; }));
    EXPECT_EQ(gate.selectedUser()->username, "Anna");
    // The path shows that the users come from the mounted share and not from a local replacement
    // with the same content.
    EXPECT_EQ(m_users->dbPath(), file);
    // Both are dropped before the last unmount, as the open database would keep the disk busy.
    // With the disk gone, the folder listed below is the local one, and a file made there in the
    // meantime would come to light.
    m_gate.reset();
    m_users.reset();
    ASSERT_TRUE(disk.unmount());
    EXPECT_TRUE(contentsOf(share).isEmpty()) << "no hidden local table beneath the share";
}
