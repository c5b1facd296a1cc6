/*
 * Checks the dialogs for adding users, changing passwords and deleting users against a real
 * UserDbController, while secrets, preferences and most questions to the user come from test
 * doubles. The pure name and password rules are tested through a static function first; after
 * that, dialogs are opened by pressing buttons in user management, filled in, and answered.
 * Results are then read from several sides: the controller's user list, verifyPassword, the log
 * and the message bars. Saving and list refreshes may finish after a press returns, so many checks
 * wait on a condition first. The last fixture moves the user table to a shared folder and takes it
 * away between opening a dialog and saving.
 */
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include "core/database/user_db_controller.h"
#include "core/module_theme.h"
#include "core/ui/shell/message_bar.h"
#include "core/ui/users/add_user_dialog.h"
#include "core/ui/users/change_password_dialog.h"
#include "core/ui/users/user_management_dialog.h"
#include "support/accessible_names.h"
#include "support/db_test_support.h"
#include "support/fits_screen.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"
#include "support/text_step.h"

using namespace vexo;
using core::AppUser;
using core::ui::users::AddUserDialog;
using test::runSync;

namespace {

AppUser existing(const QString& name) {
    AppUser u;
    u.id = name;
    u.username = name;
    return u;
}

// The texts are UTF-8 literals and go through QString::fromUtf8 before use, because the expected
// messages contain umlauts.
struct AddCase {
    const char* label;
    const char* name;
    const char* password;
    const char* repeat;
    const char* refusal; // nullptr: accepted; "": silently refused
};

class AddUserCheckTest : public ::testing::TestWithParam<AddCase> {};

// Calls the static check directly with one known user, "empfang", so no dialog or database takes
// part in these rows.
TEST_P(AddUserCheckTest, ChecksInOrder) {
    const auto refused =
        AddUserDialog::refusal(QString::fromUtf8(GetParam().name), QString::fromUtf8(GetParam().password),
                               QString::fromUtf8(GetParam().repeat), {existing("empfang")});
    // Three outcomes must stay apart: no value means accepted, an empty text means refused without
    // a message, and other text is the message itself. The fallback "<accepted>" keeps a wrongly
    // accepted input from comparing equal to the silent refusal. The streamed dereference is
    // evaluated only when the expectation fails, that is, when a value exists.
    if (!GetParam().refusal)
        EXPECT_FALSE(refused.has_value()) << refused->toStdString();
    else
        EXPECT_EQ(refused.value_or("<accepted>"), QString::fromUtf8(GetParam().refusal));
}

// Some rows pin the order and not just the rule: "NothingTyped" lacks both name and password yet
// expects the silent refusal, so the name is judged before the password. Names are compared
// trimmed and without regard to case ("  gast " is reserved, "Empfang" collides with "empfang").
// Passwords are taken literally: "a" and "a " differ, and three spaces count as a password.
INSTANTIATE_TEST_SUITE_P(
    Table, AddUserCheckTest,
    ::testing::Values(
        AddCase{"BlankName", "  ", "x", "x", ""}, AddCase{"NothingTyped", "", "", "", ""},
        AddCase{"NoPassword", "Anna", "", "", "Ein Passwort ist zwingend erforderlich."},
        AddCase{"RepeatDiffers", "Anna", "a", "b", "Die Passwörter stimmen nicht überein."},
        AddCase{"RepeatHasTrailingSpace", "Anna", "a", "a ", "Die Passwörter stimmen nicht überein."},
        AddCase{"ReservedGast", "Gast", "a", "a", "Dieser Benutzername ist nicht zulässig."},
        AddCase{"ReservedGastPadded", "  gast ", "a", "a", "Dieser Benutzername ist nicht zulässig."},
        AddCase{"ReservedKeinBenutzer", "Kein Benutzer", "a", "a", "Dieser Benutzername ist nicht zulässig."},
        AddCase{"ReservedUnbekannt", "UNBEKANNT", "a", "a", "Dieser Benutzername ist nicht zulässig."},
        AddCase{"ExistingOtherCase", "Empfang", "a", "a", "Ein Benutzer mit diesem Namen existiert bereits."},
        AddCase{"PaddedNameBlankPassword", " Anna ", "   ", "   ", nullptr}),
    test::rowLabel);

// Gives each test its own controller with an initialised user table. The helper objects live in
// the fixture because the controller is built from them and must not outlive them.
class UserDialogsTest : public test::LoggedTest {
protected:
    // The base set-up comes first because the paths and the logger used below are inherited. The
    // options have to be filled in before the controller is constructed with them.
    void SetUp() override {
        LoggedTest::SetUp();
        core::UserDbOptions options;
        options.passwordIterations = 2;
        m_users = std::make_unique<core::UserDbController>(m_secrets, m_userPreferences, m_paths.paths(),
                                                           std::make_shared<platform::SystemClock>(),
                                                           logger(core::kSystemModule), options);
        runSync(m_users->init(""));
    }
    // The controller goes before the base class clears up, since it was built with the inherited
    // logger and paths.
    void TearDown() override {
        m_users.reset();
        LoggedTest::TearDown();
    }
    // Keeps the controller's order, so tests comparing against a list check the order of users as
    // well as their names.
    QStringList names() const {
        QStringList out;
        for (const AppUser& u : m_users->users())
            out << u.username;
        return out;
    }

