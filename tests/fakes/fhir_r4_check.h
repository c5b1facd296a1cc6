#pragma once

#include <QStringList>

#include <nlohmann/json.hpp>

namespace vexo::test {

// What makes a resource invalid FHIR R4 JSON, checked against the R4 definitions of the resources
// the program writes (Encounter, DocumentReference, Observation, Condition, Patient) and their data
// types: known elements only, types, cardinalities, required code bindings, primitive formats, no
// empty or null values, and an extension carries a url and either a value or extensions. Empty when
// the resource is valid.
QStringList fhirR4Problems(const nlohmann::ordered_json& resource);

} // namespace vexo::test
