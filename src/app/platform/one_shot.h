#pragma once

#include <functional>
#include <memory>

#include <QMutex>
#include <QObject>

namespace vexo::platform {

// A signal that fires once, from the event loop of the thread it lives in. Coroutines await it
// through QCoro instead of hand-written awaiters (GCC 12 mishandles those that QCoro copies).
// Deleting it (or its parent) before the signal arrives means the signal never arrives.
class OneShot : public QObject {
    Q_OBJECT
public:
    explicit OneShot(QObject* parent = nullptr);
    ~OneShot() override;

    // Safe from any thread and any number of times; only the first call counts. Another thread
    // that may call it while this one is deleted uses remoteFire() instead.
    void fire();
    // Fires this one from any thread, and does nothing once it was deleted: a worker's job may end
    // while the waiter's owner deletes it on its own thread.
    std::function<void()> remoteFire();

Q_SIGNALS:
    void fired();

private:
    struct Link {
        QMutex mutex;
        OneShot* target = nullptr;
    };

    QAtomicInt m_armed{1};
    std::shared_ptr<Link> m_link;
};

} // namespace vexo::platform
