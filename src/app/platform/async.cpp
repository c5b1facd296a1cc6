#include "platform/async.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <QCoro/QCoroSignal>

namespace vexo::platform {

QCoro::Task<> sleepFor(std::chrono::milliseconds ms, QObject* context) {
    auto* woken = new OneShot(context);
    QTimer::singleShot(ms, woken, &OneShot::fire);
    co_await qCoro(woken, &OneShot::fired);
    woken->deleteLater();
}

QCoro::Task<> waitForSocketActivity(QAbstractSocket& socket, int timeoutMs) {
    if (socket.state() == QAbstractSocket::UnconnectedState || socket.bytesAvailable() > 0)
        co_return;
    // Heap objects released with deleteLater: the wake-up may come from inside the socket's signal.
    auto* woken = new OneShot;
    auto* timer = new QTimer(woken);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, woken, &OneShot::fire);
    QObject::connect(&socket, &QAbstractSocket::readyRead, woken, &OneShot::fire);
    QObject::connect(&socket, &QAbstractSocket::connected, woken, &OneShot::fire);
    QObject::connect(&socket, &QAbstractSocket::disconnected, woken, &OneShot::fire);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, woken, &OneShot::fire);
    timer->start(std::max(0, timeoutMs));
    co_await qCoro(woken, &OneShot::fired);
    QObject::disconnect(&socket, nullptr, woken, nullptr);
    woken->deleteLater();
}

QCoro::Task<bool> connectWithin(QAbstractSocket& socket, const QHostAddress& host, quint16 port,
                                int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    socket.connectToHost(host, port);
    while (socket.state() != QAbstractSocket::ConnectedState) {
        if (socket.state() == QAbstractSocket::UnconnectedState || deadline.hasExpired())
            co_return false;
        const int remainingMs = int(deadline.remainingTime());
        co_await waitForSocketActivity(socket, remainingMs);
    }
    co_return true;
}

namespace {

// Every worker that exists, for the program's end; with the waits its deletion may take from then on.
struct Workers {
    std::mutex mutex;
    std::vector<WorkerThread*> all;
};

Workers& workers() {
    // Never destroyed: a worker may go during the process's own end.
    static Workers* const registry = new Workers;
    return *registry;
}

} // namespace

WorkerThread::WorkerThread(const QString& name, QObject* parent)
    : QObject(parent)
    , m_thread(std::make_unique<QThread>())
    , m_letGo(std::make_shared<std::atomic<bool>>(false)) {
    m_thread->setObjectName(name);
    m_runner = new QObject;
    m_runner->moveToThread(m_thread.get());
    m_thread->start();
    Workers& registry = workers();
    const std::lock_guard lock(registry.mutex);
    registry.all.push_back(this);
}

WorkerThread::~WorkerThread() {
    stop();
}

QStringList WorkerThread::finishAll(QDeadlineTimer deadline) {
    struct Waiting {
        std::mutex mutex;
        std::condition_variable ended;
        int pending = 0;
    };
    const auto waiting = std::make_shared<Waiting>();
    std::vector<std::pair<WorkerThread*, std::shared_ptr<std::atomic<bool>>>> asked;
    Workers& registry = workers();
    {
        const std::lock_guard lock(registry.mutex);
        for (WorkerThread* worker : registry.all) {
            if (!worker->m_runner || worker->m_letGo->load())
                continue;
            auto done = std::make_shared<std::atomic<bool>>(false);
            {
                const std::lock_guard counting(waiting->mutex);
                ++waiting->pending;
            }
            // Behind everything queued so far.
            worker->post([waiting, done]() {
                done->store(true);
                {
                    const std::lock_guard counting(waiting->mutex);
                    --waiting->pending;
                }
                waiting->ended.notify_all();
            });
            asked.emplace_back(worker, std::move(done));
        }
    }
    {
        std::unique_lock lock(waiting->mutex);
        const auto allEnded = [&waiting]() {
            return waiting->pending == 0;
        };
        if (deadline.isForever())
            waiting->ended.wait(lock, allEnded);
        else
            waiting->ended.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), allEnded);
    }
    QStringList hung;
    const std::lock_guard lock(registry.mutex);
    for (const auto& [worker, done] : asked) {
        if (done->load() || std::find(registry.all.begin(), registry.all.end(), worker) == registry.all.end())
            continue;
        worker->m_letGo->store(true);
        hung << worker->m_thread->objectName();
    }
    return hung;
}

void WorkerThread::stop() {
    if (!m_runner)
        return;
    // Jobs already queued still run (a queued log line is not lost), then the thread ends.
    QObject* runner = m_runner;
    m_runner = nullptr;
    {
        Workers& registry = workers();
        const std::lock_guard lock(registry.mutex);
        std::erase(registry.all, this);
    }
    QThread* const thread = m_thread.get();
    const auto end = [thread, runner]() {
        delete runner;
        thread->quit();
    };
    if (m_letGo->load()) {
        // Not waited for: the thread ends whenever its job returns. Deleting a thread that still runs
        // would end the process, so its object is left to the end of the process.
        QMetaObject::invokeMethod(runner, end, Qt::QueuedConnection);
        (void)m_thread.release();
        return;
    }
    if (!QCoreApplication::instance()) {
        // Without an application no event reaches the thread any more (end of the process).
        thread->quit();
        thread->wait();
        delete runner;
        return;
    }
    QMetaObject::invokeMethod(runner, end, Qt::QueuedConnection);
    thread->wait();
}

void WorkerThread::post(std::function<void()> fn) {
    if (!m_runner)
        return;
    // Jobs queued behind one that hangs never run once the worker is let go: their owners are gone.
    QMetaObject::invokeMethod(
        m_runner,
        [letGo = m_letGo, fn = std::move(fn)]() {
            if (!letGo->load())
                fn();
        },
        Qt::QueuedConnection);
}

} // namespace vexo::platform