    test::MemorySecretStore m_secrets;
    test::FakeDialogService m_dialogs;
    test::MemoryPreferences m_userPreferences;
    // Declared after the stores it was built from; members are destroyed in reverse order, so the
    // controller would go first even without the reset in TearDown.
    std::unique_ptr<core::UserDbController> m_users;
};

// How the user answers a dialog opened from user management.
enum class Press { SaveButton, EnterKey, CancelButton, EscapeKey };

struct PressCase {
    const char* label;
    Press press;
};

// GoogleTest finds this overload by the argument's type and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const PressCase& c, std::ostream* os) {
    *os << c.label;
}

// A failed ASSERT leaves only this function, not the calling test. The callers therefore go on to
// wait for the dialog to disappear, and that wait reports the failure in the test itself.
void answer(QDialog* dialog, Press press) {
    switch (press) {
    case Press::SaveButton:
        ASSERT_TRUE(test::press(dialog, "Speichern"));
        break;
    case Press::EnterKey:
        test::pressKey(dialog, Qt::Key_Return);
        break;
    case Press::CancelButton:
        ASSERT_TRUE(test::press(dialog, "Abbrechen"));
        break;
    case Press::EscapeKey:
        test::pressKey(dialog, Qt::Key_Escape);
        break;
    }
}

// The expected outcome for each way of answering: the two saving presses must change the data, the
// other two must leave it as it was.
bool saves(Press press) {
    return press == Press::SaveButton || press == Press::EnterKey;
}

const PressCase kPresses[] = {{"SaveButton", Press::SaveButton},
                              {"EnterKey", Press::EnterKey},
                              {"CancelButton", Press::CancelButton},
                              {"EscapeKey", Press::EscapeKey}};

// The add-user and change-password dialogs as user management opens them, typed into and answered by
// their own buttons and keys.
class UserManagementRoadTest : public UserDialogsTest, public ::testing::WithParamInterface<PressCase> {
protected:
    // Built on first use, so a test can add users before the window exists and find their rows and
    // buttons in it. Later calls return the same window while it lives; once it has closed and
    // been deleted, the QPointer is null and the next call would build a new one.
    core::ui::users::UserManagementDialog& management() {
        if (!m_management) {
            m_management = new core::ui::users::UserManagementDialog(*m_users, m_dialogs, nullptr,
                                                                     logger(core::kUsersModule));
            m_management->setAttribute(Qt::WA_DeleteOnClose);
            m_management->show();
        }
        return *m_management;
    }
    // The window refers to the controller, so it must be deleted before the base TearDown resets
    // m_users. If the window has already deleted itself, the pointer is null and the delete does
    // nothing.
    void TearDown() override {
        delete m_management.data();
        UserDialogsTest::TearDown();
    }
    // Presses the management's button and returns the dialog it opened.
    QDialog* openFromManagement(const QString& button, const QString& dialogName) {
        // EXPECT is used because ASSERT cannot return from a function with a result. The callers
        // assert on the returned dialog instead.
        EXPECT_TRUE(test::press(&management(), button)) << button.toStdString();
        return test::openDialog(dialogName);
    }

