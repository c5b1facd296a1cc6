#pragma once

#include "core/logger.h"

namespace vexo::forms::test_log {

// The module's lines on the application log database, where LoggedTest::logLines reads them.
inline core::Logger forms() {
    return core::Logger(QStringLiteral("Vexoforms"));
}

} // namespace vexo::forms::test_log
