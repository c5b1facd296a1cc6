#pragma once

#include <QStringList>

#include "platform/coro.h"
#include "platform/process_runner.h"

namespace vexo::platform {

// The system's printers, as "lpstat -a" names them.
class PrinterList {
public:
    explicit PrinterList(ProcessRunner& processes)
        : m_processes(processes) {}

    // Printer names in the order lpstat gives them (the text of each line up to its first blank);
    // empty when none are found or the command fails. Never fails.
    QCoro::Task<QStringList> systemPrinters();

private:
    ProcessRunner& m_processes;
};

} // namespace vexo::platform
