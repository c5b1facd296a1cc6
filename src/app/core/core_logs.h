#pragma once

#include "core/logger.h"

// The loggers of the program's core parts, on the application log. Each module name is written here
// only; the log viewer's filter and old log files know them by these names.
namespace vexo::core {

inline const Logger& systemLog() {
    static const Logger log(QStringLiteral("System"));
    return log;
}

inline const Logger& mainLog() {
    static const Logger log(QStringLiteral("Main"));
    return log;
}

inline const Logger& initErrorLog() {
    static const Logger log(QStringLiteral("InitError"));
    return log;
}

inline const Logger& usersLog() {
    static const Logger log(QStringLiteral("Benutzer"));
    return log;
}

inline const Logger& patientsLog() {
    static const Logger log(QStringLiteral("Patienten"));
    return log;
}

inline const Logger& patientSyncLog() {
    static const Logger log(QStringLiteral("PatientSync"));
    return log;
}

inline const Logger& fhirLog() {
    static const Logger log(QStringLiteral("FHIR"));
    return log;
}

inline const Logger& fhirDebugLog() {
    static const Logger log(QStringLiteral("FHIR-Debug"));
    return log;
}

// Every request to and answer from the practice system's FHIR server.
inline const Logger& fhirTrafficLog() {
    static const Logger log(QStringLiteral("FHIR-Traffic"));
    return log;
}

} // namespace vexo::core
