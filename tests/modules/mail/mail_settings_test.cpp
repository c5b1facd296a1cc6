/*
 * Writes settings documents to disk, starts a mail controller on them and checks what it read,
 * where the password ended up and what a save writes back. A case writes its file before
 * initialize, which reads it, and then looks at the settings in memory, the file and the secret
 * store. Controllers given the same paths and the same store see each other's results, which is
 * how a restart is played. A store with persistent set to false stands for a computer without a
 * keychain. One case goes through the module's folder sync part instead, and the last two feed in
 * check intervals outside the allowed range.
 */
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include "core/data/folder_sync_part.h"
#include "modules/mail/mail_test_support.h"
#include "modules/mail/vexo_mail_controller.h"
#include "modules/mail/vexo_mail_module.h"
#include "platform/app_error.h"
#include "support/module_settings_fixture.h"
#include "support/range_setting_cases.h"
#include "support/run_sync.h"

using namespace vexo;
using Json = nlohmann::ordered_json;
using test::ModuleFolderSyncTest;
using test::ModuleSettingsTest;
using test::runSync;

namespace {

TEST_F(ModuleSettingsTest, MailWithoutFileGetsDefaultAccount) {
    test::TestMailController ctrl(m_paths.paths(), m_secrets, logger("VexoMail"));
    // Checked before initialize, so this line must come from the constructor and be the first and
    // only one so far.
    EXPECT_EQ(ctrl.logs(), QStringList{"Modul bereit."});
    runSync(ctrl.initialize(""));
    // Stops the test when the list is empty, since first() below needs an element.
    ASSERT_EQ(ctrl.settings().accounts.size(), 1);
    const mail::EmailAccount& a = ctrl.settings().accounts.first();
    EXPECT_EQ(a.imapServer, mail::EmailAccount::kDefaultImapServer);
    EXPECT_TRUE(a.emailUser.isEmpty());
    ASSERT_EQ(a.folders.size(), 1);
    EXPECT_EQ(a.folders.first().imapFolder, "INBOX");
    EXPECT_EQ(a.folders.first().inboxFolder, docs("Vexooffice/VexoMail/Eingang"));
    EXPECT_EQ(a.folders.first().destinationFolder, docs("Vexooffice/VexoMail/Archiv"));
    EXPECT_EQ(ctrl.settings().checkIntervalSeconds, 600);
}

TEST_F(ModuleSettingsTest, MailReadsOlderFlatFormAndMovesPasswordToSecureStore) {
    // The flat form has one server, one user and one pair of folders for a list of mailboxes, so
    // "INBOX" and "Fax" become two folder entries of a single account. The inbox of one blank and
    // the empty destination are there to show how each is treated.
    write(
        "emaildownload.settings.json",
        R"({"imap_server":"imap.praxis.de","email_user":"empfang","email_password":"geheim","imap_folders":["INBOX","Fax"],"inbox_folder":" ","destination_folder":""})");
    test::TestMailController ctrl(m_paths.paths(), m_secrets, logger("VexoMail"));
    runSync(ctrl.initialize(""));
    ASSERT_EQ(ctrl.settings().accounts.size(), 1);
    // A copy, as it is changed into new settings and saved further down, while the controller's
    // own settings are replaced by that save.
    mail::EmailAccount account = ctrl.settings().accounts.first();
    ASSERT_EQ(account.folders.size(), 2);
    EXPECT_EQ(account.folders[1].imapFolder, "Fax");
    // A blank is kept as the folder's text, while the empty destination is filled with the default
    // archive.
    EXPECT_EQ(account.folders[1].inboxFolder, " ");
    EXPECT_EQ(account.folders[1].destinationFolder, docs("Vexooffice/VexoMail/Archiv"));
    // The store files the password under a key the account itself gives, so the entry is looked up
    // the same way.
    EXPECT_EQ(m_secrets.entries.value(account.secretKey()), "geheim");

    mail::VexoMailSettings changed = ctrl.settings();
    changed.accounts = {account};
    changed.checkIntervalSeconds = 120;
    changed.defaultIncludeDob = false;
    runSync(ctrl.saveSettings(changed));
    // The save goes to vexomail.settings.json, although the settings were read from the file with
    // the older name.
    const QByteArray file = read("vexomail.settings.json");
    EXPECT_FALSE(file.contains("geheim"));
    EXPECT_FALSE(file.contains("email_password"));
    const Json doc = Json::parse(file.toStdString());
    // ordered_json keeps the keys in the order of the file, so this checks which one is written
    // first; a plain json object would sort them.
    EXPECT_EQ(doc.begin().key(), "accounts");
    EXPECT_EQ(doc["check_interval_seconds"], 120);
    // Comparing the dumped text fixes the key names, their order and that no further key is
    // written. The blank inbox survives the round trip.
    EXPECT_EQ(doc["accounts"][0]["folders"][0].dump(),
              R"({"imap_folder":"INBOX","inbox_folder":" ","destination_folder":")" +
                  docs("Vexooffice/VexoMail/Archiv").toStdString() + "\"}");
    // The controller's own log has a prefix ending in "]" before the message, while the log file
    // has the line under "System".
    EXPECT_TRUE(ctrl.logs().last().endsWith("] Einstellungen gespeichert."));
    EXPECT_TRUE(logLines("VexoMail").contains("System|Einstellungen gespeichert."));

