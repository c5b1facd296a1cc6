#include "core/ui/message_bar.h"

#include <QTimer>

#include "core/ui/app_style.h"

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
    static const char* const kinds[] = {"error", "success", "warning", "info"};
    m_kind = kind;
    setText(text);
    AppStyle::setKind(this, QString::fromLatin1(kinds[int(kind)]));
    show();
    raise();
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
