#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "core/logger.h"
#include "platform/app_paths.h"

class QObject;

namespace vexo::platform {
class Clock;
class DialogService;
class MethodChannel;
class Preferences;
class UrlLauncher;
} // namespace vexo::platform

namespace vexo::fhir {
class FhirSession;
}

namespace vexo::core {

class AppLogger;
class AppModule;
class CoreSettingsController;
class PatientDbController;
class ProtectedSettings;
class UserDbController;

// What the root state offers every screen: the controllers it owns for the life of the program,
// the modules in their fixed order, and the shared services. Screens follow a controller through
// its changed() signal.
struct AppContext {
    explicit AppContext(Logger log)
        : log(std::move(log)) {}

    PatientDbController* patientDb = nullptr;
    UserDbController* userDb = nullptr;
    CoreSettingsController* coreSettings = nullptr;
    QList<AppModule*> modules;         // Varodozed, VexoMail, VexoDocs, Vexoforms
    fhir::FhirSession* fhir = nullptr; // the one session with the practice system
    ProtectedSettings* protectedSettings = nullptr;
    platform::Preferences* preferences = nullptr;
    platform::DialogService* dialogs = nullptr;
    // Opens addresses and files with the desktop's default application.
    platform::UrlLauncher* urls = nullptr;
    platform::MethodChannel* sandbox = nullptr; // the host keeps access to chosen folders
    // The log database the program writes to, for reading and clearing it (the log viewer) and moving it.
    AppLogger* logDatabase = nullptr;
    // The program's folders and its own file (the GDT device definition names the program to start).
    platform::AppPaths paths;
    // The program's one clock, for the dates and times a screen shows and measures.
    std::shared_ptr<const platform::Clock> clock;
    // The program's log; a screen writes under its part's name through log.forModule(...), so a test
    // can hand a recording sink.
    Logger log;

    // The program's log under one of the core's module names (core_logs.h).
    Logger logOf(const char* module) const { return log.forModule(QString::fromLatin1(module)); }

    // The signed-in user's name, for the log lines of a screen's runs; "Unbekannt" when nobody is.
    QString userName() const;
    // Whether the FHIR hand-overs are offered (the core setting; on when there are no core settings).
    bool fhirEnabled() const;
    // Calls rebuild, for as long as the receiver lives, whenever the patient table, the core settings or
    // the user table change.
    void followChanges(QObject* receiver, const std::function<void()>& rebuild) const;
};

} // namespace vexo::core
