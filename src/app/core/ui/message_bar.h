#pragma once

#include <QLabel>

#include <functional>

class QTimer;

namespace vexo::core::ui::shell {

// The messages at the bottom of the window: red for errors, green for success, orange for warnings.
class MessageBar : public QLabel {
    Q_OBJECT
public:
    enum class Kind { Error, Success, Warning, Neutral };
    static constexpr int kDefaultDurationMs = 4000;
    // A message that sends the user somewhere (for example into the log) stays long enough to reach its
    // link by keyboard.
    static constexpr int kActionDurationMs = 15000;

    // A link after the text that runs `run` when activated.
    struct Action {
        QString label;
        std::function<void()> run;
        explicit operator bool() const { return bool(run); }
    };

    explicit MessageBar(QWidget* parent = nullptr);

    void showMessage(const QString& text, Kind kind, int durationMs = kDefaultDurationMs);
    void showMessage(const QString& text, Kind kind, int durationMs, Action action);
    void showError(const QString& text, int durationMs = kDefaultDurationMs);
    void showSuccess(const QString& text, int durationMs = kDefaultDurationMs);
    void showWarning(const QString& text, int durationMs = kDefaultDurationMs);

    Kind kind() const { return m_kind; }

private:
    QTimer* m_timer;
    Kind m_kind = Kind::Neutral;
    Action m_action;
};

} // namespace vexo::core::ui::shell
