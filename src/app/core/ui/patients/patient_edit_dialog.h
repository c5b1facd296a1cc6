#pragma once

#include <QDialog>

#include "core/database/patient.h"
#include "core/logger.h"
#include "platform/coro.h"

class QLineEdit;
class QPushButton;

namespace vexo::core {
class PatientDbController;
}

namespace vexo::core::ui::patients {

// "Patient bearbeiten": the stored record with a read-only number; "Speichern" stores the trimmed
// fields and closes. A failed save keeps the dialog open.
class PatientEditDialog : public QDialog {
    Q_OBJECT
public:
    PatientEditDialog(PatientDbController& patients, Patient patient, QWidget* parent, Logger log);

    Patient edited() const;
    QCoro::Task<> save();

private:
    const Logger m_log;
    PatientDbController& m_patients;
    QString m_id;
    QLineEdit* m_firstName;
    QLineEdit* m_lastName;
    QLineEdit* m_dob;
    QLineEdit* m_phone;
    QLineEdit* m_email;
    QPushButton* m_save = nullptr;
};

} // namespace vexo::core::ui::patients
