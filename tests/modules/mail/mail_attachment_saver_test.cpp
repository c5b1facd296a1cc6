// Naming and saving of mail attachments with their sidecars, into a real temporary folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/files/collision_name.h"
#include "modules/mail/attachment_saver.h"
#include "modules/mail/download_journal.h"
#include "platform/file_layer.h"

using namespace vexo;
using mail::AttachmentSaver;
using mail::DownloadJournal;
using mail::MailMessage;
using mail::MailPart;

namespace {

// Content defaults to a non-empty "data". Tests that want the bytes taken from the part's text
// pass {} as content and set text themselves.
MailPart part(QString type, QString name = {}, QByteArray content = "data", QString disposition = {}) {
    MailPart p;
    p.mediaType = std::move(type);
    p.fileName = std::move(name);
    p.content = std::move(content);
    p.disposition = std::move(disposition);
    return p;
}

// Without QDir::Hidden this list leaves hidden files out, and the undecodable-part test relies on
// that.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// ordered_json keeps the keys in file order, so callers can check the order written. EXPECT is
// used because ASSERT needs a void function; if the file can't be opened, parsing the empty text
// throws and still fails the test.
nlohmann::ordered_json readJson(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return nlohmann::ordered_json::parse(file.readAll().toStdString());
}

// An expected nullopt means the part is not saved at all. Characters such as "ü" are dropped, not
// replaced, so "Müller" becomes "Mller". A name with nothing usable left falls back to
// "attachment_" plus the milliseconds, even for a PDF, whereas a PDF with no name becomes
// "voicemail_".
TEST(AttachmentName, PartsBecomeFilesByTheseRules) {
    // A fixed moment lets the generated names be written out in the table.
    const qint64 ms = 1700000000123;
    const struct {
        MailPart part;
        std::optional<QString> expected;
    } cases[] = {
        {part("application/pdf", "Befund.pdf"), "Befund.pdf"},
        {part("audio/x-wav", "Befund"), "Befund.wav"},
        {part("application/octet-stream", "Befund"), "Befund.dat"},
        {part("application/pdf", " Müller Befund.pdf "), "Mller Befund.pdf"},
        {part("application/pdf", "Arztbrief (1).pdf"), "Arztbrief 1.pdf"},
        {part("application/pdf"), "voicemail_1700000000123.pdf"},
        {part("video/mp4"), "voicemail_1700000000123.wav"},
        {part("audio/ogg"), "voicemail_1700000000123.wav"},
        {part("audio/mpeg"), "voicemail_1700000000123.mp3"},
        {part("application/zip", {}, "x", "attachment; size=3"), "attachment_1700000000123.dat"},
        {part("text/plain"), std::nullopt},
        {part(""), std::nullopt},
        {part("multipart/mixed", "x.pdf"), std::nullopt},
        // A sender can't plant sidecars or leave the folder.
        {part("application/pdf", "x.pdf.meta"), "x.pdf.meta.dat"},
        {part("application/pdf", "x.pdf.moving"), "x.pdf.moving.dat"},
        {part("application/pdf", "brief.JSON"), "brief.JSON.dat"},
        {part("application/pdf", "../../evil.pdf"), "evil.pdf"},
        {part("application/pdf", "ü.ü"), "attachment_1700000000123.dat"},
        {part("application/pdf", ".."), "attachment_1700000000123.dat"},
        {part("application/pdf", "äöü"), "attachment_1700000000123.dat"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttachmentSaver::attachmentName(c.part, ms), c.expected)
            << c.part.mediaType.toStdString() << " " << c.part.fileName.toStdString();
}

TEST(AttachmentName, SanitizedNamesNeverLeaveTheFolder) {
    // The hex escapes end where intended because neither "x" nor "." is a hex digit.
    for (const char* name : {"a/b.pdf", "a\\b.pdf", "\x01x\x7f.pdf", "/etc/passwd", "C:\\x.pdf", "\n..\n"}) {
        // The dereference needs a value for every name in the list, so add only names that still
        // give a file.
        const QString saved =
            *AttachmentSaver::attachmentName(part("application/pdf", QString::fromUtf8(name)), 1);
        EXPECT_FALSE(saved.contains('/') || saved.contains('\\') || saved == "." || saved == "..")
            << saved.toStdString();
        for (const QChar c : saved)
            EXPECT_GE(c.unicode(), 0x20) << saved.toStdString();
    }
}

// freeName goes by existence alone, so empty files are enough here.
TEST(AttachmentSaver, CollisionsCountTheFileAndItsSidecars) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const platform::FileLayer files;
    const QStringList sidecars{".meta", ".json"};
    EXPECT_EQ(core::files::freeName(files, folder, "scan.pdf", sidecars), "scan.pdf");
    // The temporary QFile creates the file and closes it again at the end of the statement.
    QFile(folder + "/scan.pdf.meta").open(QIODevice::WriteOnly);
    // scan.pdf itself doesn't exist; its leftover .meta alone makes the name count as taken.
    EXPECT_EQ(core::files::freeName(files, folder, "scan.pdf", sidecars), "scan_1.pdf");
    EXPECT_EQ(core::files::freeName(files, folder, "scan.pdf"), "scan.pdf") << "a document alone";
    QFile(folder + "/scan_1.pdf").open(QIODevice::WriteOnly);
    QFile(folder + "/scan_2.pdf.json").open(QIODevice::WriteOnly);
    // Each earlier candidate is blocked in a different way: scan.pdf by its .meta, scan_1.pdf by
    // itself, scan_2.pdf by its .json.
    EXPECT_EQ(core::files::freeName(files, folder, "scan.pdf", sidecars), "scan_3.pdf");
    QFile(folder + "/noext").open(QIODevice::WriteOnly);
    // With no extension to stay in front of, the number goes at the end.
    EXPECT_EQ(core::files::freeName(files, folder, "noext", sidecars), "noext_1");
}

// The real files, counting the looks at names.
class CountingFileLayer final : public platform::FileLayer {
public:
    // The answer still comes from the real file system; only the count is added.
    platform::FileStat stat(const QString& path) const override {
        ++looks;
        return FileLayer::stat(path);
    }
    // Mutable because stat() is const, atomic so that calls from several threads would still be
    // counted correctly.
    mutable std::atomic<int> looks = 0;
};

// Many attachments of one name get the same names as ever (same.pdf, same_1.pdf, ...), each number
// looked at once: a mail of 3,000 "same.pdf" must not cost millions of looks.
TEST(AttachmentSaver, ManyAttachmentsOfOneNameCostOneLookPerNumber) {
    QTemporaryDir dir;
    constexpr int kParts = 600;
    MailMessage message;
    for (int i = 0; i < kParts; ++i)
        message.parts << part("application/pdf", "same.pdf", "%PDF-" + QByteArray::number(i));
    // Only a sidecar, yet it takes number 2 out of the sequence checked below.
    QFile(dir.path() + "/same_2.pdf.meta").open(QIODevice::WriteOnly); // left by an earlier mail
    const CountingFileLayer layer;
    DownloadJournal journal(layer, dir.path(), "k");
    EXPECT_EQ(AttachmentSaver::saveAll(journal, message, QDateTime::currentDateTime()), kParts);
    journal.settle();
    // The limit is 12,000 looks. Starting again from same.pdf for each attachment would take about
    // 600 * 600 / 2 = 180,000, while a fixed handful of looks per file stays well below it.
    EXPECT_LT(layer.looks.load(), 20 * kParts);
    QStringList expected{"same.pdf"};
    // same.pdf plus the numbers 1 to 600 without 2 makes 600 names, one per part.
    for (int k = 1; k <= kParts; ++k)
        if (k != 2)
            expected << QStringLiteral("same_%1.pdf").arg(k);
    // The pattern must match the whole name, so .pdf.meta and .pdf.json files stay out.
    QStringList saved = QDir(dir.path()).entryList({"*.pdf"}, QDir::Files);
    // Sorts by number, since by name same_10.pdf would come before same_2.pdf. mid(5) turns
    // "same_12.pdf" into "12.pdf" and so 12; "same.pdf" leaves "pdf", which converts to 0 and
    // comes first.
    std::sort(saved.begin(), saved.end(), [](const QString& a, const QString& b) {
        return a.mid(5).section('.', 0, 0).toInt() < b.mid(5).section('.', 0, 0).toInt();
    });
    EXPECT_EQ(saved, expected);
    QFile last(dir.path() + QStringLiteral("/same_%1.pdf").arg(kParts));
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    // Skipping number 2 shifts every part from index 2 on by one, so the part with index 599 ends
    // up in same_600.pdf. This also shows that parts are numbered in mail order.
    EXPECT_EQ(last.readAll(), "%PDF-" + QByteArray::number(kParts - 1));
}

TEST(AttachmentSaver, SavesEachAttachmentWithBothSidecars) {
    QTemporaryDir dir;
    // Neither neu nor inbox exists yet, so saving has to create both levels.
    const QString inbox = dir.path() + "/neu/inbox";
    MailMessage message;
    message.sender = "Praxis Dr. Weiß <info@weiss.de>";
    message.subject = "Befund \"Müller\"";
    message.body = "Anbei der Befund.";
    message.received = QDateTime(QDate(2026, 2, 3), QTime(9, 8, 7));
    // The container and the unnamed text part are not saved. The two unnamed PDFs get the same
    // generated name and must be told apart by a number.
    message.parts = {part("multipart/mixed"), part("text/plain", {}, "Anbei"),
                     part("application/pdf", "Befund.pdf", "%PDF-1"), part("application/pdf", {}, "%PDF-2"),
                     part("application/pdf", {}, "%PDF-3")};
    // Empty content with base64 in text, broken by a line end and a space that decoding must
    // ignore: "JVBE" gives "%PD" and "Ri00" gives "F-4".
    MailPart base64 = part("application/pdf", "scan.pdf", {});
    base64.text = "JVBE\r\n Ri00";
    message.parts << base64;

    const platform::FileLayer layer;
    DownloadJournal journal(layer, inbox, "k");
    const QDateTime now(QDate(2026, 2, 4), QTime(10, 11, 12));
    EXPECT_EQ(AttachmentSaver::saveAll(journal, message, now), 4);
    // The journal must settle before the folder is listed, because the next check is about what
    // remains afterwards.
    journal.settle();
    EXPECT_TRUE(
        QDir(inbox).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression("^\\.")).isEmpty())
        << "nothing but the files and their sidecars stays";
    const QStringList files = filesIn(inbox);
    // Four attachments with a .meta and a .json each.
    EXPECT_EQ(files.size(), 12);
    EXPECT_TRUE(files.contains("Befund.pdf"));
    EXPECT_TRUE(files.contains("scan.pdf"));
    // The optional "_1" is the second unnamed PDF, saved with the same milliseconds as the first.
    const QStringList voicemails = files.filter(QRegularExpression("^voicemail_\\d+(_1)?\\.pdf$"));
    EXPECT_EQ(voicemails.size(), 2) << files.join(',').toStdString();
    // An unnamed part is named after the given moment.
    EXPECT_TRUE(voicemails.contains("voicemail_" + QString::number(now.toMSecsSinceEpoch()) + ".pdf"))
        << voicemails.join(',').toStdString();

