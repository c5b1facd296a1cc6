// The names files get in the mail inbox: new downloads beside names already taken, names too long for
// their sidecars, and renames that must stay one plain name in the inbox folder.
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "core/json_file.h"
#include "modules/mail/attachment_saver.h"
#include "modules/mail/download_journal.h"
#include "modules/mail/mail_test_support.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/file_layer.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using mail::DownloadJournal;
using mail::VexoMailController;
using test::runSync;

namespace {

// A fixed moment makes the names of unnamed PDFs predictable: its milliseconds, 1700000000123, are
// part of the expected voicemail names.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1700000000123);

// Repeats characters, while the length limit counts UTF-8 bytes: 119 times "ü" makes 238 bytes.
QString times(const QString& text, int count) {
    return text.repeated(count);
}

class MailNamingTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_ctrl = test::mailController(m_paths.paths(), m_secrets, logger("VexoMail"));
        runSync(m_ctrl->initialize(m_paths.root() + "/share"));
        // Initialising sets off a check of its own. The rows start once it has ended, so it can't
        // work alongside them.
        ASSERT_TRUE(test::waitUntil([this]() { return !m_ctrl->isChecking(); }));
    }
    // An inbox folder of its own, the only one the controller lists.
    QString inbox(int row) {
        // A folder per row number keeps one row's files out of the next, and saving replaces the
        // whole account list. The seventh row, the rename that tries to climb out, therefore works
        // in Eingang7, the folder the search at the end expects.
        const QString folder = m_paths.root() + QString("/Eingang%1").arg(row);
        QDir().mkpath(folder);
        mail::EmailAccount account;
        account.emailUser = "empfang";
        account.folders = {mail::EmailFolderConfig{"INBOX", folder, m_paths.root() + "/Archiv"}};
        mail::VexoMailSettings settings = m_ctrl->settings();
        settings.accounts = {account};
        runSync(m_ctrl->saveSettings(settings));
        return folder;
    }
    // Saves one mail whose parts have these names (empty: an unnamed PDF) and answers the new names.
    static QStringList download(const QString& folder, const QStringList& names) {
        // Drives saver and journal directly, without a mail server. Every part is declared a PDF,
        // so one with an empty name still has a type to take its extension from.
        mail::MailMessage message;
        for (const QString& name : names) {
            mail::MailPart part;
            part.mediaType = "application/pdf";
            part.fileName = name;
            part.content = "%PDF " + name.toUtf8();
            message.parts << part;
        }
        // New names are found by comparing with this earlier listing. The later listing includes
        // hidden files, so a download left under a hidden name would count as an extra one and
        // fail the row.
        const QStringList before = QDir(folder).entryList(QDir::Files);
        const platform::FileLayer files;
        DownloadJournal journal(files, folder, "k");
        mail::AttachmentSaver::saveAll(journal, message, kNow);
        journal.settle();
        QStringList added;
        // The listing is sorted by name, so the answer comes in name order, not in the order of
        // the parts. Sidecars are left out here because the caller looks for them by name.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            if (!before.contains(name) && !name.endsWith(".meta") && !name.endsWith(".json"))
                added << name;
        return added;
    }

    test::MemorySecretStore m_secrets;
    std::unique_ptr<VexoMailController> m_ctrl;
};

