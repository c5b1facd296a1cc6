/*
 * Checks on a temporary folder that copying into place reports success or failure and leaves no
 * .tmp file, and that a folder counts as a build tree once CMakeCache.txt lies in its parent.
 */
#include <QDir>
#include <QFile>

#include "platform/file_ops.h"
#include "support/test_helpers.h"

using namespace vexo::platform;

TEST(FileOpsTest, CopyIntoPlaceLeavesNoTemporaryBehind) {
    vexo::test::TempPaths temp;
    const QString from = temp.root() + "/a.db";
    QFile source(from);
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("inhalt");
    // Closing flushes the buffered bytes, so the copy finds the whole content.
    source.close();

    EXPECT_TRUE(copyFileIntoPlace(from, temp.root() + "/b.db"));
    EXPECT_TRUE(QFile::exists(temp.root() + "/b.db"));
    EXPECT_FALSE(copyFileIntoPlace(from, temp.root() + "/fehlt/c.db")) << "no folder to copy into";
    EXPECT_FALSE(copyFileIntoPlace(temp.root() + "/gibtsnicht.db", temp.root() + "/d.db"));
    // Checked after all three calls, so the failed copies must leave nothing here either.
    EXPECT_TRUE(QDir(temp.root()).entryList({"*.tmp"}, QDir::Files).isEmpty());
}

TEST(FileOpsTest, BuildTreeIsRecognisedByItsCache) {
    vexo::test::TempPaths temp;
    QDir().mkpath(temp.root() + "/build/bin");
    EXPECT_FALSE(isBuildTreeRun(temp.root() + "/build/bin"));
    QFile cache(temp.root() + "/build/CMakeCache.txt");
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.close();
    EXPECT_TRUE(isBuildTreeRun(temp.root() + "/build/bin"));
}
