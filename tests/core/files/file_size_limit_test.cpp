/*
 * Checks that a file is read only up to the byte limit its caller gives, and that a larger one is
 * noted instead of read. The reading call hands back the bytes or nothing and enters an oversize
 * file in a list with its path, size and limit. The log turns such entries into lines and holds
 * back what it has already reported. The GDT parser is held to its own limit with a file made of
 * well-formed lines.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/files/file_size_limit.h"
#include "core/files/oversize_log.h"
#include "core/gdt/gdt_error.h"
#include "core/gdt/gdt_utils.h"
#include "platform/file_layer.h"
#include "support/test_helpers.h"

namespace vexo::core::files {
namespace {

struct LimitCase {
    const char* kind;
    qint64 limit;
    qint64 size;
    bool read;
};

TEST(FileSizeLimit, EachKindReadsUpToItsLimitAndNotesWhatIsLarger) {
    const LimitCase cases[] = {
        {"sidecar", FileSizeLimit::kSidecarBytes, 0, true},
        {"sidecar", FileSizeLimit::kSidecarBytes, FileSizeLimit::kSidecarBytes, true},
        {"sidecar", FileSizeLimit::kSidecarBytes, FileSizeLimit::kSidecarBytes + 1, false},
        {"transcript", FileSizeLimit::kTranscriptBytes, FileSizeLimit::kTranscriptBytes, true},
        {"transcript", FileSizeLimit::kTranscriptBytes, FileSizeLimit::kTranscriptBytes + 1, false},
        {"gdt", gdt::kMaxGdtFileBytes, 2000, true},
        {"gdt", gdt::kMaxGdtFileBytes, gdt::kMaxGdtFileBytes + 1, false},
    };
    const QTemporaryDir dir;
    const platform::FileLayer files;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " of " << c.size << " bytes");
        const QString path = dir.filePath(QString::fromLatin1(c.kind));
        // Opening for writing truncates, so the cases of one kind can share a path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(c.size, 'x'));
        file.close();
        QList<OversizeFile> oversize;
        const std::optional<QByteArray> bytes = FileSizeLimit::read(files, path, c.limit, &oversize);
        // The limit is inclusive: a sidecar of 1048576 bytes is read, one of 1048577 is not. An
        // empty file gives a value of size 0, which is not the same as no value.
        EXPECT_EQ(bytes.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(bytes->size(), c.size);
            EXPECT_TRUE(oversize.isEmpty());
        } else {
            ASSERT_EQ(oversize.size(), 1);
            EXPECT_EQ(oversize[0].path, path);
            EXPECT_EQ(oversize[0].size, c.size);
            EXPECT_EQ(oversize[0].limit, c.limit);
        }
    }
    EXPECT_FALSE(FileSizeLimit::read(files, dir.filePath("fehlt"), 10).has_value());
}

TEST(FileSizeLimit, AnOversizeFileIsReportedOnceUntilItChanges) {
    const QDateTime noon(QDate(2024, 7, 1), QTime(12, 0));
    const OversizeFile meta{"/in/Brief.pdf.meta", 100'000'000, noon, FileSizeLimit::kSidecarBytes};
    OversizeLog log;
    EXPECT_EQ(log.fresh({meta}), QStringList{OversizeLog::text(meta)});
    EXPECT_EQ(OversizeLog::text(meta),
              "Datei übersprungen, zu groß (100000000 Bytes, höchstens 1048576): /in/Brief.pdf.meta");
    EXPECT_TRUE(log.fresh({meta}).isEmpty());
    EXPECT_TRUE(log.fresh({meta}).isEmpty());
    OversizeFile other = meta;
    other.path = "/in/Scan.json";
    OversizeFile grown = meta;
    grown.size += 1;
    OversizeFile touched = meta;
    touched.modified = noon.addSecs(60);
    // One line, for other alone; meta has been reported before.
    EXPECT_EQ(log.fresh({meta, other}).size(), 1);
    EXPECT_EQ(log.fresh({grown}).size(), 1);
    // Back to the first size but 60 seconds newer, so the time alone makes it new against meta.
    EXPECT_EQ(log.fresh({touched}).size(), 1);
    // other is still remembered, although the two calls before did not list it.
    EXPECT_TRUE(log.fresh({touched, other}).isEmpty());
}

TEST(FileSizeLimit, AnOversizeGdtFileIsNotParsed) {
    const QTemporaryDir dir;
    const platform::FileLayer files;
    const QString path = dir.filePath("anfrage.gdt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray line = gdt::createGdtLineBytes("3000", "42", QStringLiteral("2"));
    while (file.size() <= gdt::kMaxGdtFileBytes)
        file.write(line);
    file.close();
    EXPECT_THROW(gdt::parseGdt(files, path), gdt::GdtError);
    // The cut falls on a line boundary and leaves three whole lines, so the refusal above came
    // from the size, not the content.
    ASSERT_TRUE(file.resize(line.size() * 3));
    EXPECT_EQ(gdt::parseGdt(files, path).value("3000"), "42");
}

} // namespace
} // namespace vexo::core::files
