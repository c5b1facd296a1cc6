#pragma once

#include <QDialog>
#include <QString>

#include <optional>

#include "modules/phone/transcript.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vexo::phone::ui {

// "GDT Export": the patient number a transcript without one is exported under (a required field).
class GdtIdDialog : public QDialog {
    Q_OBJECT
public:
    // name: "Nachname, Vorname" as shown.
    GdtIdDialog(const Transcript& transcript, const QString& name, QWidget* parent = nullptr);

    // The trimmed number after "Exportieren"; none otherwise.
    const std::optional<QString>& result() const { return m_result; }

private:
    void update();

    QLineEdit* m_id = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_export = nullptr;
    std::optional<QString> m_result;
};

} // namespace vexo::phone::ui
