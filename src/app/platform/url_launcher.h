#pragma once

#include <QUrl>

namespace vexo::platform {

// Opens addresses in the system's default application (browser, mail program, phone app).
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // False when no application took the address.
    virtual bool openUrl(const QUrl& url) = 0;
};

class DesktopUrlLauncher final : public UrlLauncher {
public:
    bool openUrl(const QUrl& url) override;
};

} // namespace vexo::platform
