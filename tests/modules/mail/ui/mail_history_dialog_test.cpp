// The download history dialog over a real history database.
#include <QLabel>
#include <QTableWidget>

#include "core/ui/shell/message_bar.h"
#include "modules/mail/mail_test_support.h"
#include "modules/mail/ui/vexo_mail_history_dialog.h"
#include "modules/mail/vexo_mail_controller.h"
#include "support/fakes.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::mail::ui {
namespace {

using test::runSync;

// The flag decides what an empty time becomes: "-" when true, an empty string when false. A
// parsable time loses its seconds and milliseconds, while text that is not a time, such as
// "gestern", comes back unchanged.
TEST(MailHistoryTimes, Format) {
    EXPECT_EQ(VexoMailHistoryDialog::formatTime("", true), "-");
    EXPECT_EQ(VexoMailHistoryDialog::formatTime("", false), "");
    EXPECT_EQ(VexoMailHistoryDialog::formatTime("2024-03-05T09:07:00.000", true), "05.03.2024 09:07");
    EXPECT_EQ(VexoMailHistoryDialog::formatTime("gestern", false), "gestern");
}

// Gives each test its own controller with a real history. The controller is declared last, so it
// is destroyed before the secret store and URL opener it was built with.
class MailHistoryDialogTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_ctrl = test::mailController(m_paths.paths(), m_secrets, logger("VexoMail"), {}, &m_opener);
        runSync(m_ctrl->initialize(m_paths.root() + "/share"));
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without a
        // history.
        ASSERT_TRUE(m_ctrl->hasHistory());
    }
    // A default-constructed date records the mail without one, which the table shows as "-".
    void record(const QString& key, const QDateTime& date) {
        test::recordMail(*m_ctrl, m_paths.root() + "/in", key, date);
    }

    test::MemorySecretStore m_secrets;
    test::FakeUrlLauncher m_opener;
    test::FakeDialogService m_dialogs;
    std::unique_ptr<VexoMailController> m_ctrl;
};

TEST_F(MailHistoryDialogTest, EditingOntoAnExistingKeyShowsTheError) {
    record("<a@x>", QDateTime(QDate(2024, 3, 5), QTime(9, 7)));
    record("<b@x>", {});
    VexoMailHistoryDialog dialog(*m_ctrl, m_dialogs);
    runSync(dialog.load());
    ASSERT_EQ(dialog.rows().size(), 2);
    auto* table = dialog.findChild<QTableWidget*>("historyTable");
    // Row order is not assumed: if row 0 has no date, undated is 0 and the dated row is 1 - 0 = 1;
    // otherwise the two swap.
    const int undated = dialog.rows()[0].emailDate.isEmpty() ? 0 : 1;
    EXPECT_EQ(table->item(undated, 1)->text(), "-") << "a NULL date";
    EXPECT_EQ(table->item(1 - undated, 1)->text(), "05.03.2024 09:07");
    const QString taken = dialog.rows()[1].id;
    // The answer must be queued before editRow() asks for the new key. It is the other row's id,
    // so the save collides with an existing entry.
    m_dialogs.answer("mailHistoryKeyDialog", std::optional<QString>(taken));
    runSync(dialog.editRow(dialog.rows()[0].id));
    EXPECT_EQ(m_dialogs.askedIds, QStringList{"mailHistoryKeyDialog"});
    auto* messages = dialog.findChild<core::ui::shell::MessageBar*>("historyMessages");
    ASSERT_NE(messages, nullptr);
    EXPECT_EQ(messages->text(), "Fehler beim Speichern. Evtl. existiert die ID bereits.");
    EXPECT_EQ(messages->kind(), core::ui::shell::MessageBar::Kind::Error);
}

TEST_F(MailHistoryDialogTest, DeleteAsksAndReloads) {
    record("<a@x>", {});
    VexoMailHistoryDialog dialog(*m_ctrl, m_dialogs);
    runSync(dialog.load());
    ASSERT_EQ(dialog.rows().size(), 1);
    // Confirms the one question that deleteRow() asks.
    m_dialogs.answers = {true};
    runSync(dialog.deleteRow(dialog.rows().front().id));
    // The test does not call load() again, so deleteRow() itself must have refreshed the rows.
    EXPECT_TRUE(dialog.rows().isEmpty());
    ASSERT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_EQ(m_dialogs.asked.front().title, "Eintrag löschen");
    EXPECT_EQ(dialog.findChild<QLabel*>("historyEmpty")->text(), "Keine Einträge gefunden.");
}

} // namespace
} // namespace vexo::mail::ui