    QFile scan(inbox + "/scan.pdf");
    ASSERT_TRUE(scan.open(QIODevice::ReadOnly));
    EXPECT_EQ(scan.readAll(), "%PDF-4");

    const auto meta = readJson(inbox + "/Befund.pdf.meta");
    // Comparing the whole dump also fixes the key order, the unescaped "ß" and a date with
    // milliseconds but no time zone.
    EXPECT_EQ(meta.dump(),
              R"({"sender":"Praxis Dr. Weiß <info@weiss.de>","emailDate":"2026-02-03T09:08:07.000"})");
    const auto info = readJson(inbox + "/Befund.pdf.json");
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"subject", "body", "attachment", "sender", "download_time",
                                              "timestamp"}));
    EXPECT_EQ(info["subject"], "Befund \"Müller\"");
    EXPECT_EQ(info["attachment"], "Befund.pdf");
    // timestamp is when the mail was received, download_time the moment passed to saveAll.
    EXPECT_EQ(info["timestamp"], "2026-02-03T09:08:07.000");
    EXPECT_EQ(info["download_time"], "2026-02-04T10:11:12.000");
}

TEST(AttachmentSaver, MailWithoutDateWritesNull) {
    QTemporaryDir dir;
    MailMessage message;
    message.parts = {part("application/pdf", "a.pdf")};
    const platform::FileLayer layer;
    DownloadJournal journal(layer, dir.path(), "k");
    AttachmentSaver::saveAll(journal, message, QDateTime::currentDateTime());
    // Read without settle(): after a successful saveAll the sidecars can already be found under
    // their final names.
    EXPECT_TRUE(readJson(dir.path() + "/a.pdf.meta")["emailDate"].is_null());
    EXPECT_EQ(readJson(dir.path() + "/a.pdf.meta")["sender"], "Unbekannt");
    EXPECT_TRUE(readJson(dir.path() + "/a.pdf.json")["timestamp"].is_null());
}

