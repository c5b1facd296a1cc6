#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

namespace vexo::phone::ui {

// "Patienten-ID ändern": the new number of a transcript.
class EditIdDialog : public QDialog {
    Q_OBJECT
public:
    // "-" shows as an empty input.
    explicit EditIdDialog(const QString& patientId, QWidget* parent = nullptr);

    // The trimmed input (possibly empty) after Enter or "Speichern"; none when cancelled.
    const std::optional<QString>& result() const { return m_result; }

private:
    QLineEdit* m_id = nullptr;
    std::optional<QString> m_result;
};

} // namespace vexo::phone::ui
