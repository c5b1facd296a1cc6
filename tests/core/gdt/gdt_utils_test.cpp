/*
 * Follows GDT data from a single line to the file on disk: lines are built as text or bytes,
 * encoded and read back by the parser, files are written by way of a temporary name, and Linux
 * paths are turned into Windows ones through a mount table. Round trips link writer and parser, so
 * a change to trimming, splitting or length counting on one side shows up on the other. The file
 * tests share a temporary folder, a worker and a clock that stands still, which makes file names
 * predictable and forces name clashes.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <random>

#include "core/gdt/gdt_error.h"
#include "core/gdt/gdt_utils.h"
#include "core/gdt/proc_mount_table.h"
#include "platform/file_worker.h"
#include "support/fixed_clock.h"
#include "support/mount_tables.h"
#include "support/recording_file_layer.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::gdt {
namespace {

// Throws on lookup, to show that path translation catches the failure and hands back the path as
// it came.
class BrokenMounts final : public MountTable {
public:
    QList<MountEntry> networkShares() const override { throw std::runtime_error("no mount table"); }
};

const QString kCp437 = QStringLiteral("1");
const QString kLatin1 = QStringLiteral("2");

TEST(GdtLine, TextFormCountsCharactersAfterSpellingOutUmlauts) {
    // "Müller" has six characters but is counted as "Mueller": 7 + 9 = 016. A count taken before
    // the spelling out would give 015.
    EXPECT_EQ(createGdtLine("3101", QStringLiteral("Müller")), QStringLiteral("0163101Mueller\r\n"));
    EXPECT_EQ(createGdtLine("3101", QString()), QStringLiteral("0093101\r\n"));
    EXPECT_EQ(createGdtLine("8000", "6310"), QStringLiteral("01380006310\r\n"));
    // Decomposed umlauts (u + combining diaeresis) are spelt out like precomposed ones.
    EXPECT_EQ(createGdtLine("3101", QStringLiteral("Mu\u0308ller")), QStringLiteral("0163101Mueller\r\n"));
    // Only the umlauts and ß are spelt out. Other accented letters such as é pass unchanged and
    // are left to the encoding step.
    EXPECT_EQ(sanitizeUmlauts(QStringLiteral("ÄÖÜäöüß é")), QStringLiteral("AEOEUEaeoeuess é"));
}

TEST(GdtLine, ContentCannotStartALineOfItsOwn) {
    const QString attack = QStringLiteral("Befund\r\n0143000EVIL\x0b\x7f");
    const QString line = createGdtLine("6304", attack);
    // Each control character becomes exactly one blank: 6 + 2 + 11 + 2 = 21 characters, and 21 + 9
    // = 030.
    EXPECT_EQ(line, QStringLiteral("0306304Befund  0143000EVIL  \r\n"));
    const QByteArray bytes = createGdtLineBytes("6304", attack, kLatin1);
    EXPECT_EQ(bytes, QByteArray("0306304Befund  0143000EVIL  \r\n"));
    const GdtFieldMap parsed = parseGdtBytes(createGdtLineBytes("3000", "42", kLatin1) + bytes);
    // Two fields, not three: the embedded 3000 stays inside the content of 6304. With its line
    // break intact it would be a line of its own and, coming later, would replace "42".
    EXPECT_EQ(parsed.size(), 2);
    EXPECT_EQ(parsed.value("3000"), QStringLiteral("42"));
}

TEST(GdtLine, AnEchoedCodePage437FieldComesBackByteForByte) {
    // "Müller" written in code page 437 and read as Latin-1 holds U+0081; blanking it lost the letter.
    const QByteArray request = "0153101M\x81ller\r\n"
                               "0153102\x84nne\x85\x9A\r\n";
    // The bytes 0x81, 0x84, 0x85 and 0x9A are read as the characters U+0081 to U+009A, which
    // Latin-1 writes back as the same bytes. U+0085 counts as a blank for Qt, so it survives here
    // only because another character follows it in the line.
    const GdtFieldMap fields = parseGdtBytes(request);
    const QString echoed =
        createGdtLine("3101", fields.value("3101")) + createGdtLine("3102", fields.value("3102"));
    EXPECT_EQ(encodeString(echoed, kLatin1), request);
    // The first 15 bytes are the whole first line: six bytes of content and 9 around them.
    EXPECT_EQ(createGdtLineBytes("3101", fields.value("3101"), kLatin1), request.left(15));
    // What can still break a line or a record is blanked.
    EXPECT_EQ(createGdtLine("6220", QStringLiteral("a\tb\x7f\u2028\u2029c")),
              QStringLiteral("0166220a b   c\r\n"));
}

TEST(GdtLine, LongContentContinuesInLinesOfTheSameFieldAndReadsBack) {
    // 995 + 6 + 1000 = 2001 characters fill two lines of 990 and leave 21 for a third. The first
    // cut falls among the x, the second among the y.
    const QString text =
        QString(995, QLatin1Char('x')) + QStringLiteral(" Ende ") + QString(1000, QLatin1Char('y'));
    for (const QByteArray& record :
         {encodeString(createGdtLine("6220", text), kLatin1), createGdtLineBytes("6220", text, kLatin1)}) {
        // Splitting at LF leaves the CR on each piece, so the full line length is the size of the
        // piece plus one: 998 + 1 = 999 for the first.
        const QList<QByteArray> lines = record.split('\n');
        ASSERT_EQ(lines.size(), 4); // three lines and the empty rest after the last line end
        for (qsizetype i = 0; i < 3; ++i) {
            EXPECT_TRUE(lines[i].endsWith('\r'));
            EXPECT_EQ(lines[i].left(3).toInt(), lines[i].size() + 1) << "line " << i;
            EXPECT_EQ(lines[i].mid(3, 4), "6220");
        }
        EXPECT_TRUE(lines[0].startsWith("9996220"));
        const GdtFieldMap fields = parseGdtBytes(createGdtLineBytes("3000", "7", kLatin1) + record);
        EXPECT_EQ(fields.value("3000"), "7");
        // The parser joins the three lines again into one value, without the line ends and without
        // a gap at the cuts.
        EXPECT_EQ(fields.value("6220"), text);
        // Two separate fields of the same id: the last one wins, as before.
        EXPECT_EQ(parseGdtBytes(record + createGdtLineBytes("6220", "kurz", kLatin1)).value("6220"), "kurz");
    }
}

TEST(GdtLine, RandomContentReadsBackAsWrittenButForBlanksAtItsEnd) {
    // The fixed seed lets a failing round come back in the next run. With another standard library
    // the distributions may draw other numbers from the same seed.
    std::mt19937 random(20261216);
    // Printable Latin-1, the C1 range, blanks, umlauts and what gets blanked or replaced.
    const QString alphabet =
        QStringLiteral("abcXYZ019 .,;-_/\\\"'\u00a0\u00e9\u00ff\u0081\u0085\u009fÄöüß\t\r\n\x7f\u20ac");
    for (int round = 0; round < 300; ++round) {
        // The first 100 rounds stay within one line, as even 40 umlauts grow only to 80
        // characters. The later ones reach up to 3000 characters before spelling out and so run
        // over several lines. A length of 0 is possible and must read back as an empty value.
        std::uniform_int_distribution<int> length(0, round < 100 ? 40 : 3000);
        std::uniform_int_distribution<qsizetype> pick(0, alphabet.size() - 1);
        QString content;
        for (int n = length(random); n > 0; --n)
            content += alphabet.at(pick(random));
        // What a reader can expect: blanked breaks, spelt-out umlauts, "?" for what Latin-1 lacks.
        QString expected = sanitizeUmlauts(content);
        for (QChar& c : expected) {
            if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
                c.unicode() == 0x7F)
                c = QLatin1Char(' ');
            else if (c.unicode() > 0xFF)
                c = QLatin1Char('?');
        }
        // Each line is read trimmed: blanks at the content's end do not come back.
        while (!expected.isEmpty() && expected.back().isSpace())
            expected.chop(1);
        // A field on either side shows whether the content leaks into its neighbours, above all
        // whether 8402 is still a field of its own after a content of several lines.
        const QByteArray before = createGdtLineBytes("3000", "1", kLatin1);
        const QByteArray after = createGdtLineBytes("8402", "ALLG00", kLatin1);
        const GdtFieldMap byteForm =
            parseGdtBytes(before + createGdtLineBytes("6228", content, kLatin1) + after);
        // Stops at the first bad round, which the message names; up to 300 more dumps of long
        // strings would hide it.
        ASSERT_EQ(byteForm.value("6228"), expected) << "round " << round;
        EXPECT_EQ(byteForm.value("8402"), "ALLG00");
        const GdtFieldMap textForm =
            parseGdtBytes(before + encodeString(createGdtLine("6228", content), kLatin1) + after);
        ASSERT_EQ(textForm.value("6228"), expected) << "round " << round;
    }
}

TEST(GdtLine, ByteFormCountsEncodedBytes) {
    // Four encoded bytes and 9 give 013 in both encodings. The expected literal is broken off
    // after \xF8 because a hex escape swallows every hex digit behind it, and C is one.
    EXPECT_EQ(createGdtLineBytes("6220", QStringLiteral("37°C"), kCp437), QByteArray("0136220"
                                                                                     "37\xF8"
                                                                                     "C\r\n"));
    EXPECT_EQ(createGdtLineBytes("6220", QStringLiteral("37°C"), kLatin1), QByteArray("0136220"
                                                                                      "37\xB0"
                                                                                      "C\r\n"));
    // A character outside the BMP: two "?" in code page 437 (two UTF-16 units), one in Latin-1.
    const QString emoji = QString::fromUtf8("a\xF0\x9F\x98\x80");
    EXPECT_EQ(createGdtLineBytes("6220", emoji, kCp437), QByteArray("0126220a??\r\n"));
    EXPECT_EQ(createGdtLineBytes("6220", emoji, kLatin1), QByteArray("0116220a?\r\n"));
    // The text holds 7 + 3 + 2 = 12 UTF-16 units, yet its length digits say 011: the text form
    // counts the emoji as one character, which agrees with the single "?" of Latin-1.
    EXPECT_EQ(createGdtLine("6220", emoji).size(), 12);
    EXPECT_TRUE(createGdtLine("6220", emoji).startsWith(QStringLiteral("011")));
}

// Encoding alone does not spell umlauts out, unlike the building of a line: ä stays one byte, 0x84
// for "1" and 0xE4 otherwise.
TEST(GdtEncoding, CodePage437AndLatin1) {
    struct Case {
        QString text;
        QString selector;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {QStringLiteral("°"), kCp437, QByteArray("\xF8")},
        {QStringLiteral("ñ"), kCp437, QByteArray("?")},
        {QStringLiteral("ÄÖÜäöüß§µ"), kCp437, QByteArray("\x8E\x99\x9A\x84\x94\x81\xE1\x15\xE6")},
        {QStringLiteral("éâàçêëèïîìæôòûù"), kCp437,
         QByteArray("\x82\x83\x85\x87\x88\x89\x8A\x8B\x8C\x8D\x91\x93\x95\x96\x97")},
        {QStringLiteral("ñ"), kLatin1, QByteArray("\xF1")},
        {QStringLiteral("ł"), kLatin1, QByteArray("?")},
        {QStringLiteral("€ 5"), kLatin1, QByteArray("? 5")},
        // Only exactly "1" selects code page 437.
        {QStringLiteral("ä"), QString(), QByteArray("\xE4")},
        {QStringLiteral("ä"), QStringLiteral("cp437"), QByteArray("\xE4")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeString(c.text, c.selector), c.bytes)
            << c.text.toStdString() << " / " << c.selector.toStdString();
}

TEST(GdtTimestamp, ThirteenDigitsFromTheInjectedClock) {
    const QDateTime moment(QDate(2025, 3, 7), QTime(14, 5, 9, 42), Qt::LocalTime);
    test::FixedClock clock(moment);
    // The digits are 042 milliseconds, 05 minutes, 14 hours, then 07, 03 and 25 for day, month and
    // year. The seconds (09) are not part of it, so different moments can give the same stamp and
    // the file writer needs its counter.
    EXPECT_EQ(generateGdtTimestamp(clock), QStringLiteral("0420514070325"));
    // A UTC time from the clock is written in local time.
    clock.set(moment.toUTC());
    EXPECT_EQ(generateGdtTimestamp(clock), QStringLiteral("0420514070325"));
}

class GdtFileTest : public ::testing::Test {
protected:
    // Two levels below the temporary folder and not created by the fixture, so writing there also
    // has to create the path.
    QString folder() const { return m_dir.filePath(QStringLiteral("gdt/import")); }
    // A file that cannot be opened reads as empty, so a comparison proves something only when the
    // expected bytes are not empty.
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The assertion leaves only this helper: the calling test is marked as failed but runs on.
    static void touch(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Waits for the worker's result and lets a GdtError through to the caller, which the test for
    // the blocked folder relies on.
    QString write(const QString& target, const QByteArray& bytes) {
        return test::runSync(writeGdtFile(m_files, target, bytes, m_clock));
    }

    // Declared before the worker, so the folder is removed only after the worker that writes into
    // it is gone.
    QTemporaryDir m_dir;
    platform::FileWorker m_files;
    test::FixedClock m_clock{QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 42), Qt::LocalTime)};
};

TEST_F(GdtFileTest, WritesUnderTheFinalNameAndLeavesNoTemporaryFile) {
    const QString path = write(folder(), QByteArray("01380006310\r\n"));
    EXPECT_EQ(path, QDir(folder()).filePath(QStringLiteral("GDTIMP_0420514070325.GDT")));
    EXPECT_EQ(read(path), QByteArray("01380006310\r\n"));
    // Listing every file, not just the GDT ones, is what proves that the temporary file is gone.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("GDTIMP_0420514070325.GDT")});
}

TEST_F(GdtFileTest, ATakenFinalOrTemporaryNameGetsACounter) {
    QDir().mkpath(folder());
    touch(QDir(folder()).filePath(QStringLiteral("GDTIMP_0420514070325.GDT")));
    EXPECT_EQ(QFileInfo(write(folder(), "a")).fileName(), QStringLiteral("GDTIMP_0420514070325_1.GDT"));
    // Only the temporary name of counter 2 is taken: counter 3.
    touch(QDir(folder()).filePath(QStringLiteral("TEMP_0420514070325_2.tmp")));
    // The plain name and _1 are taken by finished files and _2 by a temporary one, so 3 is the
    // first counter with both names free.
    EXPECT_EQ(QFileInfo(write(folder(), "b")).fileName(), QStringLiteral("GDTIMP_0420514070325_3.GDT"));

    QTemporaryDir other;
    touch(QDir(other.path()).filePath(QStringLiteral("TEMP_0420514070325.tmp")));
    const QString path = write(other.path(), "c");
    // The final name was free here, but the temporary one was not. The counter goes up for both
    // together, so the foreign temporary file is not written over.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("GDTIMP_0420514070325_1.GDT"));
    EXPECT_EQ(read(path), QByteArray("c"));
}

// The practice system takes every GDTIMP_ file it finds: after a failure or the program's end at any
// step the answer is there whole or not at all, a failure is never returned as a written file, and the
// next write delivers it.
TEST_F(GdtFileTest, EveryInterruptionLeavesTheAnswerWholeOrAbsentAndSaysSo) {
    using test::RecordingFileLayer;
    const QByteArray answer = QByteArray("01380006310\r\n0143000  4711\r\n").repeated(40);
    const QString stamp = QStringLiteral("0420514070325");
    const auto answers = [](const QString& folder) {
        return QDir(folder).entryList({QStringLiteral("GDTIMP_*")}, QDir::Files);
    };
    qsizetype steps = 0;
    {
        // An undisturbed run counts the steps of the file layer first, so the loop below cuts at
        // each of them, also when the writer gains a step.
        QTemporaryDir dir;
        const RecordingFileLayer counting;
        EXPECT_EQ(read(writeGdtFile(counting, dir.path(), answer, stamp)), answer);
        steps = counting.steps();
    }
    ASSERT_GE(steps, 2) << "the temporary file and its rename";
    // Fail has to reach the caller as GdtError, whereas Killed must pass through the writer
    // untouched. If the writer caught everything and turned it into GdtError, the kill rounds
    // would fail.
    for (const auto cut : {RecordingFileLayer::Cut::Fail, RecordingFileLayer::Cut::Kill}) {
        for (int at = 0; at < steps; ++at) {
            SCOPED_TRACE(testing::Message() << (cut == RecordingFileLayer::Cut::Kill ? "killed" : "failing")
                                            << " at step " << at);
            QTemporaryDir dir;
            RecordingFileLayer layer;
            layer.cutAt(at, cut);
            bool killed = false;
            bool refused = false;
            try {
                const QString written = writeGdtFile(layer, dir.path(), answer, stamp);
                ADD_FAILURE() << "reported as written: " << written.toStdString();
            } catch (const RecordingFileLayer::Killed&) {
                killed = true;
            } catch (const GdtError&) {
                refused = true;
            }
            // Confirms that the planned step was really reached, so the exception comes from the
            // cut and not from something earlier.
            EXPECT_TRUE(layer.cutReached());
            EXPECT_EQ(killed, cut == RecordingFileLayer::Cut::Kill);
            EXPECT_EQ(refused, cut == RecordingFileLayer::Cut::Fail);
            EXPECT_TRUE(answers(dir.path()).isEmpty()) << "an answer the caller was not told of";
            // Writes again into the same folder with an ordinary layer. A temporary file left by
            // the cut may still hold the first name, so the result is compared with the name
            // returned and not with a fixed one.
            const platform::FileLayer files;
            const QString retried = writeGdtFile(files, dir.path(), answer, stamp);
            EXPECT_EQ(answers(dir.path()), QStringList{QFileInfo(retried).fileName()});
            EXPECT_EQ(read(retried), answer);
        }
    }
}

TEST_F(GdtFileTest, AFolderThatCannotBeCreatedRaises) {
    touch(m_dir.filePath(QStringLiteral("gdt"))); // a file where the folder should go
    // A plain file in the place of a parent folder stops any user, whereas withdrawn permissions
    // would not stop root.
    EXPECT_THROW(write(folder(), "x"), GdtError);
}

TEST(GdtParse, LinesFieldsAndLineEndings) {
    // CR LF, a lone LF and a lone CR each end a line. The length digits are not checked against
    // the content: 014 stands before "3000111", which would need 3 + 9 = 012.
    const QByteArray request = "01380006311\r\n"
                               "0143000111\n"
                               "0138000\r"          // seven characters: empty content
                               "800000\r\n"         // six characters: skipped
                               "  0143000222  \r\n" // trimmed; the later 3000 wins
                               "0163101M\xFCller\r\n"
                               "\r\n";
    const GdtFieldMap fields = parseGdtBytes(request);
    EXPECT_EQ(fields.size(), 3);
    EXPECT_EQ(fields.value("8000"), QString());
    // value() gives an empty string for an absent key as well, so only contains() shows that the
    // later empty 8000 replaced 6311 and was not skipped.
    EXPECT_TRUE(fields.contains("8000"));
    EXPECT_EQ(fields.value("3000"), QStringLiteral("222"));
    EXPECT_EQ(fields.value("3101"), QStringLiteral("Müller")); // read as Latin-1
    EXPECT_FALSE(fields.contains("0000"));
}

// Every line is trimmed, also one whose length digits count the blanks at its end; blanks inside the
// content and at its start stay.
TEST(GdtParse, EachLineIsTrimmedWhateverItsLengthSays) {
    const QByteArray request = "0163101Meier  \r\n" // length 016 counts both blanks
                               "0203102 Anna Lena\t\r\n"
                               "0126220\xA0\xA0 \r\n"; // no-break spaces are blanks as well
    const GdtFieldMap fields = parseGdtBytes(request);
    EXPECT_EQ(fields.value("3101"), QStringLiteral("Meier"));
    // The whole line is trimmed, not the content: the tab at the end goes, while the blank in
    // front of "Anna" stays because length and id stand before it.
    EXPECT_EQ(fields.value("3102"), QStringLiteral(" Anna Lena"));
    // Trimming leaves just the seven characters of length and id, the least a line needs to count
    // as a field.
    EXPECT_EQ(fields.value("6220"), QString());
}

TEST(GdtParse, MissingFileGivesAnEmptyMapAndAFolderRaises) {
    QTemporaryDir dir;
    platform::FileWorker files;
    const auto parseGdt = [&files](const QString& file) {
        // The qualification is needed, because inside the lambda the plain name already means the
        // lambda itself.
        return test::runSync(gdt::parseGdt(files, file));
    };
    EXPECT_TRUE(parseGdt(dir.filePath(QStringLiteral("none.gdt"))).isEmpty());
    // A missing file counts as no fields, but a path that exists and cannot be read as a file is
    // an error.
    EXPECT_THROW(parseGdt(dir.path()), GdtError);
    QFile f(dir.filePath(QStringLiteral("req.gdt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0143000123\r\n");
    // Closing flushes the buffered bytes; before that the worker could find the file still empty.
    f.close();
    EXPECT_EQ(parseGdt(f.fileName()).value("3000"), QStringLiteral("123"));
}

TEST(GdtWindowsPath, TranslatesThroughTheLongestMountPoint) {
    // The shorter mount point comes first in the list, so taking the first match would turn
    // /mnt/share/sub/x.pdf into a path below \\server\share. The entries also show that the smb:
    // scheme and the login in front of the host do not reach the result.
    const test::ListedMounts mounts({
        {QStringLiteral("/mnt/share"), QStringLiteral("//server/share")},
        {QStringLiteral("/mnt/share/sub"), QStringLiteral("//other/deep")},
        {QStringLiteral("/mnt/smb"), QStringLiteral("smb://server/smbshare")},
        {QStringLiteral("/mnt/cred"), QStringLiteral("//user:pw@server/cred")},
        {QStringLiteral("/mnt/with blank"), QStringLiteral("//server/Praxis Daten")},
    });
    struct Case {
        QString path;
        QString expected;
    };
    const QList<Case> cases = {
        {"/mnt/share/Formulare/a.pdf", "\\\\server\\share\\Formulare\\a.pdf"},
        {"/mnt/share", "\\\\server\\share"},
        {"/mnt/share/sub/x.pdf", "\\\\other\\deep\\x.pdf"},
        {"/mnt/smb/a.pdf", "\\\\server\\smbshare\\a.pdf"},
        {"/mnt/cred/a.pdf", "\\\\server\\cred\\a.pdf"},
        {"/mnt/with blank/a b.pdf", "\\\\server\\Praxis Daten\\a b.pdf"},
        {"/mnt/shareholder/a.pdf", "/mnt/shareholder/a.pdf"}, // a name that only begins like a mount point
        {"/home/praxis/a.pdf", "/home/praxis/a.pdf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getWindowsPathForGdt(c.path, mounts), c.expected) << c.path.toStdString();
    EXPECT_EQ(getWindowsPathForGdt("/mnt/share/a.pdf", BrokenMounts()), QStringLiteral("/mnt/share/a.pdf"));
}

TEST(ProcMountTable, ReadsSmbEntriesAndDecodesEscapes) {
    // The number of optional fields such as shared:1 varies, so file system type and source have
    // to be looked for after the lone "-" and not at a fixed position. \040 is the octal form of a
    // blank.
    const QByteArray mountinfo = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                 "40 22 0:45 / /mnt/praxis\\040daten rw,relatime shared:20 - cifs "
                                 "//server/Praxis\\040Daten rw,vers=3.0\n"
                                 "41 22 0:46 / /media/scan rw,relatime - smb3 //nas/scan rw\n"
                                 "42 22 0:47 / /mnt/nfs rw - nfs4 nas:/export rw\n"
                                 "garbage line\n";
    const QList<MountEntry> shares = ProcMountTable::parseMountInfo(mountinfo);
    // Of the five lines only the cifs and smb3 ones remain; ext4, nfs4 and the line that does not
    // parse are passed over without an error.
    ASSERT_EQ(shares.size(), 2);
    EXPECT_EQ(shares[0].mountPoint, QStringLiteral("/mnt/praxis daten"));
    EXPECT_EQ(shares[0].source, QStringLiteral("//server/Praxis Daten"));
    EXPECT_EQ(shares[1].mountPoint, QStringLiteral("/media/scan"));
    EXPECT_EQ(shares[1].source, QStringLiteral("//nas/scan"));

    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("mountinfo")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(mountinfo);
    f.close();
    const ProcMountTable table(f.fileName());
    // The path holds real blanks, so it matches only if the mount point was decoded before the
    // comparison.
    EXPECT_EQ(getWindowsPathForGdt("/mnt/praxis daten/Formulare/a.pdf", table),
              QStringLiteral("\\\\server\\Praxis Daten\\Formulare\\a.pdf"));
    // A mount table that cannot be read means no shares, not an exception.
    EXPECT_TRUE(ProcMountTable(dir.filePath(QStringLiteral("missing"))).networkShares().isEmpty());
}

} // namespace
} // namespace vexo::gdt
