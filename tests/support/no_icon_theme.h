#pragma once

#include <QIcon>

namespace vexo::test {

// A desktop without an icon theme (a bare window manager) for the life of this object: only the
// bundled icons draw.
class NoIconTheme {
public:
    NoIconTheme()
        : m_theme(QIcon::themeName()) {
        QIcon::setThemeName(QStringLiteral("vexo-no-such-theme"));
    }
    ~NoIconTheme() { QIcon::setThemeName(m_theme); }
    NoIconTheme(const NoIconTheme&) = delete;
    NoIconTheme& operator=(const NoIconTheme&) = delete;

private:
    const QString m_theme;
};

} // namespace vexo::test
