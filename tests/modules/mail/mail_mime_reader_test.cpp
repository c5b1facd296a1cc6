// Received dates and the pieces of a mail as the check reads them.
#include <random>

#include <gtest/gtest.h>

#include "modules/mail/mime_reader.h"
#include "support/test_helpers.h"

using vexo::mail::MailMessage;
using vexo::mail::MimeReader;

namespace {

// parseInternalDate() takes the form mail servers use, with hyphens, and the form of a Date
// header. A text that is no date gives an invalid QDateTime, which the last rows expect.
TEST(MailReceivedDate, InternalDatesInTheirUsualForms) {
    // The Z at the end makes the expected value UTC. Comparing two QDateTimes compares moments, so
    // it can equal a result in local time.
    const auto utc = [](const char* iso) {
        return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    };
    // The offset is taken off to reach UTC: 02:44:25 -0700 is 09:44:25Z, and 10:15 EST, five hours
    // behind, is 15:15Z. A missing or unknown zone counts as UTC and a two-digit 26 as 2026.
    // Quotation marks, a blank before a one-digit day, small letters in the month and missing
    // seconds are accepted, but a day the month does not have is not.
    const struct {
        const char* text;
        QDateTime expected;
    } cases[] = {
        {"17-Jul-1996 02:44:25 -0700", utc("1996-07-17T09:44:25Z")},
        {"\" 7-Jul-1996 02:44:25 +0200\"", utc("1996-07-07T00:44:25Z")},
        {"05-mar-2026 10:15:00 +0100", utc("2026-03-05T09:15:00Z")},
        {"Thu, 05 Mar 2026 10:15 EST", utc("2026-03-05T15:15:00Z")},
        {"05 Mar 2026 10:15:00", utc("2026-03-05T10:15:00Z")},
        {"05 Mar 2026 10:15:00 XYZ", utc("2026-03-05T10:15:00Z")},
        {"05 Mar 26 10:15:00 GMT", utc("2026-03-05T10:15:00Z")},
        {"", QDateTime()},
        {"   ", QDateTime()},
        {"gestern", QDateTime()},
        {"31-Feb-2026 10:00:00 +0000", QDateTime()},
        {"05-Foo-2026 10:00:00 +0000", QDateTime()},
    };
    for (const auto& c : cases) {
        const QDateTime parsed = MimeReader::parseInternalDate(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed, c.expected) << c.text;
        // An invalid result has no time zone worth checking, so the rule that dates come back in
        // local time is tested on the valid ones only.
        if (parsed.isValid()) {
            EXPECT_EQ(parsed.timeSpec(), Qt::LocalTime) << c.text;
        }
    }
}

// A sender whose name is the same as the address is shown once, encoded names are decoded, and a
// mail without a From line gets "Unbekannt".
TEST(MailMimeReader, SenderSubjectAndBodyFollowTheirRules) {
    const struct {
        const char* from;
        const char* sender;
    } senders[] = {
        {"From: Labor Nord <labor@x.de>\r\n", "Labor Nord <labor@x.de>"},
        {"From: labor@x.de <labor@x.de>\r\n", "labor@x.de"},
        {"From: labor@x.de\r\n", "labor@x.de"},
        {"From: =?utf-8?q?M=C3=BCller?= <m@x.de>\r\n", "Müller <m@x.de>"},
        {"", "Unbekannt"},
    };
    for (const auto& s : senders) {
        // The subject mixes an encoded word, in which the underscore stands for a blank, with a
        // control character after it. The control character has to vanish, leaving "Befund für X".
        const std::string raw = std::string(s.from) +
                                "Subject: =?utf-8?q?Befund_f=C3=BCr?=\x01 X\r\nContent-Type: text/html; "
                                "charset=utf-8\r\n\r\n<p>Hallo</p><b>Welt</b>\r\n";
        const MailMessage m = MimeReader::read(raw);
        EXPECT_EQ(m.sender, QString::fromUtf8(s.sender)) << s.from;
        EXPECT_EQ(m.subject, "Befund für X");
        // Each tag becomes one blank, so the closing p and the opening b leave two between the
        // words. The blanks and the line break at the ends are trimmed.
        EXPECT_EQ(m.body, "Hallo  Welt") << "tags become blanks when there is no plain text";
    }
}

// One row per part in the order of MailMessage::parts. A multipart container is a row of its own
// with empty content, placed before the parts inside it.
struct ExpectedPart {
    const char* mediaType;
    QByteArray content;
    const char* fileName = "";
    // Damaged does not mean empty: what was decoded before the fault is kept. QUJDRA gives ABC
    // from its first complete group of four and drops the unfinished RA, and QQ==QUJD stops after
    // the A at the padding.
    bool damaged = false; // declared Base64 that is not
};

// The part tree of mails in the shapes senders produce, well formed or not: each part depth first with
// its type and decoded content.
TEST(MailMimeReader, PartsOfMailsWellFormedOrNot) {
    QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(3000, 'x');
    // 7 has no factor in common with 256, so each run of 256 steps produces every byte value
    // exactly once, and the loop makes three such runs.
    for (int i = 0; i < 256 * 3; ++i)
        pdf += char(i * 7 % 256); // every byte value, so every letter of the alphabet
    const QByteArray b64 = pdf.toBase64();
    QByteArray wrapped;
    // Cuts the text into lines of 76 characters as mail programs do. The 3777 bytes make 5036
    // characters, so the last line holds only 20 and mid() returns just those.
    for (qsizetype at = 0; at < b64.size(); at += 76)
        wrapped += b64.mid(at, 76) + "\r\n";
    // The line break before a boundary belongs to the boundary, so a part followed by one ends
    // without it, while a last part that is never closed keeps its own. A boundary line has to
    // match exactly: "--b" with blanks after it, "--bx" and an indented "--b--" are ordinary text.
    // What precedes the first real boundary is dropped, and a missing boundary parameter is worked
    // out from the text.
    const struct {
        const char* name;
        QByteArray raw;
        // In the Base64 rows a character outside the alphabet is not skipped but counts as one
        // with all bits set. QU@D therefore gives 0x41, then 0x40 with 0x0F as 0x4F, then 0xC0
        // with 0x03 as 0xC3, and the part is marked damaged. Blanks, tabs and line breaks are
        // skipped without damage.
        QList<ExpectedPart> parts;
        // The text shown to staff: the plain text part if there is one, trimmed at the ends. A
        // byte that is not valid UTF-8 appears as the replacement character.
        const char* body;
    } cases[] = {
        {"plain quoted-printable",
         "Subject: x\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe\r\n",
         {{"text/plain", "Grüße\r\n"}},
         "Grüße"},
        {"no header at all", "\r\nnur Text\r\n", {{"", "nur Text\r\n"}}, "nur Text"},
        {"attachment with wrapped base64",
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
         "Hallo\r\n--b1\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\n" +
             wrapped + "--b1--\r\n",
         {{"multipart/mixed", {}}, {"text/plain", "Hallo"}, {"application/pdf", pdf, "a.pdf"}},
         "Hallo"},
        {"nested alternative, prologue and epilogue, bare line feeds",
         "Content-Type: Multipart/Mixed; boundary=out\n\nVorwort\n--out\nContent-Type: "
         "multipart/alternative; "
         "boundary=\"in\"\n\n--in\nContent-Type: text/plain\n\nText\n--in\nContent-Type: text/html\n\n"
         "<b>Html</b>\n--in--\n--out\nContent-Type: application/octet-stream\nContent-Disposition: "
         "attachment; filename=\"d.bin\"\nContent-Transfer-Encoding: BASE64\n\nQUJD\n--out--\nNachwort\n",
         {{"multipart/mixed", {}},
          {"multipart/alternative", {}},
          {"text/plain", "Text"},
          {"text/html", "<b>Html</b>"},
          {"application/octet-stream", "ABC", "d.bin"}},
         "Text"},
        {"closing boundary missing",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\neins\r\n"
         "--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n",
         {{"multipart/mixed", {}}, {"text/plain", "eins"}, {"application/pdf", "%PDF"}},
         "eins"},
        {"look-alikes are no boundaries, two in a row make an empty part",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b  \r\nContent-Type: text/plain\r\n\r\n"
         "--bx ist keine Grenze\r\n--b\r\n--b\r\nContent-Type: text/plain\r\n\r\nzwei\r\n  --b--\r\n",
         {{"multipart/mixed", {}}, {"", {}}, {"text/plain", "zwei\r\n  --b--\r\n"}},
         "zwei\r\n  --b--"},
        {"boundary not given",
         "Content-Type: multipart/mixed\r\n\r\n--frei\r\nContent-Type: "
         "text/plain\r\n\r\nraten\r\n--frei--\r\n",
         {{"multipart/mixed", {}}, {"text/plain", "raten"}},
         "raten"},
        {"a boundary that begins with a byte above 127 is never found",
         "Content-Type: multipart/mixed; boundary=\"\xe4x\"\r\n\r\n--\xe4x\r\nContent-Type: "
         "text/plain\r\n\r\n"
         "eins\r\n--\xe4x--\r\n",
         {{"multipart/mixed", {}}, {"text/plain", "eins\r\n--\xe4x--\r\n"}},
         "eins\r\n--\xef\xbf\xbdx--"},
        {"base64 of every shape",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: a/unpadded\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJDRA\r\n"
         "--b\r\nContent-Type: a/one\r\nContent-Transfer-Encoding: base64\r\n\r\nQQ=\r\n"
         "--b\r\nContent-Type: a/padded\r\nContent-Transfer-Encoding: base64\r\n\r\nQQ==\r\n"
         "--b\r\nContent-Type: a/lines\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\nRUY=\r\n"
         "--b\r\nContent-Type: a/overpadded\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJDR===\r\n"
         "--b\r\nContent-Type: a/stray\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\nQ\r\n"
         "--b\r\nContent-Type: a/blanks\r\nContent-Transfer-Encoding: base64\r\n\r\n Q U\tJD \r\n"
         "--b\r\nContent-Type: a/midpad\r\nContent-Transfer-Encoding: base64\r\n\r\nQQ==QUJD\r\n"
         "--b\r\nContent-Type: a/bad\r\nContent-Transfer-Encoding: base64\r\n\r\nQU@D\r\n"
         "--b\r\nContent-Type: a/latin\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJ\xe4RA==\r\n"
         "--b--\r\n",
         {{"multipart/mixed", {}},
          {"a/unpadded", "ABC", "", true},
          {"a/one", {}, "", true},
          {"a/padded", "A"},
          {"a/lines", "ABCEF"},
          {"a/overpadded", "ABC", "", true},
          {"a/stray", "ABC", "", true},
          {"a/blanks", "ABC"},
          {"a/midpad", "A", "", true},
          {"a/bad", QByteArray("AO\xc3", 3), "", true},
          {"a/latin", QByteArray("AB\xff\x44", 4), "", true}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MailMessage m = MimeReader::read(c.raw.toStdString());
        // EXPECT together with the continue lets the remaining cases run after a wrong count, and
        // keeps the loop below from reading past the shorter list.
        EXPECT_EQ(m.parts.size(), c.parts.size());
        if (m.parts.size() != c.parts.size())
            continue;
        for (qsizetype i = 0; i < m.parts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(m.parts[i].mediaType, QString::fromLatin1(c.parts[i].mediaType));
            // Compared as hex, so a difference in binary content can be read in the test output.
            EXPECT_EQ(m.parts[i].content.toHex(), c.parts[i].content.toHex());
            EXPECT_EQ(m.parts[i].fileName, QString::fromLatin1(c.parts[i].fileName));
            EXPECT_EQ(m.parts[i].damaged, c.parts[i].damaged);
        }
        EXPECT_TRUE(m.readFailure.isEmpty());
        EXPECT_EQ(m.body, QString::fromUtf8(c.body));
    }
}

// Parts nested in parts are read down to 256 levels; a deeper mail (a forged one nests thousands) is
// read without its parts and says why, without overflowing the stack on the way in or out.
TEST(MailMimeReader, NestingIsReadDownToItsLimit) {
    // Each level opens a multipart with its own boundary and starts its first part at once, and
    // that part's header is the next level. No boundary is ever closed, so the text grows only
    // linearly with the depth.
    const auto nested = [](int levels) {
        std::string raw = "From: Tief <tief@x.de>\r\n";
        for (int level = 0; level < levels; ++level) {
            const std::string boundary = "t" + std::to_string(level);
            raw +=
                "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n";
        }
        return raw + "Content-Type: application/pdf; name=\"unten.pdf\"\r\n\r\n%PDF\r\n";
    };
    const MailMessage limit = MimeReader::read(nested(256));
    EXPECT_TRUE(limit.readFailure.isEmpty());
    // 256 containers plus the PDF inside the innermost one make 257 parts. Depth first, the PDF
    // comes last.
    ASSERT_EQ(limit.parts.size(), 257);
    EXPECT_EQ(limit.parts.back().fileName, "unten.pdf");
    EXPECT_EQ(limit.parts.back().content, "%PDF\r\n");
    // 257 is the first depth over the limit, and 14000 is deep enough to strain a reader that
    // calls itself for each level.
    for (const int levels : {257, 14000}) {
        const MailMessage deep = MimeReader::read(nested(levels));
        EXPECT_EQ(deep.readFailure, "Die E-Mail ist tiefer als 256 Ebenen verschachtelt.") << levels;
        EXPECT_TRUE(deep.parts.isEmpty()) << levels;
        // The sender comes from the outermost header, so it is still known when the parts are
        // given up.
        EXPECT_EQ(deep.sender, "Tief <tief@x.de>") << levels;
    }
}

// Whatever the parser throws for a header stays inside the reader: the mail is unreadable, its sender
// still named.
TEST(MailMimeReader, AHeaderTheParserThrowsOnMakesTheMailUnreadable) {
    // Both encoded words in the subject leave the place of the character set empty, and the first
    // also has a character that Base64 does not know.
    const std::string raw = "From: Gift <gift@x.de>\r\nSubject: =??b?Qm*?==??b?Qk?=\r\nContent-Type: "
                            "application/pdf; name=\"a.pdf\"\r\n\r\n%PDF\r\n";
    const MailMessage m = MimeReader::read(raw);
    // Only the beginning is compared, because the text in the brackets comes from the parser.
    EXPECT_TRUE(m.readFailure.startsWith("Die E-Mail kann nicht zerlegt werden ("))
        << m.readFailure.toStdString();
    EXPECT_TRUE(m.parts.isEmpty());
    EXPECT_EQ(m.sender, "Gift <gift@x.de>");
}

// A Base64 part that decodes to nothing keeps its raw text for the saver's own attempt.
TEST(MailMimeReader, APartThatDecodesToNothingKeepsItsText) {
    // The padding character at the very start ends the decoding before a single byte comes out,
    // although Base64 letters follow.
    const std::string raw = "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                            "=JVBE Ri00\r\n";
    const MailMessage m = MimeReader::read(raw);
    ASSERT_EQ(m.parts.size(), 1);
    EXPECT_TRUE(m.parts[0].content.isEmpty());
    // The raw text is kept exactly, including the blank and the line break, so that nothing is
    // lost for a second attempt.
    EXPECT_EQ(m.parts[0].text, "=JVBE Ri00\r\n");
}

// Mails cut short and garbled anywhere (line breaks, dashes, boundaries, Base64) are read without a
// crash or a hang, each with at least its own part.
TEST(MailMimeReader, GarbledMailsAreReadWithoutHarm) {
    // The undamaged mail has a container inside a container, a prologue and wrapped Base64, so the
    // random edits can hit each of these.
    const std::string mail =
        "Content-Type: multipart/mixed; boundary=out\r\n\r\nVorwort\r\n--out\r\nContent-Type: "
        "multipart/alternative; boundary=\"in\"\r\n\r\n--in\r\nContent-Type: text/plain\r\n\r\nText\r\n"
        "--in--\r\n--out\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "JVBERi0xLjQK\r\neHh4eA==\r\n--out--\r\n";
    // Mostly characters that carry meaning in a header, a boundary or Base64, so an insertion is
    // likely to change the structure and not just the text.
    const char pieces[] = "-\r\n =:;\"inoutQUJD/+\t";
    // The fixed seed produces the same mails on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::string raw = mail;
        // Makes none to five edits, so some mails stay whole.
        for (int edit = int(random() % 6); edit > 0; --edit) {
            // The position may equal the length. Inserting there appends, erasing there removes
            // nothing, and cutting there keeps the whole text.
            const size_t at = random() % (raw.size() + 1);
            switch (random() % 4) {
            case 0:
                raw.erase(std::min(at, raw.size()), 1 + random() % 5);
                break;
            case 1:
                // sizeof counts the terminating zero of the array, and the minus one keeps it from
                // being picked.
                raw.insert(at, 1, pieces[random() % (sizeof(pieces) - 1)]);
                break;
            case 2:
                // At the very end there is no character to replace, only the string's terminator,
                // which must not be overwritten.
                if (at < raw.size())
                    raw[at] = char(random());
                break;
            default:
                // Cuts the mail off at this position. At 0 nothing is left, and even an empty mail
                // has to come back with one part.
                raw.resize(at);
            }
        }
        const MailMessage m = MimeReader::read(raw);
        // The garbled text is printed with the failure, so the mail that caused it can be made
        // into a case of its own.
        ASSERT_FALSE(m.parts.isEmpty()) << raw;
    }
}

} // namespace
