#pragma once

#include <memory>

#include "core/database/patient.h"
#include "core/database/patient_index.h"

namespace vexo::core {
class PatientDbController;
}

namespace vexo::core::ui::patients {

// The patient table as the document lists match their rows against it on the file worker: the list
// and its match index the controller holds, shared as they are (the worker only reads them) while
// the table stays the same.
class PatientSnapshot {
public:
    // On the UI thread: the current table; the previous snapshot again while it is the same list.
    // Without a patient table the snapshot is empty and says so.
    static std::shared_ptr<PatientSnapshot> take(const PatientDbController* patients,
                                                 const std::shared_ptr<PatientSnapshot>& previous);

    bool hasTable() const { return m_hasTable; }
    // The match index of the list; empty without a table.
    const PatientIndex& index() const;

private:
    bool m_hasTable = false;
    std::shared_ptr<const PatientIndex> m_index;
};

} // namespace vexo::core::ui::patients
