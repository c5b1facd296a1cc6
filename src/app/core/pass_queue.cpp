/*
 * Serialises passes with two counters: each request takes a number from m_asked, and m_done is the
 * highest number covered by a finished pass.
 */
#include "core/pass_queue.h"

#include <QPointer>

#include <QCoro/QCoroSignal>

namespace vexo::core {

PassQueue::PassQueue(Pass pass, QObject* parent)
    : QObject(parent)
    , m_pass(std::move(pass)) {}

QCoro::Task<> PassQueue::request() {
    QPointer<PassQueue> self(this);
    const quint64 wanted = ++m_asked;
    if (m_running) {
        // The running pass may have read the folder before the caller's change: the next one counts.
        while (self && m_done < wanted)
            co_await qCoro(this, &PassQueue::passEnded);
        co_return;
    }
    m_running = true;
    // Clears the flag on every way out, also when the pass throws, unless the queue is gone.
    struct Running {
        QPointer<PassQueue> self;
        ~Running() {
            if (self)
                self->m_running = false;
        }
    } running{self};
    while (self && m_done < m_asked) {
        // Read before the pass starts: if request 2 arrives during the pass for 1, m_done becomes
        // 1 and the loop runs again.
        const quint64 covers = m_asked;
        QCoro::Task<> pass = m_pass();
        co_await std::move(pass);
        if (!self)
            co_return;
        m_done = covers;
        Q_EMIT passEnded();
    }
}

} // namespace vexo::core
