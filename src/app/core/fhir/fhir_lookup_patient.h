#pragma once

#include <QString>

namespace vexo::fhir {

// The short patient record of the lookup client and the resolve dialog.
struct FhirLookupPatient {
    QString id;
    QString patientNumber;
    QString family;
    QString given;
    QString birthDate;

    bool operator==(const FhirLookupPatient&) const = default;
};

} // namespace vexo::fhir
