// The file layer's folder calls on a real temporary folder.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>

#include <chrono>
#include <cstdio>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_layer.h"
#include "support/test_helpers.h"

using namespace vexo::platform;

namespace {

// Creates an empty file, or empties an existing one, since WriteOnly truncates. A failed ASSERT
// here returns from this helper alone, so the calling test goes on after the failure is recorded.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(FileLayerTest, HiddenFilesAreListedApartFromTheOthers) {
    vexo::test::TempPaths temp;
    const QString folder = temp.root() + "/eingang";
    // mkpath makes the parent folder as well, which the files below need. The hidden folder must
    // turn up in neither list.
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

// The versions listed are of the files listFiles names; a write, a new time or a replacement gives
// another version, and only a file written a while ago counts as settled.
TEST(FileLayerTest, ListedVersionsFollowEveryChangeOfAFile) {
    vexo::test::TempPaths temp;
    const QString folder = temp.root() + "/eingang";
    QDir().mkpath(folder + "/ordner.pdf");
    touch(folder + "/b.pdf");
    touch(folder + "/A.pdf");
    touch(folder + "/.versteckt");
    // A relative link target is resolved from the link's own folder, so link.pdf leads to the
    // b.pdf beside it, while tot.pdf leads to nothing.
    ASSERT_EQ(::symlink("b.pdf", QFile::encodeName(folder + "/link.pdf").constData()), 0);
    ASSERT_EQ(::symlink("fehlt", QFile::encodeName(folder + "/tot.pdf").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0600), 0);
    const FileLayer files;
    // Lists the folder afresh on each call, so a value taken earlier can be compared with the
    // state after a change. A name that isn't listed comes back from the map's operator[] as a
    // default ListedFile, not as an error.
    const auto versions = [&]() {
        QMap<QString, ListedFile> listed;
        for (const ListedFile& file : files.listFileVersions(folder).value_or(std::vector<ListedFile>{}))
            listed.insert(file.name, file);
        return listed;
    };
    QStringList names;
    // Goes through the vector itself, because the map above sorts by name and would hide the order
    // being compared.
    for (const ListedFile& file : files.listFileVersions(folder).value_or(std::vector<ListedFile>{}))
        names << file.name;
    EXPECT_EQ(names, files.listFiles(folder)) << "the same files in the same order";
    // The hidden file, the folder named like a PDF, the dead link and the FIFO are all left out;
    // the link to a regular file stays.
    EXPECT_EQ(names, (QStringList{"A.pdf", "b.pdf", "link.pdf"}));

    const QString path = folder + "/b.pdf";
    const QDateTime hourAgo = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);
    // ReadWrite keeps the content, where WriteOnly would empty the file and spoil the size
    // comparison further down. setFileTime needs the file to be open.
    const auto setTime = [&path](const QDateTime& time) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    setTime(QDateTime::currentDateTime().addSecs(3600));
    EXPECT_FALSE(versions()["b.pdf"].settled) << "stamped by a clock ahead";
    setTime(hourAgo);
    const FileVersion first = versions()["b.pdf"].version;
    EXPECT_TRUE(versions()["b.pdf"].settled);
    // The time was built from whole seconds, so nothing is lost in the conversion: 1 ms is
    // 1,000,000 ns.
    EXPECT_EQ(first.modifiedNs, hourAgo.toMSecsSinceEpoch() * 1'000'000);
    EXPECT_EQ(versions()["link.pdf"].version, first) << "a link counts by what it leads to";
    EXPECT_EQ(versions()["b.pdf"].version, first) << "looking changes nothing";

    setTime(hourAgo.addSecs(1));
    EXPECT_NE(versions()["b.pdf"].version.modifiedNs, first.modifiedNs);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("x");
    }
    // The append block has closed the file by now, so its write can't stamp a newer time after
    // this one. With the time put back to that of the first version, the size alone shows the
    // change: one byte more, same inode.
    setTime(hourAgo);
    const FileVersion grown = versions()["b.pdf"].version;
    EXPECT_EQ(grown.size, first.size + 1);
    EXPECT_EQ(grown.inode, first.inode);

    // Both files exist until the rename, so they can't share an inode number. POSIX rename then
    // puts the new file in the old one's place.
    touch(folder + "/neu");
    ASSERT_EQ(::rename(QFile::encodeName(folder + "/neu").constData(), QFile::encodeName(path).constData()),
              0);
    EXPECT_NE(versions()["b.pdf"].version.inode, first.inode) << "replaced";

    QString error;
    EXPECT_FALSE(files.listFileVersions(temp.root() + "/fehlt", &error).has_value());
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
    // The same source now goes to a free name, so the refusal above was due to the existing
    // target.
    EXPECT_TRUE(files.rename(folder + "/a", folder + "/c"));
    EXPECT_TRUE(files.syncFolder(folder));
    QString error;
    EXPECT_FALSE(files.syncFolder(folder + "/fehlt", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(files.syncFolder(folder + "/b", &error)) << "a file is no folder";
}

// A FIFO, a device or a folder under a name the program reads is refused at once: nothing waits for a
// writer, nothing reads a device without end.
TEST(FileLayerTest, OnlyRegularFilesAreOpenedAndNoneIsWaitedFor) {
    vexo::test::TempPaths temp;
    const QString fifo = temp.root() + "/m.pdf.meta";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(temp.root() + "/ordner.meta");
    touch(temp.root() + "/echt.meta");
    const FileLayer files;
    const QString target = temp.root() + "/kopie";
    for (const QString& path : {fifo, QStringLiteral("/dev/null"), temp.root() + "/ordner.meta"}) {
        SCOPED_TRACE(path.toStdString());
        // Runs the calls on a thread of their own, so that one which blocks on the FIFO runs into
        // the time limit below instead of hanging the whole test.
        auto calls = std::async(std::launch::async, [&]() {
            QString readError;
            QString copyError;
            const bool read = files.read(path, &readError, 0, 16).has_value();
            const bool copied = files.copy(path, target, &copyError);
            const bool appendable = files.canOpenForAppend(path);
            return std::tuple{read, readError, copied, copyError, appendable};
        });
        if (calls.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "a call waits for a writer";
            // Lets the waiting call go: a writer that comes and goes ends its read.
            while (calls.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                // Opening for reading and writing gives the FIFO both ends at once, and the close
                // then leaves a waiting reader at end of file. It is repeated because the three
                // calls may block one after another, and the future's destructor would wait for
                // the thread if it were left running.
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            continue;
        }
        const auto [read, readError, copied, copyError, appendable] = calls.get();
        EXPECT_FALSE(read);
        EXPECT_EQ(readError, FileLayer::kNotRegular);
        EXPECT_FALSE(copied);
        EXPECT_EQ(copyError, FileLayer::kNotRegular);
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_FALSE(appendable);
        EXPECT_FALSE(files.stat(path).isFile);
    }
    // An empty regular file gives an empty byte array and not a missing value, so a refusal can be
    // told from a file without content.
    EXPECT_EQ(files.read(temp.root() + "/echt.meta"), QByteArray());
    EXPECT_TRUE(files.canOpenForAppend(temp.root() + "/echt.meta"));
    EXPECT_FALSE(files.canOpenForAppend(temp.root() + "/fehlt")) << "nothing is created";
    EXPECT_FALSE(QFile::exists(temp.root() + "/fehlt"));
}

} // namespace
