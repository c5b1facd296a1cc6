/*
 * Cuts the user's name to the width of a tool button, and does so anew when the name, size, font
 * or style changes. The whole name stays in m_name and the shown text is always derived from it,
 * so a wider button gets its letters back.
 */
#include "core/ui/shell/user_menu_button.h"

#include <algorithm>

#include <QEvent>

namespace vexo::core::ui::shell {

namespace {

// The least of the name that stays readable beside the icon.
constexpr int kMinimumChars = 5;

} // namespace

UserMenuButton::UserMenuButton(QWidget* parent)
    : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setMaximumWidth(kPreferredWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void UserMenuButton::setUserName(const QString& name) {
    m_name = name;
    setToolTip(name);
    elide();
}

int UserMenuButton::chromeWidth() const {
    // The base hint covers the text set at the moment, so that text's width is taken off again.
    return QToolButton::sizeHint().width() - fontMetrics().horizontalAdvance(text());
}

QSize UserMenuButton::sizeHint() const {
    return {kPreferredWidth, QToolButton::sizeHint().height()};
}

QSize UserMenuButton::minimumSizeHint() const {
    const int least = chromeWidth() + fontMetrics().averageCharWidth() * kMinimumChars;
    return {std::min(least, int(kPreferredWidth)), QToolButton::sizeHint().height()};
}

void UserMenuButton::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    elide();
}

void UserMenuButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // The header's style sheet makes the text bold and the text step scales it.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elide();
}

void UserMenuButton::elide() {
    const QString shown = fontMetrics().elidedText(m_name, Qt::ElideRight, width() - chromeWidth());
    // Without this test each layout pass could ask for another one, even with the text unchanged.
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
}

} // namespace vexo::core::ui::shell
