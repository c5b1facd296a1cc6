/*
 * Answers questions about the shared context and wires change signals, treating each controller
 * pointer as optional: a null one yields a default or is skipped.
 */
#include "core/app_context.h"

#include <QObject>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"

namespace vexo::core {

QString AppContext::userName() const {
    if (userDb && userDb->currentUser())
        return userDb->currentUser()->username;
    return QStringLiteral("Unbekannt");
}

bool AppContext::fhirEnabled() const {
    return !coreSettings || coreSettings->values().fhir_enabled;
}

// Connections add up: calling this twice with one receiver runs rebuild twice per change.
void AppContext::followChanges(QObject* receiver, const std::function<void()>& rebuild) const {
    if (patientDb)
        QObject::connect(patientDb, &PatientDbController::changed, receiver, rebuild);
    if (coreSettings)
        QObject::connect(coreSettings, &CoreSettingsController::changed, receiver, rebuild);
    if (userDb)
        QObject::connect(userDb, &UserDbController::changed, receiver, rebuild);
}

} // namespace vexo::core
