#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace vexo::fhir {

using Json = nlohmann::ordered_json;

// Reading values of practice-system answers.
namespace fhirjson {

// A member as text: a string as it is, another value in its JSON form, empty when missing or null.
QString text(const Json& object, const char* key);
QString text(const Json& value);
// The member when it is a list, nullptr when missing or null; throws FhirConfigError when it is
// present but no list.
const Json* list(const Json& object, const char* key);
// The body parsed as JSON; nullopt when it is not JSON or nests deeper than core::kMaxJsonDepth.
std::optional<Json> parse(const QString& body);
// The patient number: the first identifier with a value whose system is not the treatment context's.
QString patientNumber(const Json& resource);
// The first name entry, an empty object when there is none.
Json firstName(const Json& resource);
// The given names of a name entry joined by one blank, trimmed.
QString givenNames(const Json& nameEntry);

} // namespace fhirjson

} // namespace vexo::fhir
