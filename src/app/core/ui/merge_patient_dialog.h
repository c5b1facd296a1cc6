#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include "core/database/patient.h"

class QRadioButton;

namespace vexo::core::ui::patients {

// A stored record and the incoming record of the same person.
struct PatientConflict {
    Patient existing;
    Patient imported;
};

// "Daten-Konflikt": per pair, every field in which the incoming record brings another value, with the
// choice between the stored ("Lokal") and the incoming ("Neu") value. Gaps of the stored record are
// filled from the incoming one before the user chooses.
class MergePatientDialog : public QDialog {
    Q_OBJECT
public:
    explicit MergePatientDialog(QList<PatientConflict> conflicts, QWidget* parent = nullptr);

    // One per pair, in order: the values chosen so far.
    const QList<Patient>& resolvedPatients() const { return m_resolved; }
    // The resolved patients after "Ausgewählte Daten übernehmen", empty otherwise.
    const QList<Patient>& result() const { return m_result; }

    // Field keys: id, firstName, lastName, dob, phone, email; any other key reads as empty.
    static QString field(const Patient& patient, const QString& key);
    static Patient withField(Patient patient, const QString& key, const QString& value);
    // Stored value unless empty, else the incoming one, field by field.
    static Patient prefilled(const PatientConflict& conflict);
    // The keys that get a row: the values differ and the incoming one is not empty.
    static QStringList differingFields(const PatientConflict& conflict);

    void choose(int pair, const QString& key, const QString& value);

private:
    void redraw();

    QList<PatientConflict> m_conflicts;
    QList<Patient> m_resolved;
    QList<Patient> m_result;
    QList<QList<QPair<QString, QRadioButton*>>> m_buttons; // per pair: key and the "Lokal" choice
};

} // namespace vexo::core::ui::patients
