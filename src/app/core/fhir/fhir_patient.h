#pragma once

#include <QList>
#include <QString>

#include "core/fhir/vexoform_patient_fields.h"

namespace vexo::fhir {

// One contact point of a practice-system patient, with the category from the practice system's
// telecom category extension.
struct FhirTelecomEntry {
    QString system;  // trimmed, lower case
    QString value;   // trimmed
    QString use;     // trimmed, lower case
    QString ext;     // category label, empty when none
    QString extCode; // category code; counts as absent when empty

    bool operator==(const FhirTelecomEntry&) const = default;
};

// A patient as read from the practice system.
struct FhirPatient {
    QString id;
    QString patientNumber;
    QString family;
    QString given;
    QString birthDate;
    QString phone;
    QString email;
    QList<FhirTelecomEntry> telecom;

    // The patient data a form run fills in; the resource id stands in for a missing patient number.
    VexoformPatientFields formFields() const;
};

} // namespace vexo::fhir
