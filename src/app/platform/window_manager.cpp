/*
 * Carries out window operations on a QWidget that this class does not own and that may be deleted
 * first. Each operation fetches the widget through window(), which turns a vanished one into a
 * StateError instead of a dangling pointer. The operations that leave a state clear just its own
 * flag and keep the others.
 */
#include "platform/window_manager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "platform/app_error.h"

namespace vexo::platform {

QWidget& QtWindowManager::window() const {
    if (!m_window)
        throw StateError(QStringLiteral("Das Hauptfenster existiert nicht mehr."));
    return *m_window;
}

bool QtWindowManager::isMinimized() const {
    return window().isMinimized();
}
bool QtWindowManager::isMaximized() const {
    return window().isMaximized();
}
bool QtWindowManager::isFullScreen() const {
    return window().isFullScreen();
}

void QtWindowManager::restore() {
    QWidget& w = window();
    // A window that was maximized before it was minimized comes back maximized, which showNormal()
    // would undo.
    w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
}

void QtWindowManager::show() {
    QWidget& w = window();
    // QWidget::show() alone would leave a minimized window minimized.
    if (w.isMinimized())
        restore();
    w.show();
    w.raise();
    w.activateWindow();
}

void QtWindowManager::maximize() {
    window().showMaximized();
}

void QtWindowManager::unmaximize() {
    QWidget& w = window();
    w.setWindowState(w.windowState() & ~Qt::WindowMaximized);
}

void QtWindowManager::leaveFullScreen() {
    QWidget& w = window();
    w.setWindowState(w.windowState() & ~Qt::WindowFullScreen);
}

void QtWindowManager::focus() {
    QWidget& w = window();
    w.raise();
    w.activateWindow();
}

void QtWindowManager::setAlwaysOnTop(bool on) {
    QWidget& w = window();
    if (w.testAttribute(Qt::WA_WState_Created) && w.windowHandle()) {
        // Changing the hint on a native window re-creates it hidden; keep it where it was.
        w.windowHandle()->setFlag(Qt::WindowStaysOnTopHint, on);
    } else {
        // Without a native window the widget keeps the flag and applies it on creation.
        w.setWindowFlag(Qt::WindowStaysOnTopHint, on);
    }
}

void QtWindowManager::setSize(QSize logical) {
    window().resize(logical);
}

void QtWindowManager::center() {
    QWidget& w = window();
    QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame includes title bar and borders, and move() places that frame too. An 800x600 frame
    // in a free area of 1920x1040 at the origin goes to (560, 220).
    QRect frame = w.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    w.move(frame.topLeft());
}

void QtWindowManager::setTitle(const QString& title) {
    window().setWindowTitle(title);
}

} // namespace vexo::platform
