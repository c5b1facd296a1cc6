#include "platform/async.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTimer>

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

WorkerThread::WorkerThread(const QString& name, QObject* parent)
    : QObject(parent) {
    m_thread.setObjectName(name);
    m_runner = new QObject;
    m_runner->moveToThread(&m_thread);
    m_thread.start();
}

WorkerThread::~WorkerThread() {
    stop();
}

void WorkerThread::stop() {
    if (!m_runner)
        return;
    // Jobs already queued still run (a queued log line is not lost), then the thread ends.
    QObject* runner = m_runner;
    m_runner = nullptr;
    if (!QCoreApplication::instance()) {
        // Without an application no event reaches the thread any more (end of the process).
        m_thread.quit();
        m_thread.wait();
        delete runner;
        return;
    }
    QMetaObject::invokeMethod(
        runner,
        [this, runner]() {
            delete runner;
            m_thread.quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

void WorkerThread::post(std::function<void()> fn) {
    if (!m_runner)
        return;
    QMetaObject::invokeMethod(m_runner, std::move(fn), Qt::QueuedConnection);
}

} // namespace vexo::platform