    QPointer<core::ui::users::UserManagementDialog> m_management;
};

TEST_P(UserManagementRoadTest, AddUserStoresTheTypedUserOnlyWhenSaved) {
    // Chefin is added directly through the controller and then signed in; her name is what the log
    // line further down must start with.
    const AppUser admin = runSync(m_users->addUser("Chefin", "pw"));
    m_users->setCurrentUser(admin);
    QPointer<QDialog> add = openFromManagement("addUserButton", "addUserDialog");
    ASSERT_TRUE(add);
    // Name and password are both padded with spaces on purpose: the name must be stored as
    // "Empfang", while the password has to keep its spaces.
    test::typeInto(*add, "usernameField", "  Empfang ");
    test::typeInto(*add, "passwordField", " a ");
    test::typeInto(*add, "repeatField", " a ");
    answer(add, GetParam().press);
    // The QPointer turns null only when the dialog object is destroyed, so this waits for its
    // deletion and not merely for it to be hidden.
    ASSERT_TRUE(test::waitUntil([&]() { return !add; })) << "the add-user dialog stayed open";
    if (!saves(GetParam().press)) {
        EXPECT_EQ(names(), QStringList({"Chefin"}));
        // Chefin was added without a dialog, so this also requires that addUser on its own writes
        // no such line under "Benutzer".
        EXPECT_FALSE(logLines("Benutzer").join('\n').contains("angelegt"));
        return;
    }
    EXPECT_EQ(names(), QStringList({"Chefin", "Empfang"}));
    EXPECT_TRUE(logLines("Benutzer").contains("Chefin|Benutzer 'Empfang' angelegt"));
    // Index 1 is Empfang, because Chefin was added first. Checking with " a " shows that the
    // password was not trimmed on its way to the table.
    EXPECT_TRUE(runSync(m_users->verifyPassword(m_users->users()[1].id, " a ")));
    // The row may appear after the dialog has gone, hence the wait. management() returns the
    // window that is already open here, so this looks at its refreshed list and not at a newly
    // filled one.
    EXPECT_TRUE(test::waitUntil([&]() { return management().findChild<QWidget*>("userRow_Empfang"); }))
        << "the list shows the new user";
}

TEST_P(UserManagementRoadTest, ChangePasswordStoresTheTypedPasswordOnlyWhenSaved) {
    const AppUser anna = runSync(m_users->addUser("Anna", "alt"));
    QPointer<QDialog> change = openFromManagement("changePasswordButton_Anna", "changePasswordDialog");
    ASSERT_TRUE(change);
    EXPECT_EQ(change->windowTitle(), "Passwort ändern für Anna");
    test::typeInto(*change, "passwordField", "neu");
    test::typeInto(*change, "repeatField", "neu");
    answer(change, GetParam().press);
    ASSERT_TRUE(test::waitUntil([&]() { return !change; })) << "the change-password dialog stayed open";
    // Both passwords are checked, so that exactly one fits: after Enter "neu" is true and "alt"
    // false, after Escape the other way round.
    EXPECT_EQ(runSync(m_users->verifyPassword(anna.id, "neu")), saves(GetParam().press));
    EXPECT_EQ(runSync(m_users->verifyPassword(anna.id, "alt")), !saves(GetParam().press));
    // Nobody is signed in during this test, so the entry is expected under "System" and not under
    // a user's name.
    EXPECT_EQ(logLines("Benutzer").contains("System|Passwort von 'Anna' geändert"), saves(GetParam().press));
    EXPECT_EQ(management().messageBar()->text(),
              saves(GetParam().press) ? "Passwort erfolgreich geändert" : "");
}

