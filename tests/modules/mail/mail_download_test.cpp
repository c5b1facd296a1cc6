// One fetched mail on its way into the inbox folder and the shared history, through the controller.
#include <QDir>
#include <QFile>

#include "modules/mail/mail_test_support.h"
#include "modules/mail/vexo_mail_controller.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using mail::EmailAccount;
using mail::EmailFolderConfig;
using mail::MailMessage;
using mail::MailPart;
using mail::VexoMailController;
using test::runSync;

namespace {

// The content defaults to a few bytes that are not empty; the undecodable case passes an empty
// array instead, so that the part has nothing but its text to offer.
MailPart pdf(QString name, QByteArray content = "%PDF") {
    MailPart p;
    p.mediaType = "application/pdf";
    p.fileName = std::move(name);
    p.content = std::move(content);
    return p;
}

class MailDownloadTest : public test::LoggedTest {
protected:
    // The host is written in mixed case on purpose: the keys expected below hold "imap.praxis.de",
    // so a key built from the raw setting would fail the tests. The inbox folder is not created
    // here, and one test relies on that to put a plain file in its place.
    void SetUp() override {
        test::LoggedTest::SetUp();
        m_account.imapServer = "IMAP.praxis.de";
        m_account.emailUser = "empfang";
        m_folder.imapFolder = "INBOX";
        m_folder.inboxFolder = m_paths.root() + "/eingang";
    }
    // Each call builds a new controller over the same paths, secret store and share setting. Two
    // of them in one test therefore act as two workstations that meet in one history, and a later
    // one acts as a restart.
    std::unique_ptr<VexoMailController> controller() {
        auto ctrl = test::mailController(m_paths.paths(), m_secrets, logger("VexoMail"));
        runSync(ctrl->initialize(m_paths.root() + "/share"));
        return ctrl;
    }
    QStringList inboxFiles() const { return QDir(m_folder.inboxFolder).entryList(QDir::Files, QDir::Name); }
    QStringList logsWith(const VexoMailController& ctrl, const QString& text) const {
        return ctrl.logs().filter(text);
    }

    test::MemorySecretStore m_secrets;
    EmailAccount m_account;
    EmailFolderConfig m_folder;
};

// The second controller is initialised before the first one records the mail, so it can't know the
// key from its start. It has to find the mail in the shared history while processing it.
TEST_F(MailDownloadTest, MailIsSavedOnceAcrossWorkstations) {
    auto first = controller();
    auto second = controller();
    ASSERT_TRUE(first->hasHistory());
    MailMessage message;
    message.sender = "Labor <labor@x.de>";
    message.parts = {pdf("Befund.pdf")};

    EXPECT_EQ(runSync(first->processMessage(m_account, m_folder, "7", message)), 1);
    EXPECT_EQ(inboxFiles(), (QStringList{"Befund.pdf", "Befund.pdf.json", "Befund.pdf.meta"}));
    const QString key = R"(["imap.praxis.de","empfang","INBOX","7"])";
    EXPECT_EQ(logsWith(*first, "E-Mail von Labor <labor@x.de> [ID: " + key + "]: 1 Datei(en) in " +
                                   m_folder.inboxFolder + " geladen.")
                  .size(),
              1);
    // The result counts saved files, so a mail already recorded gives 0. The key must still enter
    // this controller's own set, which spares it the same question at the next check.
    EXPECT_EQ(runSync(second->processMessage(m_account, m_folder, "7", message)), 0);
    EXPECT_EQ(inboxFiles().size(), 3) << "the other workstation finds the mail recorded";
    EXPECT_TRUE(second->processedKeys().contains(key));

    // A controller started later knows the mail from the start.
    auto third = controller();
    EXPECT_TRUE(third->processedKeys().contains(key));
    runSync(third->resetHistory());
    EXPECT_TRUE(third->processedKeys().isEmpty());
    // The reset clears the history but leaves the inbox alone. Befund.pdf from the first round is
    // still there, so the repeated download has to take the free name Befund_1.pdf instead of
    // overwriting it.
    EXPECT_EQ(runSync(third->processMessage(m_account, m_folder, "7", message)), 1);
    EXPECT_TRUE(inboxFiles().contains("Befund_1.pdf"));
}

TEST_F(MailDownloadTest, UndecodablePartRollsBackTheWholeMail) {
    auto ctrl = controller();
    MailMessage message;
    // With no content the part has to be decoded from its text, and "@" is outside the Base64
    // alphabet. The intact a.pdf stands before it in the mail, so an empty inbox shows that the
    // good part is not kept either.
    MailPart undecodable = pdf("kaputt.pdf", {});
    undecodable.text = "@@@@";
    message.parts = {pdf("a.pdf"), undecodable};
    EXPECT_EQ(runSync(ctrl->processMessage(m_account, m_folder, "9", message)), 0);
    EXPECT_TRUE(inboxFiles().isEmpty());
    EXPECT_TRUE(ctrl->processedKeys().isEmpty()) << "tried again at the next check";
    EXPECT_EQ(logsWith(*ctrl,
                       "Fehler bei Datenbank-Transaktion für E-Mail [ID: "
                       R"(["imap.praxis.de","empfang","INBOX","9"]]: Anhang "kaputt.pdf" konnte nicht )"
                       "dekodiert werden.")
                  .size(),
              1);
    // The empty search text asks for the whole history, so this proves that no row stayed behind
    // in the database, besides the key missing from memory.
    EXPECT_TRUE(runSync(ctrl->getHistory("")).isEmpty());
}

TEST_F(MailDownloadTest, UnwritableInboxNamesTheFile) {
    auto ctrl = controller();
    QFile blocker(m_folder.inboxFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    MailMessage message;
    message.parts = {pdf("a.pdf")};
    EXPECT_EQ(runSync(ctrl->processMessage(m_account, m_folder, "3", message)), 0);
    // One failure gives two log lines: the first names the file that could not be saved, the
    // second reports the abandoned transaction for the mail.
    EXPECT_EQ(logsWith(*ctrl, "Fehler beim Speichern der Datei 'a.pdf' [ID: ").size(), 1);
    EXPECT_EQ(logsWith(*ctrl, "Fehler bei Datenbank-Transaktion").size(), 1);
}

TEST_F(MailDownloadTest, HistoryEntriesFollowTheKnownKeys) {
    auto ctrl = controller();
    MailMessage empty; // a mail without attachments is recorded all the same
    // A result of 0 stands for a mail without files as well as for a failed or known one. The
    // history row checked next is what tells a recorded mail from a failed one.
    EXPECT_EQ(runSync(ctrl->processMessage(m_account, m_folder, "1", empty)), 0);
    const QString key = R"(["imap.praxis.de","empfang","INBOX","1"])";
    ASSERT_EQ(runSync(ctrl->getHistory("")).size(), 1);
    EXPECT_TRUE(runSync(ctrl->updateHistoryEntry(key, "neu")));
    // Comparing the whole set shows that the old key is gone and not just joined by the new one;
    // renaming and deleting must change the set in memory together with the database.
    EXPECT_EQ(ctrl->processedKeys(), QSet<QString>{"neu"});
    EXPECT_TRUE(runSync(ctrl->deleteHistoryEntry("neu")));
    EXPECT_TRUE(ctrl->processedKeys().isEmpty());
}

} // namespace
