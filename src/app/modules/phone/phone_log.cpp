/*
 * Hands out one logger, built on the first call and reused.
 */
#include "modules/phone/phone_log.h"

namespace vexo::phone {

const core::Logger& phoneLog() {
    static const core::Logger log(QStringLiteral("Varodozed"));
    return log;
}

} // namespace vexo::phone
