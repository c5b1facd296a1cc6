#include "platform/file_worker.h"

namespace vexo::platform {

FileWorker::FileWorker(std::shared_ptr<const FileLayer> layer)
    : m_layer(std::move(layer))
    , m_thread(QStringLiteral("Files")) {}

} // namespace vexo::platform
