#include "core/chosen_folder_memory.h"

#include <QVariant>

#include "platform/host_channel.h"

namespace vexo::core {

QCoro::Task<> rememberChosenFolder(platform::MethodChannel* sandbox, QString folder) {
    if (!sandbox)
        co_return;
    // The host keeps access to the folder across launches; its answer does not matter here.
    try {
        const QString method = QStringLiteral("rememberFolder");
        const QVariant argument(folder);
        co_await sandbox->invokeHost(method, argument);
    } catch (const std::exception&) {
    }
}

} // namespace vexo::core
