#pragma once

#include <memory>

#include "core/logger.h"
#include "modules/documents/vexo_docs_controller.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "support/fakes.h"
#include "support/mount_tables.h"

namespace vexo::test {

// A desktop that only records what it was asked to open, for a controller the test hands none. A base
// of the controller below, so it is there before the controller takes it.
struct RecordingDocsDesktop {
    FakeUrlLauncher ownLauncher;
    FakeProcessRunner ownProcesses;
};

// The organizer's controller over the test's worker, the system clock and no network shares, writing to log
// (the test's, LoggedTest::logger); launcher and processes none: a recording desktop of its own.
class TestDocsController : private RecordingDocsDesktop, public documents::VexoDocsController {
public:
    TestDocsController(const platform::AppPaths& paths, core::Logger log,
                       std::shared_ptr<platform::FileWorker> files, platform::UrlLauncher* launcher,
                       platform::ProcessRunner* processes)
        : VexoDocsController(paths, std::move(files), std::make_shared<platform::SystemClock>(),
                             std::make_shared<NoMounts>(), std::move(log), launcher ? *launcher : ownLauncher,
                             processes ? *processes : ownProcesses) {}
};

inline std::unique_ptr<documents::VexoDocsController>
docsController(const platform::AppPaths& paths, core::Logger log,
               std::shared_ptr<platform::FileWorker> files = std::make_shared<platform::FileWorker>(),
               platform::UrlLauncher* launcher = nullptr, platform::ProcessRunner* processes = nullptr) {
    return std::make_unique<TestDocsController>(paths, std::move(log), std::move(files), launcher, processes);
}

} // namespace vexo::test
