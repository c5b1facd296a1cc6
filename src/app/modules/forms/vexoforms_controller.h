#pragma once

#include <QObject>

#include <chrono>
#include <memory>

#include "modules/forms/form_requests.h"
#include "modules/forms/forms_catalog.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/tablet/tablet_link.h"
#include "platform/app_paths.h"
#include "platform/coro.h"

namespace vexo::core {
class CoreSettingsController;
class DatabaseService;
class PatientDbController;
} // namespace vexo::core

namespace vexo::fhir {
class FhirSession;
}

namespace vexo::gdt {
class MountTable;
}

namespace vexo::platform {
class Clock;
class DialogService;
class FileWorker;
} // namespace vexo::platform

namespace vexo::forms {

// The state of the forms module, one for the life of the program, in three parts with one job each:
// the catalog (configuration, templates and their watch), the requests (the practice system's GDT
// and FHIR requests and the form jobs) and the tablet link (callback server, waiting jobs,
// heartbeats). Screens listen to changed(), which any of them raises.
class VexoformsController : public QObject {
    Q_OBJECT

public:
    // What the requests and their form jobs take from the program. Without core settings the module
    // switch and the PostgreSQL mirror are left alone and every form job fails; without a run maker
    // every form job fails.
    struct RequestParts {
        core::CoreSettingsController* coreSettings = nullptr;
        core::PatientDbController* patientDb = nullptr; // completes the patient fields
        platform::DialogService* dialogs = nullptr;     // shows a failed job
        std::shared_ptr<const gdt::MountTable> mounts;  // where shares are mounted; needed with makeRun
        // The longest a request waits for its PostgreSQL mirror before it is shown.
        std::chrono::milliseconds mirrorWait{std::chrono::seconds(15)};
        // Where the patient of a request is mirrored when pg_enabled is set; none: not mirrored.
        core::DatabaseService* patientMirror = nullptr;
        // The one session with the practice system, for FHIR links and their answers.
        fhir::FhirSession* fhir = nullptr;
        // Builds the one form run every job takes, from the catalog and tablet link made here.
        FormJobs::RunMaker makeRun;
    };

    // settings gives the current core settings at each use; without it no core settings are
    // attached and the base folder's "import" and "export" serve. files is the worker for all file
    // work on the module's folders; clock gives the tablets' heartbeat and answer times.
    VexoformsController(platform::AppPaths paths, FormsCatalog::SettingsProvider settings,
                        std::shared_ptr<platform::FileWorker> files,
                        std::shared_ptr<const platform::Clock> clock, core::Logger log, RequestParts parts,
                        std::chrono::milliseconds watchInterval = FormsCatalog::kWatchInterval,
                        QObject* parent = nullptr);
    // Without request parts: requests are taken and shown, but every form job fails.
    VexoformsController(platform::AppPaths paths, FormsCatalog::SettingsProvider settings,
                        std::shared_ptr<platform::FileWorker> files,
                        std::shared_ptr<const platform::Clock> clock, core::Logger log,
                        std::chrono::milliseconds watchInterval = FormsCatalog::kWatchInterval,
                        QObject* parent = nullptr);

    // Fixes the base folder, loads configuration and templates and starts the watch.
    QCoro::Task<> initialize();

    FormsCatalog& catalog() const { return *m_catalog; }
    FormRequests& requests() const { return *m_requests; }
    tablet::TabletLink& tablets() const { return *m_tablets; }
    // The module's log, for the screens and dialogs of the module.
    const core::Logger& log() const { return m_log; }

Q_SIGNALS:
    void changed();

private:
    const core::Logger m_log;
    FormsCatalog* m_catalog;
    tablet::TabletLink* m_tablets;
    FormRequests* m_requests;
};

} // namespace vexo::forms
