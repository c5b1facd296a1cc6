/*
 * Builds a window's title strip and turns mouse input on it into operations on the top-level
 * window it sits in. The buttons and a double click change the window's state, and an event filter
 * on that window reports state changes back, so the maximise glyph also follows changes made
 * elsewhere. The filter goes on the window that contains the strip at construction, so the parent
 * must already belong to its final window.
 */
#include "root/window_caption.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

namespace vexo::root {

namespace {

// Without NoFocus a click here would take the keyboard focus from the field being edited.
QToolButton* captionButton(const QString& name, const QString& glyph, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(glyph);
    button->setAutoRaise(true);
    button->setFixedSize(46, WindowCaption::kHeight);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

WindowCaption::WindowCaption(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("windowCaption"));
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* icon = new QLabel(this);
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = style()->standardIcon(QStyle::SP_DesktopIcon);
    icon->setPixmap(appIcon.pixmap(16, 16));
    auto* name = new QLabel(QStringLiteral("Vexooffice"), this);
    name->setObjectName(QStringLiteral("captionTitle"));
    m_minimize = captionButton(QStringLiteral("captionMinimize"), QStringLiteral("—"), this);
    m_maximize = captionButton(QStringLiteral("captionMaximize"), QStringLiteral("☐"), this);
    m_close = captionButton(QStringLiteral("captionClose"), QStringLiteral("✕"), this);
    auto* row = new QHBoxLayout(this);
    // Zero margins at the top, right and bottom let the close button reach the window's corner.
    row->setContentsMargins(12, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(icon);
    row->addSpacing(8);
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(m_minimize);
    row->addWidget(m_maximize);
    row->addWidget(m_close);

    connect(m_minimize, &QToolButton::clicked, this, [this]() {
        QWidget* w = window();
        if (w->isMinimized())
            w->showNormal();
        else
            w->showMinimized();
    });
    connect(m_maximize, &QToolButton::clicked, this, &WindowCaption::toggleMaximized);
    connect(m_close, &QToolButton::clicked, this, [this]() { window()->close(); });
    window()->installEventFilter(this);
}

void WindowCaption::mousePressEvent(QMouseEvent* event) {
    // windowHandle() is null until the native window exists; startSystemMove() leaves the whole
    // drag to the window system, so no move events are handled here.
    if (event->button() == Qt::LeftButton && window()->windowHandle())
        window()->windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

void WindowCaption::mouseDoubleClickEvent(QMouseEvent*) {
    toggleMaximized();
}

bool WindowCaption::eventFilter(QObject* watched, QEvent* event) {
    // Returning false below lets the window still process its own event.
    if (watched == window() && event->type() == QEvent::WindowStateChange)
        refreshButtons();
    return false;
}

void WindowCaption::toggleMaximized() {
    QWidget* w = window();
    if (w->isMaximized())
        w->showNormal();
    else
        w->showMaximized();
    refreshButtons();
}

void WindowCaption::refreshButtons() {
    m_maximize->setText(window()->isMaximized() ? QStringLiteral("❐") : QStringLiteral("☐"));
}

} // namespace vexo::root
