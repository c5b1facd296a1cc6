// A form's result written over its working file and the move into the archive, cut off at every step
// by a failure or by the program's end: the form is always whole somewhere, and where it is, or that the
// step failed, is what the caller hears.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "modules/forms/run/form_archive.h"
#include "modules/forms/run/form_run_files.h"
#include "platform/app_error.h"
#include "platform/file_worker.h"
#include "support/recording_file_layer.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::forms {
namespace {

using namespace std::chrono_literals;
using test::RecordingFileLayer;
using Cut = RecordingFileLayer::Cut;

// An archive on another file system: a rename there fails without changing anything, so the move copies.
class ArchiveOnAnotherDisk final : public RecordingFileLayer {
public:
    // Refuses a rename between two folders before the base class sees it, while one within the
    // same folder goes through. The folder therefore stands in for the disk, and a copy can still
    // be finished by a rename beside its target.
    bool rename(const QString& from, const QString& to, QString* error) const override {
        if (QFileInfo(from).absolutePath() != QFileInfo(to).absolutePath()) {
            if (error)
                *error = QStringLiteral("Ungültiger Link zwischen Geräten");
            return false;
        }
        return RecordingFileLayer::rename(from, to, error);
    }
};

// A missing or unreadable file gives empty bytes, the same as an empty file. Callers that must
// tell these apart ask QFile::exists first.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed assertion here only leaves this helper, not the calling test. The file is closed on
// return, so its bytes are flushed before the code under test reads them.
void put(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const char* cutName(Cut cut) {
    return cut == Cut::Kill ? "killed" : "failing";
}

// The first run is uncut and only counts the steps of the file layer. Each of those steps is then
// cut once as a failure and once as a kill, so a step added to writeForm later is covered without
// changing this test.
TEST(FormResultInterruptionTest, AResultCutOffAtAnyStepLeavesTheWorkingFileAsItWasAndFails) {
    // The two contents differ in text and length, 7000 bytes against 14700, so a truncated, partly
    // overwritten or fully replaced file cannot pass for the old one.
    const QByteArray before = QByteArray("%PDF-1.7 leer ").repeated(500);
    const QByteArray completed = QByteArray("%PDF-1.7 ausgefuellt ").repeated(700);
    qsizetype steps = 0;
    {
        QTemporaryDir dir;
        const QString working = dir.filePath("Anamnese_temp_1.pdf");
        put(working, before);
        const RecordingFileLayer counting;
        run::form_run_files::writeForm(counting, working, completed);
        EXPECT_EQ(bytesOf(working), completed);
        steps = counting.steps();
    }
    // With no steps counted, the loops below would run zero times and the test would pass without
    // checking anything.
    ASSERT_GE(steps, 1);
    for (const Cut cut : {Cut::Fail, Cut::Kill}) {
        for (int at = 0; at < steps; ++at) {
            SCOPED_TRACE(testing::Message() << cutName(cut) << " at step " << at);
            // A new folder for every cut keeps leftovers of one interrupted write from affecting
            // the next.
            QTemporaryDir dir;
            const QString working = dir.filePath("Anamnese_temp_1.pdf");
            put(working, before);
            RecordingFileLayer layer;
            layer.cutAt(at, cut);
            bool killed = false;
            bool refused = false;
            try {
                run::form_run_files::writeForm(layer, working, completed);
            } catch (const RecordingFileLayer::Killed&) {
                killed = true;
            } catch (const platform::StorageError&) {
                refused = true;
            }
            // The two kinds of cut must surface differently: a kill as the layer's Killed
            // exception, a failure as a StorageError. An exception of another type is not caught
            // and fails the test.
            EXPECT_EQ(killed, cut == Cut::Kill);
            EXPECT_EQ(refused, cut == Cut::Fail) << "a result that was not written was reported as written";
            // This holds for the last step as well, so the new bytes may only take the working
            // file's place in the final step that writeForm makes.
            EXPECT_EQ(bytesOf(working), before);
        }
    }
}

// A working form, and the archive folder it moves to.
struct ArchiveFolders {
    explicit ArchiveFolders(const QByteArray& form) {
        put(working, form);
        // Only the folder is created, not the archived file. It differs from the working folder,
        // which is what makes ArchiveOnAnotherDisk refuse the rename.
        QDir().mkpath(QFileInfo(archived).absolutePath());
    }
    // Must stay the first member: the two paths below are built from its root, and members are
    // initialised in the order of declaration.
    test::TempPaths paths;
    const QString working = paths.root() + "/arbeit/Anamnese_temp_1.pdf";
    const QString archived = paths.root() + "/archiv/Anamnese_20240101_120000_000.pdf";
};

struct ArchiveRoad {
    const char* label;
    bool otherDisk;
};

TEST(FormResultInterruptionTest, AnArchiveMoveCutOffAtAnyStepKeepsTheFormWholeWhereItSays) {
    const QByteArray form = QByteArray("%PDF-1.7 ausgefuellt ").repeated(700);
    for (const ArchiveRoad road : {ArchiveRoad{"rename", false}, ArchiveRoad{"copy to another disk", true}}) {
        // A layer carries its own step count and cut, so every run needs a new one. It is shared
        // because the FileWorker holds it while the test still sets the cut and reads the steps.
        const auto layerFor = [&road]() -> std::shared_ptr<RecordingFileLayer> {
            if (road.otherDisk)
                return std::make_shared<ArchiveOnAnotherDisk>();
            return std::make_shared<RecordingFileLayer>();
        };
        // Counted separately for each road, since a copy with removal need not take as many steps
        // as a plain rename.
        qsizetype steps = 0;
        {
            const ArchiveFolders folders(form);
            const auto layer = layerFor();
            platform::FileWorker files(layer);
            const auto [log, sink] = test::recordingLogger(QStringLiteral("Vexoforms"));
            EXPECT_EQ(test::runSync(run::moveToArchive(files, folders.working, folders.archived, 1ms, log)),
                      folders.archived)
                << road.label;
            EXPECT_EQ(bytesOf(folders.archived), form);
            EXPECT_FALSE(QFile::exists(folders.working));
            steps = layer->steps();
        }
        ASSERT_GE(steps, 1) << road.label;
        for (const Cut cut : {Cut::Fail, Cut::Kill}) {
            for (int at = 0; at < steps; ++at) {
                SCOPED_TRACE(testing::Message() << road.label << ", " << cutName(cut) << " at step " << at);
                const ArchiveFolders folders(form);
                const QString& working = folders.working;
                const QString& archived = folders.archived;
                const auto layer = layerFor();
                layer->cutAt(at, cut);
                platform::FileWorker files(layer);
                const auto [log, sink] = test::recordingLogger(QStringLiteral("Vexoforms"));
                // Stays empty only if the move is killed, since a killed program gives no answer.
                std::optional<QString> where;
                try {
                    where = test::runSync(run::moveToArchive(files, working, archived, 1ms, log));
                } catch (const RecordingFileLayer::Killed&) {
                }
                // Unlike writeForm, a failing move does not throw: it still returns the path where
                // the form is. An exception other than Killed would fail the test.
                EXPECT_EQ(!where.has_value(), cut == Cut::Kill);
                // Whole at least once, and never torn under either name.
                EXPECT_TRUE(bytesOf(working) == form || bytesOf(archived) == form) << "the form is lost";
                // Both names may exist at once, for example when a copy is complete but the
                // original is not yet removed. That is allowed as long as each existing file has
                // the full bytes.
                for (const QString& name : {working, archived})
                    EXPECT_TRUE(!QFile::exists(name) || bytesOf(name) == form)
                        << "torn: " << name.toStdString();
                if (where) {
                    EXPECT_EQ(bytesOf(*where), form) << "reported where it is not whole";
                    // The returned path and the log must agree. If the form stayed at the working
                    // path, there has to be a log line; if the archive path is returned, there
                    // must be none.
                    EXPECT_EQ(*where == working, !sink->lines("Vexoforms").isEmpty())
                        << "a failed move is said in the log, a done one is not";
                }
            }
        }
    }
}

} // namespace
} // namespace vexo::forms