// Four presses for each of the two tests above make eight runs.
INSTANTIATE_TEST_SUITE_P(Table, UserManagementRoadTest, ::testing::ValuesIn(kPresses), test::rowLabel);

TEST_F(UserDialogsTest, AddUserRefusalIsShownAndTheDialogStays) {
    core::ui::users::UserManagementDialog management(*m_users, m_dialogs, nullptr,
                                                     logger(core::kUsersModule));
    management.show();
    ASSERT_TRUE(test::press(&management, "addUserButton"));
    QPointer<QDialog> add = test::openDialog("addUserDialog");
    ASSERT_TRUE(add);
    test::typeInto(*add, "usernameField", "Gast");
    test::typeInto(*add, "passwordField", "a");
    test::typeInto(*add, "repeatField", "a");
    ASSERT_TRUE(test::press(add, "Speichern"));
    // The bar belongs to the add dialog, so this plain pointer is valid only as long as that
    // dialog exists. It is not used again after the second, successful save.
    auto* bar = add->findChild<core::ui::shell::MessageBar*>();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(test::waitUntil([&]() { return !bar->text().isEmpty(); }));
    EXPECT_EQ(bar->text(), "Dieser Benutzername ist nicht zulässig.");
    EXPECT_EQ(bar->kind(), core::ui::shell::MessageBar::Kind::Error);
    EXPECT_TRUE(add && add->isVisible());
    // The refusal has to come before anything is stored: the table started empty and must still be
    // empty.
    EXPECT_TRUE(m_users->users().isEmpty());
    // Mended by typing, the same dialog saves.
    test::typeInto(*add, "usernameField", "Anna");
    test::pressKey(add, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&]() { return !add; }));
    // The name is "Anna" and not "GastAnna", which relies on typeInto replacing the old text. The
    // passwords typed for the first attempt are still in their fields and are used for this save.
    EXPECT_EQ(names(), QStringList({"Anna"}));
}

TEST_F(UserDialogsTest, ChangePasswordRefusesEmptyAndDifferingPasswordsAndStays) {
    const AppUser anna = runSync(m_users->addUser("Anna", "alt"));
    core::ui::users::UserManagementDialog management(*m_users, m_dialogs, nullptr,
                                                     logger(core::kUsersModule));
    management.show();
    ASSERT_TRUE(test::press(&management, "changePasswordButton_Anna"));
    QPointer<QDialog> change = test::openDialog("changePasswordDialog");
    ASSERT_TRUE(change);
    auto* bar = change->findChild<core::ui::shell::MessageBar*>();
    ASSERT_TRUE(bar);
    // Both fields are still empty at this press. The bar is read straight afterwards without
    // waiting, so the refusal must be shown before the press returns.
    ASSERT_TRUE(test::press(change, "Speichern"));
    EXPECT_EQ(bar->text(), "Das Passwort darf nicht leer sein");
    // Neither password is empty now, so this attempt gets past the first check and must fail on
    // the comparison of "neu" with "neu2".
    test::typeInto(*change, "passwordField", "neu");
    test::typeInto(*change, "repeatField", "neu2");
    ASSERT_TRUE(test::press(change, "Speichern"));
    EXPECT_EQ(bar->text(), "Die Passwörter stimmen nicht überein.");
    EXPECT_TRUE(change && change->isVisible());
    EXPECT_TRUE(runSync(m_users->verifyPassword(anna.id, "alt")));
}

