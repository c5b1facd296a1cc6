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

private:
    QList<Patient> m_patients;
    QList<QLineEdit*> m_inputs;
    QList<Patient> m_result;
};

} // namespace vexo::core::ui::patients
