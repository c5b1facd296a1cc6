// The file layer's folder calls on a real temporary folder.
#include <QDir>
#include <QFile>

#include "platform/file_layer.h"
#include "support/test_helpers.h"

using namespace vexo::platform;

namespace {

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(FileLayerTest, HiddenFilesAreListedApartFromTheOthers) {
    vexo::test::TempPaths temp;
    const QString folder = temp.root() + "/eingang";
    QDir().mkpath(folder + "/.versteckt-ordner");
    touch(folder + "/a.pdf");
    touch(folder + "/.b.tmp");
    touch(folder + "/.c");
    const FileLayer files;
    EXPECT_EQ(files.listFiles(folder), QStringList{"a.pdf"});
    QStringList hidden = files.listHiddenFiles(folder).value_or(QStringList{"<none>"});
    hidden.sort();
    EXPECT_EQ(hidden, (QStringList{".b.tmp", ".c"})) << "plain files only";
    QString error;
    EXPECT_FALSE(files.listHiddenFiles(temp.root() + "/fehlt", &error).has_value());
    EXPECT_EQ(error, "Ordner fehlt");
}

TEST(FileLayerTest, RenameNeverReplacesAndFoldersSync) {
    vexo::test::TempPaths temp;
    const QString folder = temp.root();
    touch(folder + "/a");
    touch(folder + "/b");
    const FileLayer files;
    EXPECT_FALSE(files.rename(folder + "/a", folder + "/b"));
    EXPECT_TRUE(QFile::exists(folder + "/a"));
    EXPECT_TRUE(files.rename(folder + "/a", folder + "/c"));
    EXPECT_TRUE(files.syncFolder(folder));
    QString error;
    EXPECT_FALSE(files.syncFolder(folder + "/fehlt", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(files.syncFolder(folder + "/b", &error)) << "a file is no folder";
}

} // namespace