// A text holding only a line end counts as empty data, not as a decoding failure like the "@@@@"
// in the next test.
TEST(AttachmentSaver, AnEmptyPartIsSavedAsAnEmptyFileWithItsSidecars) {
    QTemporaryDir dir;
    MailMessage message;
    MailPart blank = part("text/plain", "leer.txt", {}, "attachment");
    blank.text = "\r\n";
    message.parts = {part("application/pdf", "a.pdf"), blank};
    const platform::FileLayer layer;
    DownloadJournal journal(layer, dir.path(), "k");
    EXPECT_EQ(AttachmentSaver::saveAll(journal, message, QDateTime::currentDateTime()), 2);
    journal.settle();
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"a.pdf", "a.pdf.json", "a.pdf.meta", "leer.txt",
                                                "leer.txt.json", "leer.txt.meta"}));
    EXPECT_EQ(QFileInfo(dir.path() + "/leer.txt").size(), 0);
    EXPECT_EQ(readJson(dir.path() + "/leer.txt.json")["attachment"], "leer.txt");
}

TEST(AttachmentSaver, PartThatDoesNotDecodeFailsAfterReportingWhatItWrote) {
    QTemporaryDir dir;
    MailMessage message;
    MailPart undecodable = part("application/pdf", "leer.pdf", {});
    // "@" is not in the base64 alphabet, so nothing can be decoded. The good part comes first so
    // that there is something to roll back.
    undecodable.text = "@@@@";
    message.parts = {part("application/pdf", "a.pdf"), undecodable};
    const platform::FileLayer layer;
    DownloadJournal journal(layer, dir.path(), "k");
    // Caught by hand because the message text is checked too; it must name the attachment.
    try {
        AttachmentSaver::saveAll(journal, message, QDateTime::currentDateTime());
        FAIL() << "no error";
    } catch (const platform::StorageError& e) {
        EXPECT_EQ(e.message(), "Anhang \"leer.pdf\" konnte nicht dekodiert werden.");
    }
    // Runs afresh on each call, so the same check serves before and after the discard.
    const auto everything = [&dir]() {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    };
    EXPECT_EQ(everything().size(), 3) << "the first attachment and its sidecars, for the rollback";
    // Three files exist but none is listed without QDir::Hidden, so all of them are still hidden
    // at this point.
    EXPECT_TRUE(filesIn(dir.path()).isEmpty()) << "none under a name the inbox lists";
    // The rollback is a separate step left to the caller: saveAll throws and leaves its files, and
    // discard() then removes them.
    EXPECT_TRUE(journal.discard().isEmpty());
    EXPECT_TRUE(everything().isEmpty());
}

} // namespace