// The three users give the list different rows to lay out: one signed in, one with an empty
// password, and one with a long double name that tests the width.
TEST_F(UserDialogsTest, EveryUserDialogFitsTheReceptionScreenAndNamesEveryControl) {
    const AppUser anna = runSync(m_users->addUser("Anna", "a"));
    runSync(m_users->addUser("Bert", ""));
    runSync(m_users->addUser("Carla-Sophie Müller-Lüdenscheidt", "c"));
    m_users->setCurrentUser(anna);
    {
        // Declared before the dialogs because its window is their parent. Locals are destroyed in
        // reverse order, so the dialogs go first; a parent destroyed earlier would try to delete
        // these stack objects itself.
        test::ReceptionScreen reception;
        QWidget* over = &reception.window();
        core::ui::users::UserManagementDialog management(*m_users, m_dialogs, over,
                                                         logger(core::kUsersModule));
        AddUserDialog add(*m_users, over, logger(core::kUsersModule));
        core::ui::users::ChangePasswordDialog change(*m_users, anna, over, logger(core::kUsersModule));
        // The list type is spelled out because the three pointers have different types and none
        // could be deduced. Each dialog is hidden again before the next is shown, and the trace
        // names the one that failed.
        for (QDialog* dialog : std::initializer_list<QDialog*>{&management, &add, &change}) {
            SCOPED_TRACE(dialog->objectName().toStdString());
            dialog->show();
            test::expectFitsItsScreen(*dialog);
            test::expectEveryControlNamed(*dialog);
            dialog->hide();
        }
        // Being signed in is a good state: the badge is drawn green, not in the colour of errors.
        management.show();
        auto* badge = management.findChild<QLabel*>("activeBadge");
        ASSERT_TRUE(badge);
        // Works on the pixels the badge really draws, so a style that overrides the intended
        // colour is noticed too.
        const QImage drawn = badge->grab().toImage();
        int green = 0;
        int red = 0;
        for (int x = 0; x < drawn.width(); ++x)
            for (int y = 0; y < drawn.height(); ++y) {
                // Only exact matches count; blended pixels at the edges of letters belong to
                // neither colour.
                green += drawn.pixelColor(x, y) == core::StatusColours::standard().success ? 1 : 0;
                red += drawn.pixelColor(x, y) == core::StatusColours::standard().error ? 1 : 0;
            }
        // More than a third must be green, which leaves room for text and edges: of 60 x 20 = 1200
        // pixels, at least 401. Not a single pixel may have the error colour.
        EXPECT_GT(green, drawn.width() * drawn.height() / 3);
        EXPECT_EQ(red, 0);
    }
}

