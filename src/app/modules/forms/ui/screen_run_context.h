#pragma once

#include <QPointer>
#include <QWidget>

#include "modules/forms/run/form_run_context.h"

namespace vexo::core::ui::shell {
class MessageBar;
}

namespace vexo::platform {
class DialogService;
}

namespace vexo::forms::ui {

// A form run's view of the screen that started it: messages go to the screen's message bar and the
// run's questions open over it, both while the screen exists; with another tab in front the
// questions open over the window. The questions go through the dialog service.
class ScreenRunContext final : public run::FormRunContext {
public:
    ScreenRunContext(QWidget* screen, core::ui::shell::MessageBar* messages,
                     platform::DialogService& dialogs);

    bool isOpen() const override;
    QWidget* dialogParent() const override;
    void showMessage(const QString& text, Tone tone = Tone::Neutral, int milliseconds = 4000) override;
    QCoro::Task<std::optional<QString>> askString(QString prompt) override;

private:
    QPointer<QWidget> m_screen;
    QPointer<core::ui::shell::MessageBar> m_messages;
    platform::DialogService& m_dialogs;
};

} // namespace vexo::forms::ui
