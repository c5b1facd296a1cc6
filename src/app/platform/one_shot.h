#pragma once

#include <QObject>

namespace vexo::platform {

// A signal that fires once, from the event loop of the thread it lives in. Coroutines await it
// through QCoro instead of hand-written awaiters (GCC 12 mishandles those that QCoro copies).
class OneShot : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Safe from any thread and any number of times; only the first call counts.
    void fire();

Q_SIGNALS:
    void fired();

private:
    QAtomicInt m_armed{1};
};

} // namespace vexo::platform
