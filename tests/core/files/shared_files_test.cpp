/*
 * Checks the helpers that name documents and keep their sidecars. A wish for a name is first
 * reduced to one that stays in its folder, then numbered until no file there has it. The metadata
 * beside a document is read as one of several states, and merging into it depends on that state: a
 * missing file is created, a broken one is refused. Moving and removing take the sidecars of one
 * document as a group. The fixture gives each test its own temporary folder and works on it
 * through the real file layer.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/files/collision_name.h"
#include "core/files/safe_name.h"
#include "core/files/sidecar_store.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"
#include "support/test_helpers.h"

namespace vexo::core::files {
namespace {

struct SafeNameCase {
    const char* input;
    const char* expected;
};

// Separators and control characters are dropped rather than replaced, then leading dots and outer
// blanks go. So "..\..\Windows\evil.pdf" becomes "....Windowsevil.pdf" and then "Windowsevil.pdf",
// while dots further in stay, as in "x....y". Where nothing is left, the fallback name stands in,
// so the result is never empty.
TEST(SafeName, KeepsEveryResultInsideItsFolder) {
    const SafeNameCase cases[] = {
        {"Befund.pdf", "Befund.pdf"},
        {"Befund 01/2024", "Befund 012024"},
        {"x/../../y", "x....y"},
        {"..\\..\\Windows\\evil.pdf", "Windowsevil.pdf"},
        {".bashrc", "bashrc"},
        {"../", "Dokument"},
        {"..", "Dokument"},
        {".", "Dokument"},
        {"", "Dokument"},
        {"  ", "Dokument"},
        {"/", "Dokument"},
        {"Müller\tHans\n", "MüllerHans"},
        {" Brief ", "Brief"},
    };
    const QTemporaryDir dir;
    for (const SafeNameCase& c : cases) {
        const QString name = safeName(QString::fromUtf8(c.input));
        EXPECT_EQ(name, QString::fromUtf8(c.expected)) << c.input;
        // pathInside gets the raw input, not the cleaned name, so it has to do the cleaning
        // itself; the parent of its result must be the folder, not a subfolder.
        const QString path = pathInside(dir.path(), QString::fromUtf8(c.input));
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(dir.path()).absolutePath()) << c.input;
    }
    // A NUL would end a C string, so this case cannot stand in the table above.
    EXPECT_EQ(safeName(QString(QChar(0)) + QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(safeName(QString(), QStringLiteral("Anhang")), QStringLiteral("Anhang"));
}

// The number goes before the last dot and replaces one only at the very end of the stem.
// "a_1_2.tar.gz" splits into "a_1_2.tar" and ".gz"; that stem ends in "tar", so _4 is appended and
// the _2 stays.
TEST(CollisionName, ReplacesATrailingNumber) {
    EXPECT_EQ(collisionName(QStringLiteral("Brief.pdf"), 2), QStringLiteral("Brief_2.pdf"));
    EXPECT_EQ(collisionName(QStringLiteral("Befund_3.pdf"), 1), QStringLiteral("Befund_1.pdf"));
    EXPECT_EQ(collisionName(QStringLiteral("Notiz"), 1), QStringLiteral("Notiz_1"));
    EXPECT_EQ(collisionName(QStringLiteral("a_1_2.tar.gz"), 4), QStringLiteral("a_1_2.tar_4.gz"));
}

class SharedFilesTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
    void put(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        // A failed assertion leaves only this helper; the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray bytes(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    platform::FileLayer m_files;
};

TEST_F(SharedFilesTest, FreeNameSkipsTakenNames) {
    EXPECT_EQ(freeName(m_files, m_dir.path(), QStringLiteral("Brief.pdf")), QStringLiteral("Brief.pdf"));
    put(QStringLiteral("Brief.pdf"), "a");
    put(QStringLiteral("Brief_1.pdf"), "b");
    // The plain name is tried first, then numbers from 1 upwards: Brief.pdf and Brief_1.pdf are
    // taken, so 2 is the first free one.
    EXPECT_EQ(freeName(m_files, m_dir.path(), QStringLiteral("Brief.pdf")), QStringLiteral("Brief_2.pdf"));
    put(QStringLiteral("Befund_3.pdf"), "c");
    // Counting does not go on from the 3 in the name: it is replaced, starting at 1, which is free
    // here.
    EXPECT_EQ(freeName(m_files, m_dir.path(), QStringLiteral("Befund_3.pdf")),
              QStringLiteral("Befund_1.pdf"));
}

// Valid JSON that is not an object counts as broken too, and so does an empty file, which is not
// the same as a missing one. Merging must throw before it writes, or the content that could still
// be rescued by hand would be lost.
TEST_F(SharedFilesTest, BrokenMetaReadsAsBrokenAndIsNeverOverwritten) {
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"invalid", "{\"lastName\":"},
        {"array", "[1,2]"},
        {"string", "\"Meyer\""},
        {"empty", ""},
        {"deep", QByteArray(300, '[') + QByteArray(300, ']')},
        {"binary", QByteArray("\xff\xfe\x00{", 4)},
    };
    for (const auto& c : cases) {
        const QString doc = QString::fromUtf8(c.name) + QStringLiteral(".pdf");
        put(doc + QStringLiteral(".meta"), c.content);
        const SidecarStore::Meta meta = SidecarStore::readMeta(m_files, m_dir.path(), doc);
        EXPECT_EQ(meta.state, SidecarStore::Meta::State::Broken) << c.name;
        EXPECT_EQ(meta.object, nlohmann::ordered_json::object()) << c.name;
        EXPECT_THROW(SidecarStore::mergeMeta(m_files, m_dir.path(), doc, {{"patientId", "7"}}),
                     platform::StorageError)
            << c.name;
        EXPECT_EQ(bytes(doc + QStringLiteral(".meta")), c.content) << c.name;
    }
}

TEST_F(SharedFilesTest, MergeKeepsUnknownKeysAndCreatesAMissingMeta) {
    put(QStringLiteral("Brief.pdf.meta"),
        R"({"emailDate":"2024-01-02T10:00:00Z","sender":"a@b.de","lastName":"Alt"})");
    // A known key keeps its place and a new one goes to the end, so the whole file can be compared
    // as text: lastName changes in the middle, manuallyRenamed comes last.
    SidecarStore::mergeMeta(m_files, m_dir.path(), QStringLiteral("Brief.pdf"),
                            {{"lastName", "Neu"}, {"manuallyRenamed", true}});
    EXPECT_EQ(
        bytes(QStringLiteral("Brief.pdf.meta")),
        R"({"emailDate":"2024-01-02T10:00:00Z","sender":"a@b.de","lastName":"Neu","manuallyRenamed":true})");

    EXPECT_EQ(SidecarStore::readMeta(m_files, m_dir.path(), QStringLiteral("Neu.pdf")).state,
              SidecarStore::Meta::State::Missing);
    SidecarStore::mergeMeta(m_files, m_dir.path(), QStringLiteral("Neu.pdf"), {{"patientId", "12"}});
    EXPECT_EQ(bytes(QStringLiteral("Neu.pdf.meta")), R"({"patientId":"12"})");
}

TEST_F(SharedFilesTest, SidecarsMoveAndGoTogether) {
    QTemporaryDir target;
    put(QStringLiteral("Brief.pdf.meta"), "{}");
    put(QStringLiteral("Brief.pdf.json"), "{\"a\":1}");
    put(QStringLiteral("Brief.json"), "{\"b\":2}");
    put(QStringLiteral("Other.json"), "{}");
    // Two sidecars carry the full document name and one only its stem, so Brief.json has to become
    // Brief_2.json. The document itself need not exist for this.
    EXPECT_EQ(SidecarStore::moveSidecars(m_files, m_dir.path(), QStringLiteral("Brief.pdf"), target.path(),
                                         QStringLiteral("Brief_2.pdf")),
              QStringList());
    QDir out(target.path());
    EXPECT_EQ(out.entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Brief_2.json"), QStringLiteral("Brief_2.pdf.json"),
                           QStringLiteral("Brief_2.pdf.meta")}));
    // Other.json belongs to another stem and must stay.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Other.json")});

    EXPECT_EQ(SidecarStore::removeSidecars(m_files, target.path(), QStringLiteral("Brief_2.pdf")),
              QStringList());
    EXPECT_TRUE(out.entryList(QDir::Files).isEmpty());
}

} // namespace
} // namespace vexo::core::files
