#include "core/app_icons.h"

#include <QIcon>

#include <gtest/gtest.h>

#include "support/no_icon_theme.h"

namespace vexo::core {
namespace {

// Without a desktop icon theme (a bare window manager, the test screen) every icon still draws from
// the bundled set: a missing resource would leave an empty button.
TEST(AppIconsTest, EveryIconDrawsWithoutADesktopTheme) {
    const test::NoIconTheme noTheme;
    for (int i = 0; i <= static_cast<int>(AppIcon::Person); ++i) {
        const QIcon icon = appIcon(static_cast<AppIcon>(i));
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << "icon " << i;
    }
}

} // namespace
} // namespace vexo::core
