/*
 * A coloured label that hides itself after a while. The showError, showSuccess and showWarning
 * calls all end in showMessage, which sets text and colour, raises the bar above its siblings and
 * starts the one timer.
 */
#include "core/message_bar.h"

#include <QTimer>

namespace vexo::core {

MessageBar::MessageBar(QWidget* parent)
    : QLabel(parent)
    , m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("messageBar"));
    setWordWrap(true);
    setMinimumHeight(40);
    setContentsMargins(16, 8, 16, 8);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
    hide();
}

void MessageBar::showMessage(const QString& text, Kind kind, int durationMs) {
    // Indexed by the numeric value of Kind, so the order here must match the enumerators.
    static const char* const colours[] = {"#C62828", "#2E7D32", "#EF6C00", "#37474F"};
    m_kind = kind;
    setText(text);
    setStyleSheet(QStringLiteral("QLabel#messageBar { background: %1; color: white; border-radius: 6px; }")
                      .arg(QLatin1String(colours[int(kind)])));
    show();
    raise();
    // Starting a running timer restarts it, so a new message gets its full duration.
    m_timer->start(durationMs);
}

void MessageBar::showError(const QString& text, int durationMs) {
    showMessage(text, Kind::Error, durationMs);
}

void MessageBar::showSuccess(const QString& text, int durationMs) {
    showMessage(text, Kind::Success, durationMs);
}

void MessageBar::showWarning(const QString& text, int durationMs) {
    showMessage(text, Kind::Warning, durationMs);
}

} // namespace vexo::core
