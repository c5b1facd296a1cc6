// The mail settings dialog edits copies; only "Speichern" reaches the controller.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "modules/mail/mail_test_support.h"
#include "modules/mail/ui/vexo_mail_settings_dialog.h"
#include "modules/mail/vexo_mail_controller.h"
#include "support/fakes.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::mail::ui {
namespace {

using test::runSync;

// Saves one account with three mailboxes through the controller before each test, so every dialog
// opens on the same known settings. The dialogs are built on that controller, which is why the
// tests can compare its settings with what was entered.
class MailSettingsDialogTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_ctrl = test::mailController(m_paths.paths(), m_secrets, logger("VexoMail"), {}, &m_opener);
        runSync(m_ctrl->initialize(QString()));
        EmailAccount account;
        account.imapServer = "imap.praxis.de";
        account.emailUser = "empfang";
        // The mailboxes differ in their first two values, so a field bound to the wrong index
        // shows up as a wrong text.
        account.folders = {EmailFolderConfig{"INBOX", "/a", "/arch"}, EmailFolderConfig{"Fax", "/b", "/arch"},
                           EmailFolderConfig{"Labor", "/c", "/arch"}};
        // Starting from the current settings replaces only the accounts and leaves the other
        // values as they were.
        VexoMailSettings settings = m_ctrl->settings();
        settings.accounts = {account};
        runSync(m_ctrl->saveSettings(settings));
    }
    // Lets the removed widgets go.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    static QString text(QDialog& dialog, const QString& name) {
        auto* field = dialog.findChild<QLineEdit*>(name);
        return field ? field->text() : QStringLiteral("<none>");
    }

    test::MemorySecretStore m_secrets;
    test::FakeUrlLauncher m_opener;
    test::FakeDialogService m_dialogs;
    std::unique_ptr<VexoMailController> m_ctrl;
};

// Field names end in account index and mailbox index. After 0_1 is removed, the former 0_2
// ("Labor") must answer to 0_1, and nothing may remain under 0_2.
TEST_F(MailSettingsDialogTest, RemovingTheMiddleMailboxKeepsTheRightBindings) {
    VexoMailSettingsDialog dialog(*m_ctrl, m_dialogs, m_logDatabase.get());
    dialog.findChild<QToolButton*>("mailRemoveFolder0_1")->click();
    // Deferred deletions wait for an event loop, which is not running here. Without delivering
    // them, findChild() could still return a removed widget under its old name.
    settle();
    EXPECT_EQ(text(dialog, "mailImapFolder0_0"), "INBOX");
    EXPECT_EQ(text(dialog, "mailImapFolder0_1"), "Labor");
    EXPECT_EQ(text(dialog, "mailInboxFolder0_1"), "/c");
    EXPECT_EQ(text(dialog, "mailImapFolder0_2"), "<none>");
    // Typing after the removal checks the write direction too: "/neu" must land in "Labor", now at
    // index 1, and leave "INBOX" at index 0 alone.
    test::typeText(dialog.findChild<QLineEdit*>("mailInboxFolder0_1"), "/neu");
    const VexoMailSettings entered = dialog.enteredSettings();
    ASSERT_EQ(entered.accounts.front().folders.size(), 2);
    EXPECT_EQ(entered.accounts.front().folders[1], (EmailFolderConfig{"Labor", "/neu", "/arch"}));
    EXPECT_EQ(entered.accounts.front().folders[0], (EmailFolderConfig{"INBOX", "/a", "/arch"}));
}

TEST_F(MailSettingsDialogTest, CancelDiscardsWithoutAskingAndChangesNothing) {
    const VexoMailSettings before = m_ctrl->settings();
    {
        // The inner scope destroys the dialog before the settings are compared, so a change
        // written on closing or destruction would also be caught.
        VexoMailSettingsDialog dialog(*m_ctrl, m_dialogs, m_logDatabase.get());
        test::typeText(dialog.findChild<QLineEdit*>("mailServer0"), "anders");
        dialog.findChild<QToolButton*>("mailRemoveFolder0_0")->click();
        dialog.findChild<QPushButton*>("mailSettingsCancel")->click();
        // Cancelling raises no question even though a field was edited and a mailbox removed.
        EXPECT_TRUE(m_dialogs.asked.isEmpty());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    settle();
    EXPECT_EQ(m_ctrl->settings().accounts, before.accounts);
}

TEST_F(MailSettingsDialogTest, OpensOnTheFirstField) {
    VexoMailSettingsDialog dialog(*m_ctrl, m_dialogs, m_logDatabase.get());
    dialog.show();
    // Focus is only settled once the window is really shown, and it arrives through events, hence
    // the wait for exposure and then the polling.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(test::waitUntil(
        [&]() { return dialog.focusWidget() == dialog.findChild<QLineEdit*>("mailServer0"); }));
}

TEST_F(MailSettingsDialogTest, IntervalAndPreview) {
    // Surrounding spaces and a plus sign are accepted, and a number too large for int is capped at
    // 2147483647. Zero and negative values pass through unchanged. Anything that is not a whole
    // number, including "3.5" and "1e3", falls back to 600.
    const struct {
        const char* text;
        int interval;
    } intervals[] = {{"300", 300}, {" +300 ", 300}, {"86401", 86401}, {"99999999999", 2147483647},
                     {"0", 0},     {"-5", -5},      {"abc", 600},     {"", 600},
                     {"3.5", 600}, {"1e3", 600}};
    for (const auto& c : intervals)
        EXPECT_EQ(VexoMailSettingsDialog::parseInterval(QString::fromLatin1(c.text)), c.interval) << c.text;
    // Chosen parts are joined with underscores. The third flag alone yields just the date, and
    // with no part chosen the name falls back to "Dokument.pdf".
    EXPECT_EQ(VexoMailSettingsDialog::previewName(true, true, true, true),
              "Mustermann_Max_01.01.1980_Befund.pdf");
    EXPECT_EQ(VexoMailSettingsDialog::previewName(false, false, false, false), "Dokument.pdf");
    EXPECT_EQ(VexoMailSettingsDialog::previewName(false, false, true, false), "01.01.1980.pdf");

    VexoMailSettingsDialog dialog(*m_ctrl, m_dialogs, m_logDatabase.get());
    test::typeText(dialog.findChild<QLineEdit*>("mailInterval"), "abc");
    // Removes the only account, so the dialog must put the "mailNoAccounts" label in its place.
    dialog.findChild<QToolButton*>("mailRemoveAccount0")->click();
    settle();
    EXPECT_NE(dialog.findChild<QLabel*>("mailNoAccounts"), nullptr);
    // The unparsable "abc" typed above goes through the same fallback when the settings are
    // collected, giving 600.
    EXPECT_EQ(dialog.enteredSettings().checkIntervalSeconds, 600);
    EXPECT_TRUE(dialog.enteredSettings().accounts.isEmpty());
}

} // namespace
} // namespace vexo::mail::ui
