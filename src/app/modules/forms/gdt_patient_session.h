#pragma once

#include <QString>

#include "core/fhir/vexoform_patient_fields.h"
#include "core/gdt/gdt_utils.h"

namespace vexo::forms {

// One GDT request of the practice system: its field map and the values the answer needs. A field
// present with an empty content counts as present.
class GdtPatientSession {
public:
    explicit GdtPatientSession(gdt::GdtFieldMap fields = {});

    const gdt::GdtFieldMap& fields() const { return m_fields; }
    QString patientId() const; // 3000, else "Unbekannt"
    QString sender() const;    // 8316 (the request's sender), else "D2EDO_VI"
    QString receiver() const;  // 8315 (the request's receiver), else "PVS"
    QString procedure() const; // 8402, else "ALLG00"
    fhir::VexoformPatientFields formFields() const;

private:
    QString value(const char* fieldId, const char* fallback) const;

    gdt::GdtFieldMap m_fields;
};

} // namespace vexo::forms
