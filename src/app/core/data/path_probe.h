#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/coro.h"

namespace vexo::platform {
class WorkerThread;
}

namespace vexo::core::data {

// Answers whether paths can be reached without letting a dead network mount hold anything up. The
// checks run on a worker of the probe's own; a batch that outlasts its limit is given up (its paths
// count as not reachable) and so is its worker: the next batch is answered on a fresh one instead of
// queueing behind the hung check.
class PathProbe {
public:
    using Check = std::function<bool(const QString&)>;

    // check runs on the worker; it must touch nothing but the path it is given.
    explicit PathProbe(Check check);
    // Ends the workers that are idle. A worker still hung on a dead mount is let go, not ended: its
    // jobs hold nothing of the probe, and waiting for it would hold up the program's exit.
    ~PathProbe();
    PathProbe(const PathProbe&) = delete;
    PathProbe& operator=(const PathProbe&) = delete;

    // One answer per path, in order; all false when the batch did not end within limit. The probe
    // must outlive the call (the sync context shares it with its runs).
    QCoro::Task<QList<bool>> reachable(QStringList paths, std::chrono::milliseconds limit);

    // The check on this computer's file system: a file, or a folder that can be read (an empty path
    // names nothing to check and counts as reachable).
    static bool isReachable(const QString& path);

private:
    struct Worker {
        std::unique_ptr<platform::WorkerThread> thread;
        std::shared_ptr<std::atomic<int>> pending; // batches posted and not ended
    };
    void endIdleGivenUp();

    Check m_check;
    Worker m_current;
    std::vector<Worker> m_givenUp;
};

} // namespace vexo::core::data
