/*
 * Carries links from the host channel into the start-up state. The handler for pushed links is
 * installed before the collected ones are fetched, so a link pushed during the fetch already has a
 * receiver. The handler holds references to state and window, which must live as long as the
 * channel can call it.
 */
#include "startup/deep_link_listener.h"

#include "core/logger.h"
#include "platform/app_error.h"
#include "platform/host_channel.h"
#include "platform/window_manager.h"
#include "startup/startup_state.h"

namespace vexo::startup {

QCoro::Task<> listenForDeepLinks(platform::MethodChannel& channel, StartupState& state,
                                 platform::WindowManager& window, core::Logger log) {
    channel.setLogicHandler(
        [&state, &window, log](const QString& method, const QVariant& argument) -> QVariant {
            if (method != QLatin1String("open"))
                return {};
            state.dispatchFhirDeepLink(argument.toString());
            // The link is already dispatched here, so a window manager failure costs only a
            // warning.
            try {
                if (window.isMinimized())
                    window.restore();
                window.show();
                window.focus();
            } catch (const std::exception& e) {
                log.warn(QStringLiteral("Window manager error: ") + platform::errorText(e));
            }
            return {};
        });
    try {
        const QString method = QStringLiteral("takePending");
        const QVariant noArgument;
        const QVariant answer = co_await channel.invokeHost(method, noArgument);
        // A null answer means no links; another type would turn into an empty list below and go
        // unnoticed.
        if (!answer.isNull() && answer.typeId() != QMetaType::QStringList &&
            answer.typeId() != QMetaType::QVariantList)
            throw platform::StateError(QStringLiteral("Unerwartete Antwort auf takePending"));
        const QVariantList links = answer.toList();
        for (const QVariant& link : links) {
            // Links are dispatched as they are read: for "a", 5, "b" the first goes out, then the
            // warning is logged.
            if (link.typeId() != QMetaType::QString)
                throw platform::StateError(QStringLiteral("Ein Link ist kein Text"));
            state.dispatchFhirDeepLink(link.toString());
        }
    } catch (const std::exception& e) {
        log.warn(QStringLiteral("Deep-Link-Kanal nicht verfügbar: ") + platform::errorText(e));
    }
}

} // namespace vexo::startup
