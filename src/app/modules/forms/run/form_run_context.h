#pragma once

class QWidget;

#include "platform/coro.h"

#include <QString>

#include <optional>

namespace vexo::forms::run {

// The screen that started a form run: messages and dialogs go there while it exists, also when
// another module's tab is in front (a run's question must not be skipped for that).
class FormRunContext {
public:
    // Neutral for progress, Warning (orange) for a fallback, Error for a failure the run goes on after.
    enum class Tone { Neutral, Warning, Error };

    virtual ~FormRunContext() = default;

    // The screen is still there (its tab may be hidden).
    virtual bool isOpen() const = 0;
    // The window dialogs about the run open over; none centres them on the screen.
    virtual QWidget* dialogParent() const { return nullptr; }
    // A short message at the bottom of the window.
    virtual void showMessage(const QString& text, Tone tone = Tone::Neutral, int milliseconds = 4000) = 0;
    // "Eingabe erforderlich": the prompt above an empty single-line field; nothing on "Abbrechen".
    virtual QCoro::Task<std::optional<QString>> askString(QString prompt) = 0;
};

} // namespace vexo::forms::run
