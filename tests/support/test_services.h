#pragma once

#include <QString>

#include <memory>

#include "core/app_logger.h"
#include "core/core_logs.h"
#include "core/logger.h"
#include "core/module_services.h"
#include "fakes.h"
#include "mount_tables.h"
#include "platform/app_paths.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "platform/network_interfaces.h"
#include "recording_log_sink.h"

namespace vexo::test {

// Lines that no test reads (benchmarks, parts built only to be driven).
class QuietLogSink final : public core::LogSink {
public:
    QuietLogSink()
        : LogSink(std::make_shared<platform::SystemClock>()) {}
    void write(const QString&, const QString&, const QString&) override {}
};

inline core::Logger quietLogger(const QString& module) {
    return core::Logger(module, std::make_shared<QuietLogSink>());
}
inline core::Logger quietLogger(const char* module) {
    return quietLogger(QString::fromLatin1(module));
}

// What a test hands the parts it builds, in one place: the one file worker, the clock (the system's
// unless the test puts another in first), a process runner and a URL launcher that only record what
// they were asked, the computer's network interfaces, a mount table without network shares, a log
// that records every line, and the module services made from them. A part that needs the log database
// gets the one of LoggedTest instead.
struct TestServices {
    std::shared_ptr<platform::FileWorker> files = std::make_shared<platform::FileWorker>();
    std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
    std::shared_ptr<FakeProcessRunner> processes = std::make_shared<FakeProcessRunner>();
    std::shared_ptr<FakeUrlLauncher> urls = std::make_shared<FakeUrlLauncher>();
    // The computer's own interfaces: reading them changes nothing.
    std::shared_ptr<platform::NetworkInterfaces> interfaces =
        std::make_shared<platform::SystemNetworkInterfaces>();
    // A computer without network shares: a handed-over path stays as it is.
    std::shared_ptr<const gdt::MountTable> mounts = std::make_shared<NoMounts>();
    std::shared_ptr<RecordingLogSink> recorded = std::make_shared<RecordingLogSink>();

    // A logger of the module on the recording.
    core::Logger log(const QString& module) const { return core::Logger(module, recorded); }
    core::Logger log(const char* module) const { return log(QString::fromLatin1(module)); }

    // The services the root hands a module, with these parts; the rest stays empty for the test to fill.
    core::ModuleServices moduleServices(const platform::AppPaths& paths, const core::Logger& logger) const {
        core::ModuleServices services(logger);
        services.paths = paths;
        services.files = files;
        services.clock = clock;
        services.processRunner = processes.get();
        services.urls = urls.get();
        services.networkInterfaces = interfaces.get();
        services.mounts = mounts;
        return services;
    }
    core::ModuleServices moduleServices(const platform::AppPaths& paths) const {
        return moduleServices(paths, log(core::kSystemModule));
    }
};

} // namespace vexo::test
