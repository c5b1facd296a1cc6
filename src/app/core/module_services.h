#pragma once

#include <memory>

#include "core/logger.h"
#include "platform/app_paths.h"

class QObject;

namespace vexo::platform {
class Clock;
class DialogService;
class FileWorker;
class NetworkInterfaces;
class Preferences;
class ProcessRunner;
class UrlLauncher;
} // namespace vexo::platform
namespace vexo::fhir {
class FhirSession;
}
namespace vexo::gdt {
class MountTable;
}

namespace vexo::core {

class AppLogger;
class CoreSettingsController;
class DatabaseService;
class PatientDbController;
class SecretStore;

// What the root hands every module when it makes it: the program's shared services, all alive for as
// long as the module is. A module takes what it needs and parents what it makes to owner.
struct ModuleServices {
    explicit ModuleServices(Logger log)
        : log(std::move(log)) {}

    platform::AppPaths paths;
    // File work on folders from settings: one thread, so a dead share never freezes the window.
    std::shared_ptr<platform::FileWorker> files;
    std::shared_ptr<const platform::Clock> clock;
    // Starts programs, and opens files and addresses with the desktop's default application.
    platform::ProcessRunner* processRunner = nullptr;
    platform::UrlLauncher* urls = nullptr;
    // The computer's network interfaces, for the address a tablet answers to.
    platform::NetworkInterfaces* networkInterfaces = nullptr;
    // The computer's mounted network shares: one answer, for every module, to where a share is mounted
    // when a path is handed to the practice system.
    std::shared_ptr<const gdt::MountTable> mounts;
    CoreSettingsController* coreSettings = nullptr;
    SecretStore* secrets = nullptr;
    PatientDbController* patientDb = nullptr;
    platform::DialogService* dialogs = nullptr;
    platform::Preferences* preferences = nullptr;
    fhir::FhirSession* fhir = nullptr;
    // The PostgreSQL mirror of the patients of GDT requests (used when pg_enabled is set).
    DatabaseService* patientMirror = nullptr;
    // The log database, for its log viewer.
    AppLogger* logDatabase = nullptr;
    // The program's log; a module writes under its own name through log.forModule(...), so a test can
    // hand a recording sink.
    Logger log;
    QObject* owner = nullptr;
};

} // namespace vexo::core
