/*
 * Names the worker thread and keeps the shared layer its jobs receive.
 */
#include "platform/file_worker.h"

namespace vexo::platform {

FileWorker::FileWorker(std::shared_ptr<const FileLayer> layer)
    : WorkerThread(QStringLiteral("Files"))
    , m_layer(std::move(layer)) {}

} // namespace vexo::platform
