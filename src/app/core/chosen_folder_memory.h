#pragma once

#include <QString>

#include "platform/coro.h"

namespace vexo::platform {
class MethodChannel;
} // namespace vexo::platform

namespace vexo::core {

// Asks the host to keep access to a folder the user chose across launches; without a host channel,
// or when the host refuses, nothing happens.
QCoro::Task<> rememberChosenFolder(platform::MethodChannel* sandbox, QString folder);

} // namespace vexo::core
