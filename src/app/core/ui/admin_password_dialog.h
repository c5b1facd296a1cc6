#pragma once

#include <optional>

#include <QDialog>

class QLabel;
class QLineEdit;

namespace vexo::core {
class ProtectedSettings;
}

namespace vexo::core::ui::settings {

// "Admin-Passwort": answers true once the administrator password was entered, false on
// "Abbrechen", none when closed otherwise. It hands back exactly one answer however often its
// buttons are pressed.
class AdminPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit AdminPasswordDialog(const ProtectedSettings& settings, QWidget* parent = nullptr);

    const std::optional<bool>& result() const { return m_answer; }
    void submit();
    void cancel();

Q_SIGNALS:
    void answered(bool correct);

private:
    static QString noAdminPasswordText();

    const ProtectedSettings& m_settings;
    QLineEdit* m_password;
    QLabel* m_error;
    bool m_closed = false;
    std::optional<bool> m_answer;
};

} // namespace vexo::core::ui::settings
