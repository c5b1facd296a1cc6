#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "platform/clock.h"
#include "platform/coro.h"
#include "startup/single_instance_client.h"

namespace vexo {

namespace platform {
class ProcessRunner;
}
namespace core {
class AppLogger;
}

} // namespace vexo

namespace vexo::startup {

// What a second start needs: a way to start the program when no instance answers, and the log with
// its folder, opened only when a failure must be written.
struct ClientStartEnvironment {
    platform::ProcessRunner* processRunner = nullptr;
    core::AppLogger* log = nullptr;
    QString executable; // the program that becomes the running instance
    quint16 port = 45123;
    std::function<QString()> appSupport;
};

// Hands the request of a second start to the running instance; returns the exit status.
QCoro::Task<int> runClientStart(LaunchArguments args, ClientStartEnvironment env);

// The names under which the program keeps its folders and reports its version.
void setApplicationNames();

// A whole second-start process on a core application: no widgets, fonts, platform plugin or settings.
// `executable` is the program started when no instance answers; empty means this program itself.
int runClientProcess(int argc, char* argv[], const LaunchArguments& args, const QString& executable = {});

} // namespace vexo::startup