TEST_F(UserDialogsTest, LastUserCannotBeDeletedAndDeletingTheSignedInUserCloses) {
    const AppUser anna = runSync(m_users->addUser("Anna", "a"));
    core::ui::users::UserManagementDialog dialog(*m_users, m_dialogs, nullptr, logger(core::kUsersModule));
    dialog.show();
    // Anna is the only user at this point. The refusal must come without a question, which is why
    // the list of asked questions is checked to be empty.
    runSync(dialog.deleteUser(anna));
    EXPECT_EQ(dialog.messageBar()->text(),
              "Der letzte Benutzer kann nicht gelöscht werden. Mindestens ein Benutzer muss vorhanden sein.");
    EXPECT_TRUE(m_dialogs.asked.isEmpty());

    const AppUser bert = runSync(m_users->addUser("Bert", "b"));
    m_users->setCurrentUser(anna);
    // The open window must have taken in the new user before the deletion is tried, and its list
    // is refreshed with a delay.
    ASSERT_TRUE(test::waitUntil([&]() { return dialog.findChild<QWidget*>("userRow_Bert") != nullptr; }));
    // The scripted reply to the next question; true stands for confirming the deletion.
    m_dialogs.answers = {true};
    runSync(dialog.deleteUser(bert));
    EXPECT_EQ(m_dialogs.asked.first().text, "Möchten Sie Benutzer 'Bert' wirklich löschen?");
    EXPECT_EQ(names(), QStringList({"Anna"}));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(logLines("Benutzer").contains("Anna|Benutzer 'Bert' gelöscht"));

    // Bert is gone, so without Carl the signed-in Anna would again be the last user and her
    // deletion would be refused before the question.
    const AppUser carl = runSync(m_users->addUser("Carl", "c"));
    Q_UNUSED(carl);
    m_dialogs.answers = {true};
    // Deleting oneself is allowed while another user remains, but it asks with a different text
    // that announces the sign-out, and afterwards the window must close.
    runSync(dialog.deleteUser(anna));
    EXPECT_EQ(m_dialogs.asked.last().text,
              "Möchten Sie Ihren aktuell angemeldeten Benutzer 'Anna' wirklich löschen? Sie "
              "werden anschließend abgemeldet.");
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(UserDialogsTest, DeleteButtonAsksAndRemovesTheUser) {
    // Lets this one question appear as a real message box instead of being answered by the fake,
    // so the test can read it and press its button.
    m_dialogs.real << "confirmDialog";
    runSync(m_users->addUser("Anna", "a"));
    runSync(m_users->addUser("Bert", "b"));
    core::ui::users::UserManagementDialog dialog(*m_users, m_dialogs, nullptr, logger(core::kUsersModule));
    dialog.show();
    ASSERT_TRUE(test::press(&dialog, "deleteUserButton_Bert"));
    auto* ask = test::openDialog<QMessageBox>("confirmDialog");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->windowTitle(), "Benutzer löschen");
    EXPECT_EQ(ask->text(), "Möchten Sie Benutzer 'Bert' wirklich löschen?");
    ASSERT_TRUE(test::press(ask, "Löschen"));
    // The deletion goes on after the button press returns; the vanished row shows that both the
    // table and the list have caught up.
    ASSERT_TRUE(test::waitUntil([&]() { return !dialog.findChild<QWidget*>("userRow_Bert"); }));
    EXPECT_EQ(names(), QStringList({"Anna"}));
    EXPECT_TRUE(dialog.findChild<QWidget*>("userRow_Anna"));
}

} // namespace

