#pragma once

#include <QList>
#include <QObject>

#include "platform/coro.h"

#include "core/logger.h"
#include "platform/window_manager.h"

namespace vexo::startup {

// Brings the main window to the front after a hand-over: shows it above all others for a moment and
// shows and focuses it again a few times, because some desktops ignore the first activation of a
// window that did not have the focus. The newest run wins; only it drops the always-on-top state.
class BringToFront : public QObject {
    Q_OBJECT
public:
    BringToFront(platform::WindowManager& window, core::Logger log,
                 QList<int> waitsMs = {250, 500, 750, 1000}, QObject* parent = nullptr);

    // Runs the sequence as a separate step after the current handler returns.
    void schedule();
    QCoro::Task<> run();
    int generation() const { return m_generation; }

Q_SIGNALS:
    void finished(); // a run ended (also when overtaken or failed)

private:
    platform::WindowManager& m_window;
    const QList<int> m_waitsMs;
    const core::Logger m_log;
    int m_generation = 0;
};

} // namespace vexo::startup
