#pragma once

#include <QList>

#include <memory>

#include "core/database/patient.h"
#include "core/database/patient_index.h"

namespace vexo::core {
class PatientDbController;
}

namespace vexo::core::ui {

// The patient table as the document lists match their rows against it on the file worker: the list
// the controller holds (implicitly shared, so taking it costs nothing and the worker only reads it)
// and its match index, built on the worker the first time a listing needs it and kept while the
// table stays the same list.
class PatientSnapshot {
public:
    // On the UI thread: the current table; the previous snapshot again while it is the same list.
    // Without a patient table the snapshot is empty and says so.
    static std::shared_ptr<PatientSnapshot> take(const PatientDbController* patients,
                                                 const std::shared_ptr<PatientSnapshot>& previous);

    bool hasTable() const { return m_hasTable; }
    // On the worker, one listing at a time: the match index of the list.
    const PatientIndex& index();

private:
    bool m_hasTable = false;
    QList<Patient> m_patients;
    std::unique_ptr<const PatientIndex> m_index;
};

} // namespace vexo::core::ui
