#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// The window's view of a road: a 5 ms timer on the UI thread records the longest gap between its
// ticks, that is the longest time the event loop was kept from drawing or taking input.
class UiGapProbe {
public:
    UiGapProbe() {
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            m_longestMs = std::max(m_longestMs, double(m_sinceTick.nsecsElapsed()) / 1e6);
            m_sinceTick.restart();
        });
    }
    void start() {
        m_longestMs = 0;
        m_sinceTick.start();
        m_timer.start();
    }
    // The longest gap since the start or the last lap, counted up to now; the next lap counts afresh.
    double lap() {
        const double longest = std::max(m_longestMs, double(m_sinceTick.nsecsElapsed()) / 1e6);
        m_longestMs = 0;
        return longest;
    }
    // The longest gap, counted up to now.
    double stop() {
        m_longestMs = std::max(m_longestMs, double(m_sinceTick.nsecsElapsed()) / 1e6);
        m_timer.stop();
        return m_longestMs;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    double m_longestMs = 0;
};
