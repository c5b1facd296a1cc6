#include "core/app_icons.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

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

// An icon is made once and then handed out again (its drawing is kept with it), but a change of the
// desktop's theme is followed: the theme's own icon while the theme has one, the bundled one without.
TEST(AppIconsTest, FollowsAChangeOfTheDesktopTheme) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir themeDir(root.filePath(QStringLiteral("vexo-test-theme")));
    ASSERT_TRUE(QDir().mkpath(themeDir.filePath(QStringLiteral("16x16/actions"))));
    QFile index(themeDir.filePath(QStringLiteral("index.theme")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Vexo Test\nDirectories=16x16/actions\n\n"
                "[16x16/actions]\nSize=16\nType=Fixed\n");
    index.close();
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(themeDir.filePath(QStringLiteral("16x16/actions/edit-find.png"))));

    const QStringList searchPaths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths(searchPaths + QStringList{root.path()});
    {
        const test::NoIconTheme noTheme;
        const QIcon bundled = appIcon(AppIcon::Search);
        EXPECT_TRUE(bundled.name().isEmpty());
        EXPECT_EQ(appIcon(AppIcon::Search).cacheKey(), bundled.cacheKey());

        QIcon::setThemeName(QStringLiteral("vexo-test-theme"));
        const QIcon themed = appIcon(AppIcon::Search);
        EXPECT_EQ(themed.name(), QStringLiteral("edit-find"));
        EXPECT_EQ(themed.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));

        QIcon::setThemeName(QStringLiteral("vexo-no-such-theme"));
        EXPECT_TRUE(appIcon(AppIcon::Search).name().isEmpty());
    }
    QIcon::setThemeSearchPaths(searchPaths);
}

} // namespace
} // namespace vexo::core
