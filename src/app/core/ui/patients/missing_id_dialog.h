#pragma once

#include <QDialog>
#include <QList>

#include "core/database/patient.h"

class QLineEdit;

namespace vexo::core::ui::patients {

// "Fehlende Patienten-IDs": the imported records without a patient number, each with a field for one.
class MissingIdDialog : public QDialog {
    Q_OBJECT
public:
    explicit MissingIdDialog(QList<Patient> patients, QWidget* parent = nullptr);

    // After "IDs speichern & Fortsetzen": the records whose typed number is not blank, with that number,
    // in list order; empty after "Alle überspringen".
    const QList<Patient>& result() const { return m_result; }
    QList<Patient> typedRecords() const;

protected:
    // Enter in a number field goes on to the next field, from the last one to "IDs speichern &
    // Fortsetzen": only a press on that button continues, never an Enter before the numbers are typed.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<Patient> m_patients;
    QList<QLineEdit*> m_inputs;
    QWidget* m_saveButton = nullptr;
    QList<Patient> m_result;
};

} // namespace vexo::core::ui::patients