    // A new start reads the password back from the secure store.
    test::TestMailController again(m_paths.paths(), m_secrets, logger("VexoMail"));
    // Same paths and same secret store as the first controller, so what that one saved is what
    // this one starts with.
    runSync(again.initialize(""));
    EXPECT_EQ(again.settings().accounts.first().emailPassword, "geheim");
}

TEST_F(ModuleSettingsTest, MailFlatFormEdgeCasesAndWrongTypes) {
    // A missing mailbox list gives an account with none, an older "folder_name" gives one, and so
    // does an empty object in "folders". With an empty user, or text that is no JSON, the default
    // account with its one mailbox takes over. An interval written as text ends the reading before
    // the accounts, so user "x" is lost and the default account stands there too.
    const struct {
        const char* content;
        int accounts;
        int mailboxes; // of the first account
        QString user;
    } cases[] = {
        {R"({"email_user":"a","folder_name":"Fax"})", 1, 1, "a"},
        {R"({"email_user":"a"})", 1, 0, "a"},
        {R"({"email_user":"","imap_folders":["INBOX"]})", 1, 1, ""},                       // default account
        {R"({"check_interval_seconds":"600","accounts":[{"email_user":"x"}]})", 1, 1, ""}, // stops early
        {R"({"accounts":[{"email_user":"x","folders":[{}]}]})", 1, 1, "x"},
        {"not json", 1, 1, ""},
    };
    // Each case overwrites the same file and starts a new controller, so no account is carried
    // over from the case before.
    for (const auto& c : cases) {
        write("vexomail.settings.json", c.content);
        test::TestMailController ctrl(m_paths.paths(), m_secrets, logger("VexoMail"));
        runSync(ctrl.initialize(""));
        ASSERT_EQ(ctrl.settings().accounts.size(), c.accounts) << c.content;
        EXPECT_EQ(ctrl.settings().accounts.first().folders.size(), c.mailboxes) << c.content;
        EXPECT_EQ(ctrl.settings().accounts.first().emailUser, c.user) << c.content;
    }
}

