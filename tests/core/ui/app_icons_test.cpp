#include "core/app_icons.h"

#include <QIcon>

#include <gtest/gtest.h>

namespace vexo::core {
namespace {

// Without a desktop icon theme (a bare window manager, the test screen) every icon still draws from
// the bundled set: a missing resource would leave an empty button.
TEST(AppIconsTest, EveryIconDrawsWithoutADesktopTheme) {
    const QString theme = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("vexo-no-such-theme"));
    for (int i = 0; i <= static_cast<int>(AppIcon::History); ++i) {
        const QIcon icon = appIcon(static_cast<AppIcon>(i));
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << "icon " << i;
    }
    QIcon::setThemeName(theme);
}

} // namespace
} // namespace vexo::core
