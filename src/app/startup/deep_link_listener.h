#pragma once

#include "platform/coro.h"

#include "core/logger.h"

namespace vexo {
class StartupState;
namespace platform {
class MethodChannel;
class WindowManager;
} // namespace platform
} // namespace vexo

namespace vexo::core {

// The logic's side of the deep-link channel: links the host collected before we were ready are
// dispatched in their order; every later link the host pushes with "open" is dispatched and brings
// the window up.
QCoro::Task<> listenForDeepLinks(platform::MethodChannel& channel, StartupState& state,
                                 platform::WindowManager& window, Logger log);

} // namespace vexo::core