TEST_F(ModuleFolderSyncTest, MailFoldersGoToEveryMailboxOfEveryAccount) {
    test::TestMailController ctrl(m_paths.paths(), m_secrets, logger("VexoMail"));
    runSync(ctrl.initialize(m_paths.root() + "/share"));
    test::FakeUrlLauncher urls;
    mail::VexoMailModule module(ctrl, urls);
    core::data::FolderSyncPart* part = module.folderSyncPart();
    ASSERT_TRUE(part);
    mail::VexoMailSettings settings = ctrl.settings();
    // Without accounts there is no folder to report, yet the export still has both keys, with
    // empty values. Applying folders then changes no mailbox and still counts as done.
    settings.accounts.clear();
    runSync(ctrl.saveSettings(settings));
    EXPECT_EQ(runSync(part->exportValues()), (Json{{"inbox", ""}, {"archiv", ""}})) << "no account";
    EXPECT_TRUE(runSync(part->apply(Json{{"inbox", "/praxis/Eingang"}}))) << "applied also without accounts";

    // Three mailboxes in two accounts, with different folders throughout, so that a value taken
    // from or written to the wrong one shows.
    mail::EmailAccount first;
    first.emailUser = "empfang";
    first.folders = {mail::EmailFolderConfig{"INBOX", "/a/in", "/a/archiv"},
                     mail::EmailFolderConfig{"Labor", "/b/in", "/b/archiv"}};
    mail::EmailAccount second;
    second.emailUser = "labor";
    second.folders = {mail::EmailFolderConfig{"INBOX", "/c/in", "/c/archiv"}};
    settings.accounts = {first, second};
    runSync(ctrl.saveSettings(settings));
    // The export can carry one pair of folders and takes it from the first mailbox of the first
    // account: /a/in and /a/archiv, not those of "Labor" or of the second account.
    EXPECT_EQ(runSync(part->exportValues()), (Json{{"inbox", "/a/in"}, {"archiv", "/a/archiv"}}));

    // The inbox reaches all three mailboxes. The empty archive means "leave it as it is", so each
    // mailbox keeps its own.
    EXPECT_TRUE(runSync(part->apply(Json{{"inbox", "/praxis/Eingang"}, {"archiv", ""}})));
    for (const mail::EmailAccount& account : ctrl.settings().accounts)
        for (const mail::EmailFolderConfig& folder : account.folders) {
            EXPECT_EQ(folder.inboxFolder, "/praxis/Eingang");
            EXPECT_NE(folder.destinationFolder, "/praxis/Eingang");
        }
    // Looks at the last mailbox, in the second account, to show that the empty value didn't clear
    // its archive.
    EXPECT_EQ(ctrl.settings().accounts[1].folders[0].destinationFolder, "/c/archiv");
}

} // namespace

namespace vexo::test {
namespace {

TEST_F(ModuleSettingsTest, MailPasswordLeavesTheFileOnlyWhenAKeychainKeepsIt) {
    // An account with a password still in the file. It is written twice, as the first start below
    // takes the password out again.
    const QByteArray withPassword =
        R"({"accounts":[{"imap_server":"imap.praxis.de","email_user":"empfang","email_password":"geheim","folders":[]}]})";
    write("vexomail.settings.json", withPassword);
    {
        test::TestMailController ctrl(m_paths.paths(), m_secrets, logger("VexoMail"));
        runSync(ctrl.initialize(""));
        // No save was asked for: initialize itself rewrites the file once the store has the
        // password.
        EXPECT_FALSE(read("vexomail.settings.json").contains("geheim")) << "moved into the keychain at once";
        EXPECT_EQ(m_secrets.entries.size(), 1);
    }

    // Without a keychain the file stays the password's only lasting place.
    write("vexomail.settings.json", withPassword);
    MemorySecretStore memoryOnly;
    // The store still takes entries but says they won't outlast the program, so the password must
    // not be removed from the file.
    memoryOnly.persistent = false;
    test::TestMailController ctrl(m_paths.paths(), memoryOnly, logger("VexoMail"));
    runSync(ctrl.initialize(""));
    EXPECT_TRUE(read("vexomail.settings.json").contains("geheim"));
    // An ordinary save writes the whole file anew, and that must not drop the password either.
    runSync(ctrl.saveSettings(ctrl.settings()));
    EXPECT_TRUE(read("vexomail.settings.json").contains("\"email_password\":\"geheim\""));
}

} // namespace
} // namespace vexo::test

