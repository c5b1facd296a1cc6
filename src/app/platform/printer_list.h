#pragma once

#include <QStringList>

#include "platform/coro.h"
#include "platform/process_runner.h"

namespace vexo::platform {

// The system's printers, as "lpstat -a" names them.
class PrinterList {
public:
    struct Result {
        QStringList names;
        QString error; // why lpstat could not be started, for the caller's log; empty otherwise
    };

    explicit PrinterList(ProcessRunner& processes)
        : m_processes(processes) {}

    // Printer names in the order lpstat gives them (the text of each line up to its first blank);
    // none when none are found or the command fails. Never fails.
    QCoro::Task<Result> systemPrinters();

private:
    ProcessRunner& m_processes;
};

} // namespace vexo::platform
