#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "core/database/patient.h"
#include "core/logger.h"
#include "core/ui/patients/merge_patient_dialog.h"
#include "core/ui/shell/message_bar.h"
#include "platform/coro.h"

namespace vexo::platform {
class DialogService;
}

class QLineEdit;

namespace vexo::core {
class PatientDbController;
}

namespace vexo::core::ui::patients {

// What a module took from its own data; "-" and "Unbekannt" stand for no number, "-" for no birth date.
struct AddPatientRequest {
    QString dob;
    QString firstName;
    QString id;
    QString lastName;
    QString phone;
};

// "In Datenbank speichern": stores one patient a module found without creating a duplicate. A stored
// record with the same number is completed (asked first when it names another person), the same person under
// another number goes through the merge dialog, anyone else is added. Stays open after an error or a
// cancelled merge.
class AddPatientDialog : public QDialog {
    Q_OBJECT
public:
    // The screen's message bar for the outcome once the dialog has closed.
    using MessageSink = std::function<void(const QString& text, shell::MessageBar::Kind kind)>;

    // dialogs opens the merge dialog ("mergePatientDialog"); it is opened directly without one.
    AddPatientDialog(PatientDbController& patients, platform::DialogService* dialogs,
                     AddPatientRequest request, MessageSink messages, QWidget* parent, Logger log);

    // Set once a patient was stored.
    const std::optional<Patient>& result() const { return m_result; }
    shell::MessageBar* messageBar() const { return m_messages; }

    // "Speichern": true when the patient was stored (the dialog then closes).
    QCoro::Task<bool> save();

    // Same patient number: equal when trimmed, or equal non-empty digits. A digits-only agreement
    // counts only while names and birth date do not contradict it.
    static bool sameNumber(const Patient& stored, const Patient& entered);
    // True when the stored record names another person than the entered values: a last name, first
    // name or birth date given on both sides that differs (birth dates as days where both are one).
    static bool namesAnother(const Patient& stored, const Patient& entered);
    // Entered values win, gaps are filled from the stored record, whose number stays as stored.
    static Patient completed(const Patient& stored, const Patient& entered);

private:
    Patient candidate() const;
    // "Patientennummer … gehört zu …": true when the stored patient is to be overwritten.
    QCoro::Task<bool> askOverwrite(const Patient& stored, const Patient& entered);
    // The merge dialog's answer: the resolved patients, empty when cancelled.
    QCoro::Task<QList<Patient>> askMerge(QList<PatientConflict> conflicts);

    const Logger m_log;
    PatientDbController& m_patients;
    platform::DialogService* m_dialogs = nullptr;
    MessageSink m_sink;
    std::optional<Patient> m_result;
    bool m_saving = false;
    QLineEdit* m_id = nullptr;
    QLineEdit* m_firstName = nullptr;
    QLineEdit* m_lastName = nullptr;
    QLineEdit* m_dob = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_email = nullptr;
    shell::MessageBar* m_messages = nullptr;
};

// Opens the dialog ("addPatientDialog") modally over the calling screen and completes when it closes: the
// patient as stored, or none when it was left without saving.
QCoro::Task<std::optional<Patient>> showAddPatientDialog(QWidget* context, platform::DialogService* dialogs,
                                                         PatientDbController& patients,
                                                         AddPatientRequest request,
                                                         AddPatientDialog::MessageSink messages, Logger log);

} // namespace vexo::core::ui::patients
