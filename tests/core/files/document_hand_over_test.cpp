// A hand-over whose export folder ran full says so in the program's words and leaves the document where
// it was (a really full disk: a small memory file system, skipped where mounting is not allowed).
#include <QDir>
#include <QFile>

#include <cerrno>

#include "core/core_settings.h"
#include "core/files/document_hand_over.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/file_worker.h"
#include "platform/write_refusal.h"
#include "support/ci_skip.h"
#include "support/fakes.h"
#include "support/fixed_clock.h"
#include "support/mount_tables.h"
#include "support/run_sync.h"
#include "support/small_disk.h"

namespace vexo::core::files {
namespace {

TEST(DocumentHandOverTest, AFullExportFolderIsNamedWithTheReasonAndTheDocumentStays) {
    // Only the export folder lies on the small disk. The inbox and the GDT folder are on the
    // normal file system, so the lack of space can hit nothing but the copy.
    test::SmallDisk disk;
    if (!disk.mount())
        VEXO_SKIP_OUTSIDE_CI("mounting a small file system is not allowed here");
    test::TempPaths paths;
    const QString inbox = paths.root() + "/eingang";
    ASSERT_TRUE(QDir().mkpath(inbox));
    QFile document(inbox + "/Brief.pdf");
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write(QByteArray(64 * 1024, 'd'));
    document.close();
    // Filled before the hand-over, so that the copy of the 64 KB document runs into ENOSPC.
    disk.fill();

    DocumentHandOver handOver(std::make_shared<platform::FileWorker>(), QString(),
                              std::make_shared<test::NoMounts>(),
                              std::make_shared<test::FixedClock>(QDateTime(QDate(2024, 3, 5), QTime(9, 0))));
    CoreSettings settings;
    settings.gdt_import_dir = paths.root() + "/gdt";
    try {
        test::runSync(handOver.toGdt({inbox, "Brief.pdf", "Brief"}, "7", settings, disk.folder()));
        // Without this a hand-over that raises nothing would skip the message check unnoticed.
        ADD_FAILURE() << "the hand-over went through";
    } catch (const platform::StorageError& e) {
        // The message names the source path and, in brackets, the reason. The reason is built with
        // the same helper from ENOSPC, so the test holds whatever wording that helper uses.
        EXPECT_EQ(e.message(), "Die Datei konnte nicht in den Export-Ordner kopiert werden: " + inbox +
                                   "/Brief.pdf (" + platform::writeRefusalText(disk.folder(), ENOSPC) + ")");
    }
    // The source may go only after a complete copy; removing it earlier would lose the document
    // here.
    EXPECT_TRUE(QFile::exists(inbox + "/Brief.pdf"));
    EXPECT_FALSE(QFile::exists(disk.folder() + "/Brief.pdf")) << "no half copy left in the export folder";
}

} // namespace
} // namespace vexo::core::files
