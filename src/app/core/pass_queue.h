#pragma once

#include <QObject>

#include <functional>

#include "platform/coro.h"

namespace vexo::core {

// Runs a pass (a re-list of a folder on a share) one at a time. A pass asked for while one runs
// starts none beside it: it waits for the next one, which starts once the running one ended and
// covers every request made meanwhile, so its caller sees every change made before it asked.
class PassQueue : public QObject {
    Q_OBJECT
public:
    using Pass = std::function<QCoro::Task<>()>;

    explicit PassQueue(Pass pass, QObject* parent = nullptr);

    bool running() const { return m_running; }
    // Ends once a pass that started after this call has ended; nothing when the queue went away.
    QCoro::Task<> request();

Q_SIGNALS:
    void passEnded();

private:
    Pass m_pass;
    bool m_running = false;
    quint64 m_asked = 0;
    quint64 m_done = 0;
};

} // namespace vexo::core