namespace {

// What a save does and how the shared table went away while the dialogs were open.
enum class Save { AddUser, ChangePassword, DeleteUser };
enum class Gone { Deleted, ReplacedByAnotherDatabase, ReplacedByAFolder };

// The reason is the bare clause without a full stop; the test puts it into the whole sentence that
// the dialog and the log must show.
struct GoneSaveCase {
    const char* label;
    Save save;
    Gone gone;
    const char* reason;
};

void PrintTo(const GoneSaveCase& c, std::ostream* os) {
    *os << c.label;
}

// Every file below the folder with its bytes (a folder as "<Ordner>"), to see that nothing was written.
QMap<QString, QByteArray> filesBelow(const QString& folder) {
    QMap<QString, QByteArray> out;
    const QDir dir(folder);
    // Looks one level deep: a subfolder is recorded by its marker and not entered. Hidden and
    // system entries are included, so a stray side file is noticed as well. An unreadable file
    // gets its own marker instead of being left out.
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (info.isDir()) {
            out.insert(info.fileName(), "<Ordner>");
            continue;
        }
        QFile file(info.absoluteFilePath());
        out.insert(info.fileName(),
                   file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unlesbar>"));
    }
    return out;
}

// The user table on the practice's share goes away while user management is open: the save says in
// the dialog's message bar which file and why within a few seconds, logs it, and writes no other file.
class SaveToAGoneTableTest : public UserDialogsTest, public ::testing::WithParamInterface<GoneSaveCase> {
protected:
    // The base class has already built a controller; it is replaced here by one whose table lies
    // in the shared folder. Bert is there so that a deletion concerns neither the last user nor
    // the signed-in one.
    void SetUp() override {
        UserDialogsTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(share()));
        core::UserDbOptions options;
        options.passwordIterations = 2;
        m_users = std::make_unique<core::UserDbController>(m_secrets, m_userPreferences, m_paths.paths(),
                                                           std::make_shared<platform::SystemClock>(),
                                                           logger(core::kSystemModule), options);
        runSync(m_users->init(share()));
        // Makes sure that the file the test will take away is the one the controller uses. If this
        // fails, GoogleTest skips the test body.
        ASSERT_EQ(m_users->dbPath(), userFile());
        m_users->setCurrentUser(runSync(m_users->addUser("Chefin", "pw")));
        runSync(m_users->addUser("Bert", "alt"));
    }
    QString share() const { return m_paths.root() + "/praxis"; }
    QString userFile() const { return share() + "/vexooffice_users.db"; }
    void takeTheTableAway(Gone gone) {
        switch (gone) {
        case Gone::Deleted:
            ASSERT_TRUE(QFile::remove(userFile()));
            break;
        case Gone::ReplacedByAnotherDatabase: {
            const QString other = share() + "/andere.db";
            {
                // The inner block closes this database before the file is moved, so that a
                // finished file takes the table's place.
                test::RawDb raw(other);
                // The replacement has a users table of its own and a stranger in it, so the save
                // must notice that the file is a different one, even though it is a readable
                // database.
                raw.exec("CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT, hasPassword INTEGER, "
                         "passwordHash TEXT)");
                raw.exec("INSERT INTO users VALUES ('1', 'Fremd', 0, '')");
            }
            // POSIX rename puts the new file over the existing one in a single step, whereas
            // QFile::rename refuses when the target exists. It also leaves no "andere.db" behind
            // in the share.
            ASSERT_TRUE(::rename(QFile::encodeName(other).constData(),
                                 QFile::encodeName(userFile()).constData()) == 0);
            break;
        }
        case Gone::ReplacedByAFolder:
            // A folder cannot be created while a file holds the same name, so the table is removed
            // first.
            ASSERT_TRUE(QFile::remove(userFile()));
            ASSERT_TRUE(QDir().mkpath(userFile()));
            break;
        }
    }
};

