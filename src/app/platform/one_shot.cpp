#include "platform/one_shot.h"

namespace vexo::platform {

OneShot::OneShot(QObject* parent)
    : QObject(parent) {}

OneShot::~OneShot() {
    // After this no remote call reaches us; one that came before left an event that ~QObject drops.
    if (m_link) {
        const QMutexLocker lock(&m_link->mutex);
        m_link->target = nullptr;
    }
}

void OneShot::fire() {
    if (!m_armed.testAndSetOrdered(1, 0))
        return;
    QMetaObject::invokeMethod(this, &OneShot::fired, Qt::QueuedConnection);
}

std::function<void()> OneShot::remoteFire() {
    if (!m_link) {
        m_link = std::make_shared<Link>();
        m_link->target = this;
    }
    return [link = m_link]() {
        const QMutexLocker lock(&link->mutex);
        if (link->target)
            link->target->fire();
    };
}

} // namespace vexo::platform
