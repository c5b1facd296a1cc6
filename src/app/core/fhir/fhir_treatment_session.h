#pragma once

#include <QString>

#include "core/fhir/fhir_patient.h"

namespace vexo::fhir {

// One open treatment context in the practice system: the writers post into it.
struct FhirTreatmentSession {
    QString contextId;      // the posted Encounter's id or the launch link's kontextId; empty: no context
    QString baseUrl;        // where the writers post: the configured base URL or the link's fhirBasisUrl
    QString accessToken;    // bearer token of the session's requests
    FhirPatient patient;    // the context's patient as the practice system has it
    QString practitionerId; // the Encounter's practitioner; empty for a session from a launch link
};

} // namespace vexo::fhir
