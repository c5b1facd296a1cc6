/*
 * Provides one shared logger for the mail module, created on first use.
 */
#include "modules/mail/mail_log.h"

namespace vexo::mail {

const core::Logger& mailLog() {
    static const core::Logger log(QStringLiteral("VexoMail"));
    return log;
}

} // namespace vexo::mail
