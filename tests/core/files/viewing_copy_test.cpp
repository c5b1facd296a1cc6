/*
 * Checks the copies of a document that are made for viewing. A copy's name is built from a prefix,
 * a time in milliseconds and the cleaned document name. Making a copy also clears old copies with
 * the same prefix from the folder, judged by their modification time against the time passed in.
 * The tests pass a fixed time and set file ages relative to it, so the real clock does not decide
 * which files count as old.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/files/viewing_copy.h"
#include "platform/file_layer.h"

namespace vexo::core::files {
namespace {

const QDateTime kNow(QDate(2030, 5, 6), QTime(7, 8, 9));

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

void setAge(const QString& path, qint64 secs) {
    QFile file(path);
    // ReadWrite, because setting the time needs an open file and WriteOnly would empty it. A
    // negative age puts the file in the future.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(kNow.addSecs(-secs), QFileDevice::FileModificationTime));
}

// Each other character becomes one underscore: the blank and the bracket in "Brief (1).pdf" give
// two. Dots stay, but without a slash "../../etc/passwd" is just a file name.
TEST(ViewingCopy, NamesKeepOnlyPlainCharactersAndStayInTheFolder) {
    const struct {
        const char* name;
        const char* prefix;
        const char* expected;
    } cases[] = {
        {"Brief (1).pdf", "email_", "email_%1_Brief__1_.pdf"},
        {"Befund Müller.pdf", "doku_", "doku_%1_Befund_M_ller.pdf"},
        {"a-b_c.2.PDF", "doku_", "doku_%1_a-b_c.2.PDF"},
        {"../../etc/passwd", "email_", "email_%1_.._.._etc_passwd"},
        {"", "doku_", "doku_%1_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewingCopyName(QString::fromLatin1(c.prefix), QString::fromUtf8(c.name), kNow),
                  QString::fromLatin1(c.expected).arg(kNow.toMSecsSinceEpoch()));
    }
}

TEST(ViewingCopy, CopiesIntoAFolderItMakesAndClearsOnlyItsOwnCopiesAnHourOld) {
    const QTemporaryDir dir;
    const platform::FileLayer files;
    const QString source = dir.filePath("Eingang/Brief (1).pdf");
    QDir().mkpath(dir.filePath("Eingang"));
    write(source, "%PDF Brief");
    const QString folder = dir.filePath("Temp/Ansicht");

    // Made one second earlier, so its name differs from that of the second copy by 1000 in the
    // time part.
    const std::optional<QString> first = makeViewingCopy(files, source, folder, "email_", kNow.addSecs(-1));
    ASSERT_TRUE(first.has_value()) << "the folder is made";
    EXPECT_EQ(*first, QDir(folder).filePath(viewingCopyName("email_", "Brief (1).pdf", kNow.addSecs(-1))));

    // The bound is inclusive: 3599 seconds stay, 3600 go. Old files also stay when their prefix
    // differs, even if only in case.
    const struct {
        const char* name;
        qint64 ageSecs;
        bool kept;
    } cases[] = {
        {"email_1_jung.pdf", 3599, true},     {"email_2_stunde.pdf", 3600, false},
        {"email_3_alt.pdf", 2 * 3600, false}, {"email_4_zukunft.pdf", -600, true},
        {"doku_5_alt.pdf", 2 * 3600, true},   {"EMAIL_6_alt.pdf", 2 * 3600, true},
        {"Befund.pdf", 2 * 3600, true},
    };
    for (const auto& c : cases) {
        write(QDir(folder).filePath(c.name), "x");
        setAge(QDir(folder).filePath(c.name), c.ageSecs);
    }
    setAge(*first, 2 * 3600);

    const std::optional<QString> copy = makeViewingCopy(files, source, folder, "email_", kNow);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, QDir(folder).filePath(viewingCopyName("email_", "Brief (1).pdf", kNow)));
    QFile made(*copy);
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    EXPECT_EQ(made.readAll(), "%PDF Brief");
    EXPECT_FALSE(QFileInfo::exists(*first)) << "an earlier copy of the same file goes too";
    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo::exists(QDir(folder).filePath(c.name)), c.kept) << c.name;
    EXPECT_TRUE(QFileInfo::exists(source)) << "the original stays";
}

TEST(ViewingCopy, AMissingSourceMakesNoCopyAndClearsNothing) {
    const QTemporaryDir dir;
    const platform::FileLayer files;
    const QString old = dir.filePath("email_1_alt.pdf");
    write(old, "x");
    setAge(old, 2 * 3600);
    // The folder holds a copy old enough to be cleared, so its survival shows that a failed call
    // leaves the folder alone.
    EXPECT_FALSE(makeViewingCopy(files, dir.filePath("fehlt.pdf"), dir.path(), "email_", kNow).has_value());
    EXPECT_FALSE(makeViewingCopy(files, dir.path(), dir.path(), "email_", kNow).has_value()) << "a folder";
    EXPECT_TRUE(QFileInfo::exists(old));
}

} // namespace
} // namespace vexo::core::files
