#include "core/data/path_probe.h"

#include <QTimer>

#include <QCoro/QCoroSignal>

#include "platform/async.h"
#include "platform/file_layer.h"
#include "platform/one_shot.h"

namespace vexo::core::data {

PathProbe::PathProbe(Check check)
    : m_check(std::move(check)) {}

PathProbe::~PathProbe() {
    if (m_current.thread)
        m_givenUp.push_back(std::move(m_current));
    endIdleGivenUp();
    for (Worker& hung : m_givenUp)
        (void)hung.thread.release();
}

bool PathProbe::isReachable(const QString& path) {
    if (path.trimmed().isEmpty())
        return true;
    const platform::FileStat stat = platform::FileLayer().stat(path);
    return stat.isFile || (stat.isDir && stat.readable);
}

void PathProbe::endIdleGivenUp() {
    std::erase_if(m_givenUp, [](const Worker& worker) { return worker.pending->load() == 0; });
}

QCoro::Task<QList<bool>> PathProbe::reachable(QStringList paths, std::chrono::milliseconds limit) {
    endIdleGivenUp();
    if (!m_current.thread)
        m_current = {std::make_unique<platform::WorkerThread>(QStringLiteral("PathProbe")),
                     std::make_shared<std::atomic<int>>(0)};
    platform::WorkerThread* worker = m_current.thread.get();
    const std::shared_ptr<std::atomic<int>> pending = m_current.pending;
    auto answers = std::make_shared<QList<bool>>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Deleted through the event loop whichever side finishes last.
    std::shared_ptr<platform::OneShot> done(new platform::OneShot,
                                            [](platform::OneShot* o) { o->deleteLater(); });
    ++*pending;
    worker->post([paths, check = m_check, answers, ended, pending, done]() {
        QList<bool> found;
        found.reserve(paths.size());
        for (const QString& path : paths)
            found.append(check(path));
        *answers = std::move(found);
        ended->store(true);
        --*pending;
        done->fire();
    });
    // One wake-up for whichever comes first, the batch's end or the limit (a signal awaited with a
    // timeout can still be delivered after the timeout has resumed the coroutine and its awaiter is gone).
    QTimer::singleShot(limit, done.get(), &platform::OneShot::fire);
    co_await qCoro(done.get(), &platform::OneShot::fired);
    if (ended->load())
        co_return *answers;
    // Later batches must not queue behind this one (another batch may have given the worker up first).
    if (m_current.thread.get() == worker)
        m_givenUp.push_back(std::move(m_current));
    co_return QList<bool>(paths.size(), false);
}

} // namespace vexo::core::data