TEST_P(SaveToAGoneTableTest, TheDialogNamesTheFileAndTheReasonAndNothingIsWritten) {
    core::ui::users::UserManagementDialog management(*m_users, m_dialogs, nullptr,
                                                     logger(core::kUsersModule));
    management.show();
    QPointer<QDialog> dialog;
    // Deleting opens no dialog of its own, so its error is expected in the management window. The
    // other two cases switch to the bar of the dialog they open.
    core::ui::shell::MessageBar* bar = management.messageBar();
    switch (GetParam().save) {
    case Save::AddUser:
        ASSERT_TRUE(test::press(&management, "addUserButton"));
        dialog = test::openDialog("addUserDialog");
        ASSERT_TRUE(dialog);
        test::typeInto(*dialog, "usernameField", "Empfang");
        test::typeInto(*dialog, "passwordField", "neu");
        test::typeInto(*dialog, "repeatField", "neu");
        bar = qobject_cast<AddUserDialog*>(dialog.data())->messageBar();
        break;
    case Save::ChangePassword:
        ASSERT_TRUE(test::press(&management, "changePasswordButton_Bert"));
        dialog = test::openDialog("changePasswordDialog");
        ASSERT_TRUE(dialog);
        test::typeInto(*dialog, "passwordField", "neu");
        test::typeInto(*dialog, "repeatField", "neu");
        bar = qobject_cast<core::ui::users::ChangePasswordDialog*>(dialog.data())->messageBar();
        break;
    case Save::DeleteUser:
        // Queued before the button is pressed, since the question is asked during the press and
        // needs its reply ready.
        m_dialogs.answers.push_back(true); // "Löschen" in the confirmation
        break;
    }
    // The order matters: the dialog is open and filled in while the table is still there, then the
    // table goes, and only then are the snapshots taken. They already contain the deletion or
    // swap, so a later difference comes from the save.
    takeTheTableAway(GetParam().gone);
    const QMap<QString, QByteArray> shareBefore = filesBelow(share());
    const QMap<QString, QByteArray> localBefore = filesBelow(m_paths.paths().appSupport);
    const QStringList usersBefore = names();

    if (GetParam().save == Save::DeleteUser)
        ASSERT_TRUE(test::press(&management, "deleteUserButton_Bert"));
    else
        ASSERT_TRUE(test::press(dialog, "Speichern"));
    ASSERT_TRUE(test::waitUntil([&]() { return !bar->text().isEmpty(); }, 5000))
        << "a message within a few seconds";
    // For a deleted table this gives "Die Benutzer-Datenbank '<path>' kann nicht gespeichert
    // werden: die Datei wurde gelöscht." The bar and the log each put their own words in front of
    // it.
    const QString told = "Die Benutzer-Datenbank '" + userFile() +
                         "' kann nicht gespeichert werden: " + QString::fromUtf8(GetParam().reason) + ".";
    EXPECT_EQ(bar->text(), "Fehler beim Speichern: " + told);
    EXPECT_EQ(bar->kind(), core::ui::shell::MessageBar::Kind::Error);
    EXPECT_TRUE(bar->isVisible());
    if (dialog) {
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays with what was typed";
    }
    // Exactly one entry: a failure that is not logged is as wrong as one that is logged twice.
    EXPECT_EQ(logLines("System").filter("fehlgeschlagen: " + told).size(), 1)
        << logLines("System").join('\n').toStdString();
    // The share is compared byte by byte, which also covers the foreign database. In the local
    // folder only names are compared, so existing files may change there but none may be added or
    // disappear.
    EXPECT_EQ(filesBelow(share()), shareBefore) << "nothing written in the share";
    EXPECT_EQ(filesBelow(m_paths.paths().appSupport).keys(), localBefore.keys()) << "no local stand-in";
    // The list in memory must not run ahead of the table: no Empfang after a failed add, and Bert
    // still present after a failed deletion.
    EXPECT_EQ(names(), usersBefore);
    // The dialog is still open after the failed save and is removed before the management window
    // goes out of scope. In the deletion cases the pointer is null and nothing happens.
    delete dialog.data();
}

// A folder in the table's place is reported with the same reason as a foreign database. That
// variant is run for adding a user; the other two saves cover the deleted and the swapped file.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveToAGoneTableTest,
    ::testing::Values(
        GoneSaveCase{"AddUser_Deleted", Save::AddUser, Gone::Deleted, "die Datei wurde gelöscht"},
        GoneSaveCase{"AddUser_ReplacedByAnotherDatabase", Save::AddUser, Gone::ReplacedByAnotherDatabase,
                     "die Datei wurde durch eine andere ersetzt"},
        GoneSaveCase{"AddUser_ReplacedByAFolder", Save::AddUser, Gone::ReplacedByAFolder,
                     "die Datei wurde durch eine andere ersetzt"},
        GoneSaveCase{"ChangePassword_Deleted", Save::ChangePassword, Gone::Deleted,
                     "die Datei wurde gelöscht"},
        GoneSaveCase{"ChangePassword_ReplacedByAnotherDatabase", Save::ChangePassword,
                     Gone::ReplacedByAnotherDatabase, "die Datei wurde durch eine andere ersetzt"},
        GoneSaveCase{"DeleteUser_Deleted", Save::DeleteUser, Gone::Deleted, "die Datei wurde gelöscht"},
        GoneSaveCase{"DeleteUser_ReplacedByAnotherDatabase", Save::DeleteUser,
                     Gone::ReplacedByAnotherDatabase, "die Datei wurde durch eine andere ersetzt"}),
    test::rowLabel);

} // namespace
