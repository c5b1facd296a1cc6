// The inbox's re-lists read only what changed: a .meta that stayed as it was is not read again, one that
// changed in size, time or identity is, and files that come or go are seen.
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "modules/mail/mail_test_support.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/file_worker.h"
#include "support/read_counting_file_layer.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::mail {
namespace {

using test::FileChange;
using test::runSync;

// An hour ago, in whole seconds: settled, and kept exactly by the file system.
const QDateTime kWritten = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);

class MailInboxRereadsTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_inbox = m_paths.root() + "/Eingang";
        QDir().mkpath(m_inbox);
        // The controller's file worker runs on the counting layer, so the tests can ask how often
        // the controller read a given file.
        m_ctrl =
            test::mailController(m_paths.paths(), m_secrets, logger("VexoMail"), {}, nullptr,
                                 test::MailTestServices{std::make_shared<platform::FileWorker>(m_layer)});
        runSync(m_ctrl->initialize(m_paths.root() + "/share"));
        EmailAccount account;
        account.emailUser = "empfang";
        account.folders = {EmailFolderConfig{"INBOX", m_inbox, m_paths.root() + "/Archiv"}};
        VexoMailSettings settings = m_ctrl->settings();
        settings.accounts = {account};
        // The inbox folder becomes known to the controller with the saved account; until then a
        // refresh has no reason to look there.
        runSync(m_ctrl->saveSettings(settings));
    }
    QString inbox(const QString& name) const { return m_inbox + "/" + name; }
    // Both files get the same fixed time, an hour back. A time close to now could be taken for a
    // file still being written and would spoil the read counts.
    void downloaded(const QString& name, const QByteArray& meta) const {
        test::writeAt(inbox(name), "%PDF", kWritten);
        test::writeAt(inbox(name + ".meta"), meta, kWritten);
    }
    // Every call re-lists the inbox before it searches, so it counts as one listing. Adding or
    // removing a call in a test can shift the expected number of reads.
    std::optional<EmailFile> listed(const QString& name) {
        runSync(m_ctrl->refreshFiles());
        for (const EmailFile& file : m_ctrl->files())
            if (file.fileName == name)
                return file;
        return std::nullopt;
    }

    std::shared_ptr<test::ReadCountingFileLayer> m_layer = std::make_shared<test::ReadCountingFileLayer>();
    test::MemorySecretStore m_secrets;
    QString m_inbox;
    std::unique_ptr<VexoMailController> m_ctrl;
};

struct MetaChange {
    const char* label;
    FileChange change;
    // Counted from the start of the test: 1 for the first listing, 2 after the change, and 3 if
    // the file is read yet again at the listing after that.
    int readsAtTheListingAfter; // by the second listing after the change
};

class MailMetaChangeTest : public MailInboxRereadsTest, public ::testing::WithParamInterface<MetaChange> {};

TEST_P(MailMetaChangeTest, AChangedMetaIsReadAgainAndAnUnchangedOneIsNot) {
    downloaded("Befund.pdf", R"({"sender":"Labor A"})");
    downloaded("Brief.pdf", R"({"sender":"Praxis"})");
    // The first of two listings in a row; the count of 1 below shows that the second took the
    // sender from what was remembered.
    listed("Befund.pdf");
    ASSERT_EQ(listed("Befund.pdf")->sender, "Labor A");
    EXPECT_EQ(m_layer->reads(inbox("Befund.pdf.meta")), 1) << "an unchanged .meta is read once";
    EXPECT_EQ(m_layer->reads(inbox("Brief.pdf.meta")), 1);

    // "Labor B" has the length of "Labor A", while "Labor Bb" is one byte longer. The kind of
    // change decides which text is needed, so the check below accepts both by their common
    // beginning.
    test::changeFile(GetParam().change, inbox("Befund.pdf.meta"), kWritten, R"({"sender":"Labor B"})",
                     R"({"sender":"Labor Bb"})");
    const std::optional<EmailFile> changed = listed("Befund.pdf");
    EXPECT_EQ(m_layer->reads(inbox("Befund.pdf.meta")), 2) << "read again at the next listing";
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->sender.startsWith("Labor B"));
    // This call is also the second listing after the change, on which the next count depends.
    EXPECT_EQ(listed("Brief.pdf")->sender, "Praxis");
    EXPECT_EQ(m_layer->reads(inbox("Befund.pdf.meta")), GetParam().readsAtTheListingAfter);
    EXPECT_EQ(m_layer->reads(inbox("Brief.pdf.meta")), 1) << "the other .meta stayed as it was";
}

// The first three changes settle at once: 1 read before, 1 after, total 2. A time in the future
// can't vouch for unchanged content, so that .meta is read at each listing: 1 + 1 + 1 = 3.
INSTANTIATE_TEST_SUITE_P(Changes, MailMetaChangeTest,
                         ::testing::Values(MetaChange{"SameSizeNewTime", FileChange::SameSizeNewTime, 2},
                                           MetaChange{"SameTimeNewSize", FileChange::SameTimeNewSize, 2},
                                           MetaChange{"ReplacedBySameSizeAndTime", FileChange::Replaced, 2},
                                           MetaChange{"StampedInTheFuture", FileChange::StampedInFuture, 3}),
                         test::rowLabel);

TEST_F(MailInboxRereadsTest, FilesThatComeAndGoAreSeenAndAQuietListingTellsNobody) {
    downloaded("Alt.pdf", R"({"sender":"Labor A"})");
    downloaded("Bleibt.pdf", R"({"sender":"Praxis"})");
    ASSERT_TRUE(listed("Alt.pdf"));
    QSignalSpy changed(m_ctrl.get(), &VexoMailController::changed);
    // Holding this copy keeps the old list data alive. Qt lists share their data until one is
    // changed, so the check below fails even for a rebuilt list with equal content.
    const QList<EmailFile> before = m_ctrl->files();
    runSync(m_ctrl->refreshFiles());
    EXPECT_EQ(changed.count(), 0) << "nothing changed";
    EXPECT_TRUE(m_ctrl->files().isSharedWith(before)) << "the same list";

    ASSERT_TRUE(QFile::remove(inbox("Alt.pdf")));
    ASSERT_TRUE(QFile::remove(inbox("Alt.pdf.meta")));
    downloaded("Neu.pdf", R"({"sender":"Labor N"})");
    // One listing sees the removal and the new file together, so a single signal covers both.
    EXPECT_FALSE(listed("Alt.pdf"));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(listed("Neu.pdf"));
    EXPECT_EQ(listed("Neu.pdf")->sender, "Labor N");
    EXPECT_TRUE(listed("Bleibt.pdf"));
    // Three more listings have run since the signal, and none of them may send another.
    EXPECT_EQ(changed.count(), 1) << "the listings after found nothing new";

    // A file without a .meta gains one.
    test::writeAt(inbox("Ohne.pdf"), "%PDF", kWritten);
    ASSERT_TRUE(listed("Ohne.pdf"));
    // Without a .meta the sender is the placeholder value, not an empty text.
    EXPECT_EQ(listed("Ohne.pdf")->sender, kUnknownValue);
    // The PDF itself stays untouched. The listing has to notice the new sidecar and must not hold
    // on to the earlier finding that there was none.
    test::writeAt(inbox("Ohne.pdf.meta"), R"({"sender":"Spät"})", kWritten);
    EXPECT_EQ(listed("Ohne.pdf")->sender, "Spät");
}

} // namespace
} // namespace vexo::mail
