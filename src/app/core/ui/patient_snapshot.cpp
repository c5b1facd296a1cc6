/*
 * Wraps the controller's match index for shared reading and hands back the previous wrapper as
 * long as neither the index pointer nor the presence of a table has changed.
 */
#include "core/ui/patients/patient_snapshot.h"

#include "core/database/patient_db_controller.h"

namespace vexo::core::ui::patients {

std::shared_ptr<PatientSnapshot> PatientSnapshot::take(const PatientDbController* patients,
                                                       const std::shared_ptr<PatientSnapshot>& previous) {
    std::shared_ptr<const PatientIndex> current = patients ? patients->index() : nullptr;
    // Compares pointers, not contents. Testing m_hasTable as well tells a missing table from a
    // controller without an index.
    if (previous && previous->m_hasTable == (patients != nullptr) && previous->m_index == current)
        return previous;
    auto snapshot = std::make_shared<PatientSnapshot>();
    snapshot->m_hasTable = patients != nullptr;
    snapshot->m_index = std::move(current);
    return snapshot;
}

const PatientIndex& PatientSnapshot::index() const {
    static const PatientIndex empty;
    return m_index ? *m_index : empty;
}

} // namespace vexo::core::ui::patients
