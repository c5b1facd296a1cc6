#pragma once

#include "core/logger.h"

namespace vexo::forms {

// The module's logger on the application log; the one place that names the module in the log.
const core::Logger& formsLog();

} // namespace vexo::forms
