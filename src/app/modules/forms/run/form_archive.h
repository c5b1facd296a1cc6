#pragma once

#include "core/logger.h"
#include "platform/coro.h"

#include <QString>

#include <chrono>

namespace vexo::platform {
class FileWorker;
}

namespace vexo::forms::run {

// Moves a run's working file to its archived name: a file in the way is deleted (once more after
// retryWait when the first try fails), then the working file is renamed, else copied and deleted.
// Gives the file that holds the form afterwards: the archived name, or the working file when neither
// rename nor copy and delete worked; that failure is logged with the file system's reason. Never
// raises for the move itself.
QCoro::Task<QString> moveToArchive(platform::FileWorker& files, QString workingFile, QString archivedForm,
                                   std::chrono::milliseconds retryWait, core::Logger log);

} // namespace vexo::forms::run
