#pragma once

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace vexo::test {

// The window lies within the screen it opens on and every button of it can be reached there: what a
// 1024×600 practice screen needs (the test screen is smaller still).
inline void expectFitsItsScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    EXPECT_LE(window.width(), room.width()) << window.objectName().toStdString();
    EXPECT_LE(window.height(), room.height()) << window.objectName().toStdString();
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window))
            continue;
        const QRect inWindow(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(window.rect().contains(inWindow))
            << button->objectName().toStdString() << " lies outside " << window.objectName().toStdString();
    }
}

} // namespace vexo::test
