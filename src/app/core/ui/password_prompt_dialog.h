#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "platform/coro.h"

namespace vexo::core::ui::shell {

// Asks for one user's password: "OK" or Enter gives the text exactly as typed (possibly empty),
// "Abbrechen" or closing the dialog gives none.
QCoro::Task<std::optional<QString>> showPasswordPromptDialog(QWidget* context, QString username);

} // namespace vexo::core::ui::shell
