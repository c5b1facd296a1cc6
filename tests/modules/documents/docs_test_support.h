#pragma once

#include <memory>

#include "core/logger.h"
#include "modules/documents/vexo_docs_controller.h"
#include "platform/clock.h"
#include "platform/file_worker.h"

namespace vexo::test {

// The organizer's controller over the test's worker and the system clock, writing to log (the test's,
// LoggedTest::logger).
inline std::unique_ptr<documents::VexoDocsController>
docsController(const platform::AppPaths& paths, core::Logger log,
               std::shared_ptr<platform::FileWorker> files = std::make_shared<platform::FileWorker>(),
               documents::VexoDocsOptions options = {}) {
    return std::make_unique<documents::VexoDocsController>(
        paths, std::move(files), std::make_shared<platform::SystemClock>(), std::move(log), options);
}

} // namespace vexo::test
