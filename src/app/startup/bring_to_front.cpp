/*
 * Raises a window through the window manager and repeats show and focus after each configured
 * wait. Every run takes a new generation number; a run that wakes to find a newer one ends without
 * touching the window again, which leaves dropping always-on-top to the newest.
 */
#include "startup/bring_to_front.h"

#include <QPointer>
#include <QTimer>

#include "core/detach.h"
#include "core/logger.h"
#include "platform/app_error.h"
#include "platform/async.h"

namespace vexo::startup {

BringToFront::BringToFront(platform::WindowManager& window, core::Logger log, QList<int> waitsMs,
                           QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_waitsMs(std::move(waitsMs))
    , m_log(std::move(log)) {}

void BringToFront::schedule() {
    QTimer::singleShot(0, this, [this]() { core::detach(run(), m_log); });
}

QCoro::Task<> BringToFront::run() {
    QPointer<BringToFront> self(this);
    const int generation = ++m_generation;
    try {
        if (m_window.isMinimized())
            m_window.restore();
        m_window.show();
        m_window.setAlwaysOnTop(true);
        m_window.focus();
        // With the default waits the window stays on top for 250 + 500 + 750 + 1000 = 2500 ms.
        for (int wait : m_waitsMs) {
            co_await platform::sleepFor(wait);
            // The object may have been destroyed during the sleep, so this check must precede any
            // member access.
            if (!self)
                co_return;
            if (m_generation != generation) {
                Q_EMIT finished();
                co_return;
            }
            m_window.show();
            m_window.focus();
        }
        m_window.setAlwaysOnTop(false);
        m_window.focus();
    } catch (const std::exception& e) {
        m_log.warn(QStringLiteral("Window manager error: ") + platform::errorText(e));
    }
    if (self)
        Q_EMIT finished();
}

} // namespace vexo::startup