TEST_F(MailNamingTest, NamesOfDownloadsAndRenames) {
    enum class Kind { Download, Rename };
    const QString ms = QString::number(kNow.toMSecsSinceEpoch());
    const struct {
        const char* what;
        Kind kind;
        QStringList present;
        QStringList given;
        // The long names all end at 243 bytes: 239 letters and ".pdf" make 243; a taken one gives
        // up two more letters for "_1", 237 + 2 + 4; and "x" with 119 "ü" is 1 + 238 + 4.
        QStringList expected; // the new names in order; none for a rename that can't be made
    } rows[] = {
        {"a sender's own numbers stay apart",
         Kind::Download,
         {"Befund_0.pdf", "Befund_1.pdf", "Befund_2.pdf"},
         {"Befund_0.pdf", "Befund_3.pdf"},
         {"Befund_0_1.pdf", "Befund_3.pdf"}},
        {"two unnamed PDFs of one moment",
         Kind::Download,
         {},
         {"", ""},
         {"voicemail_" + ms + ".pdf", "voicemail_" + ms + "_1.pdf"}},
        {"one name twice in a mail",
         Kind::Download,
         {"scan.pdf"},
         {"scan.pdf", "scan.pdf"},
         {"scan_1.pdf", "scan_2.pdf"}},
        {"a name too long for its sidecars",
         Kind::Download,
         {},
         {times("A", 300) + ".pdf"},
         {times("A", 239) + ".pdf"}},
        {"too long and taken",
         Kind::Download,
         {times("B", 239) + ".pdf"},
         {times("B", 260) + ".pdf"},
         {times("B", 237) + "_1.pdf"}},
        {"a name of 243 bytes fits",
         Kind::Download,
         {},
         {times("C", 239) + ".pdf"},
         {times("C", 239) + ".pdf"}},
        {"a rename cannot climb out", Kind::Rename, {"a.pdf"}, {"../../../../escaped.pdf"}, {"escaped.pdf"}},
        {"slashes of a birth date",
         Kind::Rename,
         {"a.pdf"},
         {"Muster_01/02/1980_Befund.pdf"},
         {"Muster_01021980_Befund.pdf"}},
        {"umlauts stay", Kind::Rename, {"a.pdf"}, {"Müller_Befund.pdf"}, {"Müller_Befund.pdf"}},
        {"a long rename is cut between characters",
         Kind::Rename,
         {"a.pdf"},
         {"x" + times("ü", 200) + ".pdf"},
         {"x" + times("ü", 119) + ".pdf"}},
        {"nothing left before the extension", Kind::Rename, {"a.pdf"}, {"../...pdf"}, {}},
        {"only separators", Kind::Rename, {"a.pdf"}, {"///"}, {}},
        {"a name taken for a sidecar", Kind::Rename, {"a.pdf"}, {"b.pdf.meta"}, {}},
    };
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const QString folder = inbox(++row);
        for (const QString& name : r.present)
            test::putInboxFile(folder, name);
        if (r.kind == Kind::Download) {
            EXPECT_EQ(download(folder, r.given), r.expected);
            for (const QString& name : r.expected) {
                // The limit is checked in UTF-8 bytes, as size() of the QString would count "ü"
                // once instead of twice.
                EXPECT_LE(name.toUtf8().size(), DownloadJournal::kMaxNameBytes);
                for (const char* sidecar : {".meta", ".json"})
                    EXPECT_TRUE(QFile::exists(folder + "/" + name + sidecar)) << sidecar;
            }
            continue;
        }
        // A rename row has the file and its .meta from putInboxFile; this adds the .json, whose
        // "attachment" names the file and so has to follow the rename.
        QFile info(folder + "/a.pdf.json");
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(R"({"attachment":"a.pdf"})");
        info.close();
        // The files were written past the controller, so it lists the folder again before it is
        // asked for a.pdf by name.
        runSync(m_ctrl->refreshFiles());
        const bool renamed =
            runSync(m_ctrl->renameFile("a.pdf", r.given.front(), "Anna", {{"description", "x"}}));
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        // A refused rename has to leave all three files under their old names, with nothing half
        // moved.
        if (r.expected.isEmpty()) {
            EXPECT_FALSE(renamed);
            EXPECT_EQ(files, (QStringList{"a.pdf", "a.pdf.json", "a.pdf.meta"}));
            continue;
        }
        EXPECT_TRUE(renamed);
        const QString& target = r.expected.front();
        // Comparing the whole folder, hidden files included, also shows that nothing stays behind
        // under the old name.
        EXPECT_EQ(files, (QStringList{target, target + ".json", target + ".meta"}));
        EXPECT_LE(target.toUtf8().size(), DownloadJournal::kMaxNameBytes);
        EXPECT_EQ((*core::readJsonFile(folder + "/" + target + ".json"))["attachment"], target.toStdString());
    }
    // Searches the whole test root, not just the inbox, for a file that landed elsewhere. The
    // iterator promises no order, hence the sort before comparing.
    QStringList escaped;
    for (QDirIterator it(m_paths.root(), {"escaped*"}, QDir::Files | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        escaped << QDir(m_paths.root()).relativeFilePath(it.next());
    escaped.sort();
    EXPECT_EQ(escaped,
              (QStringList{"Eingang7/escaped.pdf", "Eingang7/escaped.pdf.json", "Eingang7/escaped.pdf.meta"}))
        << "the file and its sidecars stay in their folder";
}

} // namespace
