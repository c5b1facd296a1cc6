#pragma once

#include <memory>
#include <type_traits>

#include "platform/async.h"
#include "platform/file_layer.h"

namespace vexo::platform {

// The thread on which files and folders named by settings are touched: the window never waits for
// a share that does not answer. Jobs run one after the other and get the file layer to work with,
// so a test can put in a layer that holds them; callers co_await the result on their own thread.
class FileWorker : public WorkerThread {
public:
    explicit FileWorker(std::shared_ptr<const FileLayer> layer = std::make_shared<const FileLayer>());

    // fn(const FileLayer&) runs on the worker; its result or exception comes back to the caller.
    // The worker is shared: an owner that may go before it passes itself as context, so that a
    // coroutine of its own is never resumed after it is gone (see WorkerThread::run).
    template <typename F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F&, const FileLayer&>> {
        return run(this, std::move(fn));
    }
    template <typename F>
    auto run(QObject* context, F fn) -> QCoro::Task<std::invoke_result_t<F&, const FileLayer&>> {
        auto job = [layer = m_layer, fn = std::move(fn)]() mutable {
            return fn(*layer);
        };
        return WorkerThread::run(context, std::move(job));
    }

    // The layer its jobs get; for blocking work that already runs on another worker (a database
    // transaction that writes files with its rows).
    const std::shared_ptr<const FileLayer>& layer() const { return m_layer; }

private:
    std::shared_ptr<const FileLayer> m_layer;
};

} // namespace vexo::platform
