#pragma once

#include <optional>

#include <QString>

#include "platform/coro.h"

class QWidget;

namespace vexo::core {
struct AppContext;
} // namespace vexo::core

namespace vexo::core::ui::shell {

// The folder picker of every folder setting, through the context's dialog service, opened at the
// current folder; none when cancelled. It asks the host to keep access to the chosen folder.
QCoro::Task<std::optional<QString>> pickDirectory(QWidget* parent, const AppContext& context,
                                                  QString initialFolder);

} // namespace vexo::core::ui::shell
