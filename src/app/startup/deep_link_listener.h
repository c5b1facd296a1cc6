#pragma once

#include "platform/coro.h"

#include "core/logger.h"

namespace vexo {
namespace platform {
class MethodChannel;
class WindowManager;
} // namespace platform
} // namespace vexo

namespace vexo::startup {

class StartupState;

// The logic's side of the deep-link channel: links the host collected before we were ready are
// dispatched in their order; every later link the host pushes with "open" is dispatched and brings
// the window up.
QCoro::Task<> listenForDeepLinks(platform::MethodChannel& channel, StartupState& state,
                                 platform::WindowManager& window, core::Logger log);

} // namespace vexo::startup
