/*
 * Hands the address to Qt's desktop services and returns their answer.
 */
#include "platform/url_launcher.h"

#include <QDesktopServices>

namespace vexo::platform {

bool DesktopUrlLauncher::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

} // namespace vexo::platform