namespace vexo::test {
namespace {

TEST_F(ModuleSettingsTest, WithoutKeychainAnEnteredPasswordStaysInMemoryAndTheUserIsToldOnce) {
    MemorySecretStore memoryOnly;
    memoryOnly.persistent = false;
    test::TestMailController ctrl(m_paths.paths(), memoryOnly, logger("VexoMail"));
    runSync(ctrl.initialize(""));
    // No file was written, so this starts from the default account, and the password below is a
    // newly entered one and not one found in a file.
    mail::VexoMailSettings entered = ctrl.settings();
    entered.accounts.first().emailUser = "empfang";
    entered.accounts.first().emailPassword = "neu-geheim";
    runSync(ctrl.saveSettings(entered));
    // The second identical save is there for the notice: two saves, one line in the log.
    runSync(ctrl.saveSettings(entered));
    const QByteArray file = read("vexomail.settings.json");
    EXPECT_FALSE(file.contains("neu-geheim"));
    // Not even an empty password key is written, so the file gives no sign of a password being
    // held in memory.
    EXPECT_FALSE(file.contains("email_password"));
    EXPECT_EQ(ctrl.settings().accounts.first().emailPassword, "neu-geheim") << "kept for the session";
    EXPECT_EQ(ctrl.logs().filter(QString::fromUtf8(mail::VexoMailController::kSessionOnlyNotice)).size(), 1);

    // With a keychain nobody needs telling.
    test::TestMailController kept(m_paths.paths(), m_secrets, logger("VexoMail"));
    // The same settings with the fixture's store: the password can be kept there, so the notice
    // must not appear.
    runSync(kept.initialize(""));
    runSync(kept.saveSettings(entered));
    EXPECT_TRUE(
        kept.logs().filter(QString::fromUtf8(mail::VexoMailController::kSessionOnlyNotice)).isEmpty());
}

TEST_F(ModuleSettingsTest, ALegacyPasswordKeptInTheFileIsReadableByItsOwnerAloneAndNeverJoinedByANewOne) {
    write(
        "vexomail.settings.json",
        R"({"accounts":[{"imap_server":"imap.praxis.de","email_user":"empfang","email_password":"alt","folders":[]}]})");
    // Group and others get read access first. Without this the file might be private from the
    // start and the check after initialize would prove nothing.
    QFile::setPermissions(m_paths.paths().appSupportFile("vexomail.settings.json"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                              QFileDevice::ReadGroup);
    // Asks the file system anew at each call, because a save can replace the file and with it its
    // permissions.
    const auto othersMayRead = [this]() {
        return bool(QFile::permissions(m_paths.paths().appSupportFile("vexomail.settings.json")) &
                    (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    };
    MemorySecretStore memoryOnly;
    memoryOnly.persistent = false;
    test::TestMailController ctrl(m_paths.paths(), memoryOnly, logger("VexoMail"));
    runSync(ctrl.initialize(""));
    EXPECT_FALSE(othersMayRead());
    // The user finds the reason in the log: the password stays in the file until a keychain is
    // available.
    EXPECT_TRUE(logLines("VexoMail")
                    .contains("WARN|E-Mail-Passwort bleibt in vexomail.settings.json, bis der Schlüsselbund "
                              "verfügbar ist."));

    // A second account with a new password: the legacy one stays, the new one never joins it.
    mail::VexoMailSettings changed = ctrl.settings();
    // Same server, other user: the two accounts must be told apart by more than their server when
    // it is decided whose password may stay in the file.
    mail::EmailAccount second;
    second.imapServer = "imap.praxis.de";
    second.emailUser = "labor";
    second.emailPassword = "neu";
    changed.accounts.append(second);
    runSync(ctrl.saveSettings(changed));
    QByteArray file = read("vexomail.settings.json");
    // "alt" was in the file before and stays, "neu" was typed in and does not go there, and after
    // the rewrite others still can't read the file.
    EXPECT_TRUE(file.contains(R"("email_password":"alt")"));
    EXPECT_FALSE(file.contains("neu"));
    EXPECT_FALSE(othersMayRead());

    // Changing the legacy password takes it out of the file as well.
    changed.accounts.first().emailPassword = "anders";
    runSync(ctrl.saveSettings(changed));
    file = read("vexomail.settings.json");
    EXPECT_FALSE(file.contains("email_password"));
    EXPECT_FALSE(file.contains("anders"));
}

} // namespace
} // namespace vexo::test

namespace vexo::test {
namespace {

// A check interval out of range is the nearest allowed one: the configured accounts and the rename
// defaults after it stay, and "Speichern" writes them back.
TEST_F(ModuleSettingsTest, MailCheckIntervalOutOfRangeIsTheNearestAllowedAndKeepsEveryOtherKey) {
    QDir().mkpath(m_paths.paths().appSupport);
    mail::VexoMailSettings practice;
    mail::EmailAccount account;
    account.imapServer = "imap.praxis.de";
    account.emailUser = "empfang";
    account.folders = {mail::EmailFolderConfig{"INBOX", "/praxis/Eingang", "/praxis/Archiv"},
                       mail::EmailFolderConfig{"Fax", "/praxis/Fax", "/praxis/Archiv"}};
    practice.accounts = {account};
    // 120 differs from the default of 600, and the account has two mailboxes of its own, so
    // settings that fell back to their defaults can't be taken for settings that were kept.
    practice.checkIntervalSeconds = 120;
    practice.defaultIncludeLastName = false;
    practice.defaultIncludeFirstName = false;
    practice.defaultIncludeDob = false;
    practice.defaultIncludeDesc = false;
    // The helper gets the key, the field it fills, the range from 1 to the largest int, the
    // defaults and the way to write the settings as JSON.
    test::expectRangedKeyCostsNothingElse<mail::VexoMailSettings>(
        m_paths.paths(), practice, "check_interval_seconds", &mail::VexoMailSettings::checkIntervalSeconds,
        core::IntRange{1, std::numeric_limits<int>::max()}, mail::VexoMailSettings(),
        [](const mail::VexoMailSettings& value) { return mail::VexoMailSettings::toJson(value, {}); });
}

// The same through the module: the configured account is read at the start.
TEST_F(ModuleSettingsTest, MailCheckIntervalOutsideItsRangeIsTheNearestAllowed) {
    // The interval is text put into the JSON unchanged, so numbers too large for any integer type
    // reach the reader. Clamping has to come before narrowing: 4294967297 is 2^32 + 1 and would be
    // 1 if cut to 32 bits, but 2147483647 is expected. 0 and -5 are raised to 1.
    const struct {
        const char* interval;
        int expected;
    } cases[] = {
        {"120", 120},
        {"1", 1},
        {"86401", 86401},
        {"2147483647", 2147483647},
        {"0", 1},
        {"-5", 1},
        {"2147483648", 2147483647},
        {"4294967297", 2147483647},          // once read as 1
        {"9223372036854775807", 2147483647}, // once read as -1
        {"-9223372036854775808", 1},
        {"1e300", 2147483647},
    };
    for (const auto& c : cases) {
        write("vexomail.settings.json", QByteArray(R"({"check_interval_seconds":)") + c.interval +
                                            R"(,"accounts":[{"email_user":"x"}]})");
        test::TestMailController ctrl(m_paths.paths(), m_secrets, logger("VexoMail"));
        runSync(ctrl.initialize(""));
        EXPECT_EQ(ctrl.settings().checkIntervalSeconds, c.expected) << c.interval;
        // The interval stands before the accounts, so user "x" shows that reading went on past it.
        // A value of the wrong type ends the reading there; one out of range does not.
        EXPECT_EQ(ctrl.settings().accounts.first().emailUser, "x") << c.interval;
    }
}

} // namespace
} // namespace vexo::test
