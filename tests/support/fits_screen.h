#pragma once

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/text_step.h"

namespace vexo::test {

// The reception PC's screen, which the test main sets up beside the default one: 1024×600 at 125 %,
// 819×480 as the program sees it. Null when the test runs on another platform.
inline QScreen* receptionScreen() {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QLatin1String("reception"))
            return screen;
    return nullptr;
}

// Moves a test's main window onto the reception screen, filling it, and shows it: the dialogs opened
// over it open on that screen.
inline void moveToReceptionScreen(QWidget& window) {
    QScreen* screen = receptionScreen();
    if (!screen) {
        ADD_FAILURE() << "the test main provides no reception screen";
        return;
    }
    window.setScreen(screen);
    window.setGeometry(screen->availableGeometry());
    window.show();
}

// The program's main window filling the reception screen, at the largest text step, for the life of
// this object: a dialog opened over window() opens on that screen, as it does at the practice.
class ReceptionScreen {
public:
    ReceptionScreen() {
        m_window.setObjectName(QStringLiteral("receptionWindow"));
        moveToReceptionScreen(m_window);
    }
    ReceptionScreen(const ReceptionScreen&) = delete;
    ReceptionScreen& operator=(const ReceptionScreen&) = delete;

    QWidget& window() { return m_window; }

private:
    const TextStep m_text;
    QWidget m_window;
};

// The window lies within the screen it opens on and every button of it can be reached there: outside a
// scrolling area in sight, inside one within the area's sight (it scrolls to it).
inline void expectFitsItsScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    const std::string name = window.objectName().toStdString();
    EXPECT_LE(window.width(), room.width()) << name;
    EXPECT_LE(window.height(), room.height()) << name;
    // Where a test opens the window on the reception screen it lies on that screen (elsewhere tests
    // stand in a larger window for the screen).
    if (window.isVisible() && screen == receptionScreen()) {
        EXPECT_TRUE(room.contains(window.frameGeometry()))
            << name << " at " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " on "
            << screen->name().toStdString() << " " << room.width() << "x" << room.height();
    }
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window))
            continue;
        const QWidget* sight = button;
        for (const QWidget* up = button->parentWidget(); up && up != &window; up = up->parentWidget())
            if (const auto* area = qobject_cast<const QScrollArea*>(up);
                area && area->widget()->isAncestorOf(button))
                sight = area->viewport();
        const QRect inWindow(sight->mapTo(&window, QPoint(0, 0)), sight->size());
        EXPECT_TRUE(window.rect().contains(inWindow))
            << button->objectName().toStdString() << " lies outside " << name;
    }
}

} // namespace vexo::test
