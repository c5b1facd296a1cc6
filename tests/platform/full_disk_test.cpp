// Writes onto a really full disk (a small memory file system; skipped where the machine doesn't allow
// mounting). Every write road says it in the program's own German words, naming the folder, instead of
// "No space left on device" or "database or disk is full".
#include <QFile>

#include "platform/file_layer.h"
#include "platform/sqlite_worker.h"
#include "platform/write_refusal.h"
#include "support/ci_skip.h"
#include "support/small_disk.h"
#include "support/test_helpers.h"

#include <cerrno>
#include <functional>
#include <vector>

using namespace vexo::platform;

namespace {

TEST(FullDiskTest, FilesAndDatabasesSayTheDiskIsFullAndNameTheFolder) {
    vexo::test::SmallDisk disk;
    if (!disk.mount())
        VEXO_SKIP_OUTSIDE_CI("mounting a small file system is not allowed here");
    const QString folder = disk.folder();
    // The database exists before the disk fills, as the practice's databases do.
    SqliteWorker worker("voll");
    runSync(worker.open(folder + "/vexooffice_logs.db"));
    runSync(worker.runDb([](QSqlDatabase& db) { execSql(db, "CREATE TABLE t (v BLOB)"); }));
    disk.fill();
    const QString full = writeRefusalText(folder, ENOSPC);

    const FileLayer files;
    const QByteArray document(64 * 1024, 'd');
    QString error;
    EXPECT_FALSE(files.writeAtomic(folder + "/einstellungen.json", document, &error));
    EXPECT_EQ(error, full);
    EXPECT_FALSE(QFile::exists(folder + "/einstellungen.json")) << "no half-written settings";
    error.clear();
    EXPECT_EQ(files.createNew(folder + "/Befund.pdf", document, &error), FileLayer::CreateResult::Failed);
    EXPECT_EQ(error, full);
    // A document copied in from a folder elsewhere, the first half of a move.
    vexo::test::TempPaths elsewhere;
    QFile source(elsewhere.root() + "/Brief.pdf");
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(document);
    source.close();
    error.clear();
    EXPECT_FALSE(files.copy(source.fileName(), folder + "/Brief.pdf", &error));
    EXPECT_EQ(error, full);

    try {
        runSync(
            worker.runDb([](QSqlDatabase& db) { execSql(db, "INSERT INTO t VALUES (randomblob(200000))"); }));
        ADD_FAILURE() << "the insert went through";
    } catch (const SqlError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), full);
    }
}

// A share the practice may only read: every change in it, and a move out of it, names that folder.
TEST(FullDiskTest, ChangesInAReadOnlyFolderSayWhichFolderRefuses) {
    vexo::test::SmallDisk disk;
    if (!disk.mount())
        VEXO_SKIP_OUTSIDE_CI("mounting a small file system is not allowed here");
    const QString folder = disk.folder();
    const auto put = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
    };
    put(folder + "/Brief.pdf");
    vexo::test::TempPaths elsewhere;
    put(elsewhere.root() + "/Befund.pdf");
    ASSERT_TRUE(disk.makeReadOnly());
    const QString refused = writeRefusalText(folder, EROFS);

    const FileLayer files;
    struct Case {
        const char* what;
        std::function<bool(QString*)> call;
    };
    const QString outside = elsewhere.root();
    const std::vector<Case> cases = {
        {"remove",
         [&](QString* e) {
             return files.remove(folder + "/Brief.pdf", e);
         }},
        {"rename in it",
         [&](QString* e) {
             return files.rename(folder + "/Brief.pdf", folder + "/Neu.pdf", e);
         }},
        {"rename into it",
         [&](QString* e) {
             return files.rename(outside + "/Befund.pdf", folder + "/B.pdf", e);
         }},
        {"rename out of it",
         [&](QString* e) {
             return files.rename(folder + "/Brief.pdf", outside + "/Brief.pdf", e);
         }},
        {"copy into it",
         [&](QString* e) {
             return files.copy(outside + "/Befund.pdf", folder + "/B.pdf", e);
         }},
        {"create in it",
         [&](QString* e) {
             return files.createNew(folder + "/C.pdf", "x", e) == FileLayer::CreateResult::Created;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_FALSE(c.call(&error));
        EXPECT_EQ(error, refused);
    }
    EXPECT_TRUE(QFile::exists(folder + "/Brief.pdf"));
    EXPECT_TRUE(QFile::exists(outside + "/Befund.pdf"));
    EXPECT_FALSE(QFile::exists(outside + "/Brief.pdf")) << "no copy left behind by a refused move";
}

} // namespace
