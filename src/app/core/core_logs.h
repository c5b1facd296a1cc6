#pragma once

#include <QString>

// The module names of the program's core parts. Each is written here only; the log viewer's filter and
// old log files know them by these names.
namespace vexo::core {

inline constexpr const char* kSystemModule = "System";
inline constexpr const char* kMainModule = "Main";
inline constexpr const char* kInitErrorModule = "InitError";
inline constexpr const char* kUsersModule = "Benutzer";
inline constexpr const char* kPatientsModule = "Patienten";
inline constexpr const char* kPatientSyncModule = "PatientSync";
inline constexpr const char* kFhirModule = "FHIR";
inline constexpr const char* kFhirDebugModule = "FHIR-Debug";
// Every request to and answer from the practice system's FHIR server.
inline constexpr const char* kFhirTrafficModule = "FHIR-Traffic";

} // namespace vexo::core
