#pragma once

#include <QLabel>

class QTimer;

namespace vexo::core {

// The messages at the bottom of the window: red for errors, green for success, orange for warnings.
class MessageBar : public QLabel {
    Q_OBJECT
public:
    enum class Kind { Error, Success, Warning, Neutral };
    static constexpr int kDefaultDurationMs = 4000;

    explicit MessageBar(QWidget* parent = nullptr);

    void showMessage(const QString& text, Kind kind, int durationMs = kDefaultDurationMs);
    void showError(const QString& text, int durationMs = kDefaultDurationMs);
    void showSuccess(const QString& text, int durationMs = kDefaultDurationMs);
    void showWarning(const QString& text, int durationMs = kDefaultDurationMs);

    Kind kind() const { return m_kind; }

private:
    QTimer* m_timer;
    Kind m_kind = Kind::Neutral;
};

} // namespace vexo::core
