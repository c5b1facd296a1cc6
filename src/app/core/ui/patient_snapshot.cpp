#include "core/ui/patient_snapshot.h"

#include "core/database/patient_db_controller.h"

namespace vexo::core::ui {

std::shared_ptr<PatientSnapshot> PatientSnapshot::take(const PatientDbController* patients,
                                                       const std::shared_ptr<PatientSnapshot>& previous) {
    const QList<Patient> current = patients ? patients->patients() : QList<Patient>();
    if (previous && previous->m_hasTable == (patients != nullptr) &&
        previous->m_patients.isSharedWith(current))
        return previous;
    auto snapshot = std::make_shared<PatientSnapshot>();
    snapshot->m_hasTable = patients != nullptr;
    snapshot->m_patients = current;
    return snapshot;
}

const PatientIndex& PatientSnapshot::index() {
    if (!m_index)
        m_index = std::make_unique<const PatientIndex>(m_patients);
    return *m_index;
}

} // namespace vexo::core::ui
