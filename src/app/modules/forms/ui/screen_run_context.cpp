/*
 * Connects a form run to the screen that started it, which may be destroyed while the run goes on.
 * Screen and message bar are held as guarded pointers that turn null on destruction, and each
 * method checks them before use. The dialog service is a plain reference and must outlive this
 * object.
 */
#include "modules/forms/ui/screen_run_context.h"

#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/message_bar.h"
#include "modules/forms/run/ask_string_dialog.h"

namespace vexo::forms::ui {

ScreenRunContext::ScreenRunContext(QWidget* screen, core::ui::shell::MessageBar* messages,
                                   platform::DialogService& dialogs)
    : m_screen(screen)
    , m_messages(messages)
    , m_dialogs(dialogs) {}

bool ScreenRunContext::isOpen() const {
    return !m_screen.isNull();
}

// Returns null once the screen is gone. A hidden screen, such as one on a background tab, is
// replaced by its top-level window.
QWidget* ScreenRunContext::dialogParent() const {
    if (!m_screen || m_screen->isVisible())
        return m_screen.data();
    return m_screen->window();
}

void ScreenRunContext::showMessage(const QString& text, Tone tone, int milliseconds) {
    if (!m_messages || !isOpen())
        return;
    const core::ui::shell::MessageBar::Kind kind =
        tone == Tone::Error     ? core::ui::shell::MessageBar::Kind::Error
        : tone == Tone::Warning ? core::ui::shell::MessageBar::Kind::Warning
                                : core::ui::shell::MessageBar::Kind::Neutral;
    m_messages->showMessage(text, kind, milliseconds);
}

// A screen that is already gone gives nullopt without a dialog being opened.
QCoro::Task<std::optional<QString>> ScreenRunContext::askString(QString prompt) {
    if (!isOpen())
        co_return std::nullopt;
    QWidget* parent = dialogParent();
    QCoro::Task<std::optional<QString>> asking =
        core::ui::shell::askDialog(&m_dialogs, QStringLiteral("askStringDialog"),
                                   [parent, prompt]() { return run::AskStringDialog::ask(parent, prompt); });
    co_return co_await std::move(asking);
}

} // namespace vexo::forms::ui
