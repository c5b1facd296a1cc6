/*
 * Builds the module's shared logger on the first call and hands out references to it.
 */
#include "modules/forms/forms_log.h"

namespace vexo::forms {

const core::Logger& formsLog() {
    static const core::Logger log(QStringLiteral("Vexoforms"));
    return log;
}

} // namespace vexo::forms
