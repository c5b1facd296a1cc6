#include <condition_variable>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/data/path_probe.h"
#include "support/run_sync.h"

using namespace vexo;
using core::data::PathProbe;
using test::runSync;

namespace {

constexpr std::chrono::milliseconds kAmpleLimit(60'000);

// A check that hangs on one path until let go, like a stat on a dead network mount.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this]() { return open; });
    }
};

PathProbe::Check hangingOn(const QString& hung, std::shared_ptr<Gate> gate) {
    return [hung, gate](const QString& path) {
        if (path == hung)
            gate->wait();
        return path != hung;
    };
}

} // namespace

TEST(PathProbeTest, AnswersEachPathOnThisComputer) {
    QTemporaryDir dir;
    const QString file = dir.filePath("praxis.db");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    PathProbe probe(PathProbe::isReachable);
    const QStringList paths{file, dir.path(), dir.filePath("fehlt/praxis.db"), "", "//server/freigabe/gdt"};
    EXPECT_EQ(runSync(probe.reachable(paths, kAmpleLimit)), QList<bool>({true, true, false, true, false}));
}

// One check hung on a dead mount gives up its batch, and the checks after it are still answered (behind
// one shared thread they would wait for the hung one and time out too).
TEST(PathProbeTest, AHungCheckGivesUpOnlyItsOwnBatch) {
    auto gate = std::make_shared<Gate>();
    PathProbe probe(hangingOn("/mnt/tot", gate));
    EXPECT_EQ(runSync(probe.reachable({"/mnt/da", "/mnt/tot"}, std::chrono::milliseconds(50))),
              QList<bool>({false, false}));
    EXPECT_EQ(runSync(probe.reachable({"/mnt/da", "/mnt/auch-da"}, kAmpleLimit)), QList<bool>({true, true}));
    gate->release();
    EXPECT_EQ(runSync(probe.reachable({"/mnt/tot", "/mnt/da"}, kAmpleLimit)), QList<bool>({false, true}));
}

// The probe ends while a check still hangs (the program closing with a share gone): nothing waits for
// it, and the check that comes back later finds nothing of the probe gone under it.
TEST(PathProbeTest, EndsWithoutWaitingForAHungCheck) {
    auto gate = std::make_shared<Gate>();
    {
        PathProbe probe(hangingOn("/mnt/tot", gate));
        EXPECT_EQ(runSync(probe.reachable({"/mnt/tot"}, std::chrono::milliseconds(50))),
                  QList<bool>({false}));
    }
    gate->release();
}
