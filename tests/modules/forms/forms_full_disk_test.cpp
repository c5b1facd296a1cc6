// The forms module's copies onto a really full disk (a small memory file system; skipped where the
// machine doesn't allow mounting) say why in the program's own words, naming the folder.
#include <QDir>
#include <QFile>

#include "modules/forms/forms_config_store.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/run/form_archive.h"
#include "platform/file_worker.h"
#include "platform/write_refusal.h"
#include "support/ci_skip.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/small_disk.h"
#include "support/test_helpers.h"

#include <cerrno>

namespace vexo::forms {
namespace {

using namespace std::chrono_literals;
using test_files::writeFile;

class FormsFullDiskTest : public ::testing::Test {
protected:
    // The disk can be filled only once it is mounted. A copy onto it then finds no free space and
    // fails with ENOSPC, the error from which the expected log texts are built.
    void SetUp() override {
        if (!m_disk.mount())
            VEXO_SKIP_OUTSIDE_CI("mounting a small file system is not allowed here");
        m_disk.fill();
    }

    // A form of some size elsewhere, where the copy starts.
    QString formElsewhere(const QString& name) const {
        const QString path = m_elsewhere.root() + QLatin1Char('/') + name;
        // 64 * 1024 gives 65536 bytes. The source lies in its own temp folder, off the full disk,
        // so that writing it succeeds and only the copy fails.
        writeFile(path, QByteArray(64 * 1024, 'f'));
        return path;
    }

    test::SmallDisk m_disk;
    test::TempPaths m_elsewhere;
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>();
};

// A failed move gives back the source path, so the caller still holds the path of a file that
// exists. The recorded lines are compared as a whole list, so a second or repeated warning would
// fail the test too.
TEST_F(FormsFullDiskTest, AFormThatCannotBeArchivedStaysWhereItWasAndTheLogSaysWhy) {
    const auto [log, sink] = test::recordingLogger(QStringLiteral("Vexoforms"));
    const QString working = formElsewhere("Anamnese_temp_1.pdf");
    const QString archived = m_disk.folder() + "/Anamnese_20240101_120000_000.pdf";

    EXPECT_EQ(test::runSync(run::moveToArchive(*m_files, working, archived, 1ms, log)), working);
    EXPECT_TRUE(QFile::exists(working));
    EXPECT_EQ(sink->lines("Vexoforms"), QStringList{"WARN|Die Datei " + QDir::toNativeSeparators(working) +
                                                    " konnte nicht ins Archiv verschoben werden. " +
                                                    platform::writeRefusalText(m_disk.folder(), ENOSPC)});
}

TEST_F(FormsFullDiskTest, ALegacyConfigurationThatCannotBeCopiedInIsLoggedWithTheReason) {
    const auto [log, sink] = test::recordingLogger(QStringLiteral("Vexoforms"));
    const QString legacy = formElsewhere("config.json");
    // Only the configured folder lies on the full disk. When the copy fails, configFile still
    // answers with the path in that folder and falls back neither to appSupport nor to the legacy
    // file.
    FormsConfigStore::Locations where;
    where.configFolder = m_disk.folder();
    where.appSupport = m_elsewhere.root() + "/appSupport";
    where.legacyConfigFiles = {legacy};
    FormsConfigStore store(
        m_files, [where]() { return where; }, log);

    const QString file = test::runSync(store.configFile());
    EXPECT_EQ(file, m_disk.folder() + "/config.json");
    // The path is returned although nothing exists there, so callers have to cope with a missing
    // file. A partial copy would be worse, since it could be read as the real configuration.
    EXPECT_FALSE(QFile::exists(file)) << "no half-copied configuration";
    EXPECT_EQ(sink->lines("Vexoforms"),
              QStringList{"System|Die Datei " + QDir::toNativeSeparators(legacy) + " konnte nicht nach " +
                          QDir::toNativeSeparators(file) + " kopiert werden. " +
                          platform::writeRefusalText(m_disk.folder(), ENOSPC)});
}

} // namespace
} // namespace vexo::forms
