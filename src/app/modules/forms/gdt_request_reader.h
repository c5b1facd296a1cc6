#pragma once

#include <QString>

#include <memory>

#include "core/gdt/gdt_utils.h"
#include "core/logger.h"
#include "platform/coro.h"

namespace vexo::platform {
class FileWorker;
}

namespace vexo::forms {

// Reads the practice system's request: the newest file of the requests folder that is not a program.
class GdtRequestReader {
public:
    struct Request {
        QString file; // empty: there is no request (the forms screen runs without a patient)
        gdt::GdtFieldMap fields;
        QString failure; // why the file could not be read; empty when it was
    };

    GdtRequestReader(std::shared_ptr<platform::FileWorker> files, core::Logger log);

    // An unreadable folder counts as no request and is logged.
    QCoro::Task<Request> readNewest(QString folder) const;

private:
    std::shared_ptr<platform::FileWorker> m_files;
    core::Logger m_log;
};

} // namespace vexo::forms
