#include "platform/one_shot.h"

namespace vexo::platform {

void OneShot::fire() {
    if (!m_armed.testAndSetOrdered(1, 0))
        return;
    QMetaObject::invokeMethod(this, &OneShot::fired, Qt::QueuedConnection);
}

} // namespace vexo::platform
