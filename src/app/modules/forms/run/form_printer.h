#pragma once

#include "core/logger.h"
#include "platform/coro.h"

#include <QString>

#include <optional>

namespace vexo::platform {
class ProcessRunner;
}

namespace vexo::forms::run {

// Prints a PDF with the system's print commands: "lp -d <printer> <file>" when a printer is chosen,
// else "lpr <file>", without a shell. Failures are logged to log; the text for the user comes back (nothing
// when the command ran and exited with 0).
QCoro::Task<std::optional<QString>> printPdfDirectly(platform::ProcessRunner& processes, QString file,
                                                     QString printer, core::Logger log);

} // namespace vexo::forms::run
