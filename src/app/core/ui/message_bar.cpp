/*
 * Shows one message at a time in a label that hides itself when its time runs out. The shorthand
 * calls and the overload without an action end in the four-argument showMessage, which replaces
 * text, kind and action together, so a link can't outlive its message. The constructor connects
 * the timer and the link once; later messages only change what those connections find.
 */
#include "core/ui/shell/message_bar.h"

#include <QTimer>

#include "core/ui/shell/app_style.h"

namespace vexo::core::ui::shell {

MessageBar::MessageBar(QWidget* parent)
    : QLabel(parent)
    , m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("messageBar"));
    setWordWrap(true);
    setMinimumHeight(40);
    setContentsMargins(16, 8, 16, 8);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
    connect(this, &QLabel::linkActivated, this, [this]() {
        if (m_action) {
            // The copy keeps the callable alive while it runs: an action that shows another
            // message overwrites m_action, which would otherwise destroy the function in the
            // middle of its own call.
            const std::function<void()> run = m_action.run;
            run();
        }
    });
    hide();
}

void MessageBar::showMessage(const QString& text, Kind kind, int durationMs) {
    showMessage(text, kind, durationMs, Action{});
}

void MessageBar::showMessage(const QString& text, Kind kind, int durationMs, Action action) {
    // In the order of Kind, whose value is the index below: Kind::Neutral is 3 and gives "info". A
    // new or moved Kind needs the same change here.
    static const char* const kinds[] = {"error", "success", "warning", "info"};
    m_kind = kind;
    m_action = std::move(action);
    if (m_action) {
        // Rich text only for the link; the message itself may hold file names with '<' or '&'.
        setTextFormat(Qt::RichText);
        // The link in the bar's own white, bold and underlined: the palette's link blue is unreadable on
        // the coloured bars.
        setText(text.toHtmlEscaped() +
                QStringLiteral(" <a href=\"#action\" style=\"color: white; font-weight: bold;\">") +
                m_action.label.toHtmlEscaped() + QStringLiteral("</a>"));
        setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        setAccessibleName(text + QLatin1Char(' ') + m_action.label);
    } else {
        setTextFormat(Qt::PlainText);
        setText(text);
        setTextInteractionFlags(Qt::NoTextInteraction);
        setAccessibleName(QString());
    }
    AppStyle::setKind(this, QString::fromLatin1(kinds[int(kind)]));
    show();
    raise();
    // Starting a running timer restarts it, so a message shown 3 s into a 4 s one still gets its
    // full time.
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

} // namespace vexo::core::ui::shell
