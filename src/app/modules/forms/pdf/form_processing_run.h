#pragma once

#include "core/fhir/vexoform_patient_fields.h"
#include "core/fhir/vexoform_result.h"
#include "modules/forms/forms_config_store.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/pdf/form_run_context.h"
#include "modules/forms/run/form_run_timings.h"
#include "platform/coro.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vexo::core {
class CoreSettingsController;
class SecretStore;
} // namespace vexo::core

namespace vexo::platform {
class Clock;
class FileWorker;
class NetworkInterfaces;
class ProcessRunner;
class UrlLauncher;
} // namespace vexo::platform

namespace vexo::forms::tablet {
class PendingTabletJob;
}

namespace vexo::forms::pdf {

// What the form run needs of the forms controller's job handling and of the system, passed by name.
// Services left empty are the system's own.
struct ProcessStandardFormOptions {
    // Completes the job's pending completion with nothing.
    std::function<void(const QString& jobId)> cancelJob;
    // True once the user cancelled the running job.
    std::function<bool()> isCancelled;
    // Complete the form on this computer: no tablet, no shared transfer folder.
    bool pcOnly = false;
    // Registers a pending completion under the job id for the tablet of that pairing at that base URL
    // (only that tablet may answer it); the job gives the completed PDF, or nothing when cancelled.
    std::function<std::shared_ptr<tablet::PendingTabletJob>(const QString& jobId, const QString& pairingId,
                                                            const QString& tabletBaseUrl)>
        registerJob;
    // The chosen tablet; nothing when pcOnly is set.
    std::optional<QString> tabletId;
    // Forgets the job id.
    std::function<void(const QString& jobId)> unregisterJob;

    // The secure store holding the tablets' pairing secrets; without one no tablet is used.
    core::SecretStore* secrets = nullptr;
    // Where config.json and the templates are: the forms config store's answer, as the form list
    // reads it (FormsConfigStore::locations()).
    FormsConfigStore::Locations configLocations;
    std::shared_ptr<const platform::NetworkInterfaces> interfaces;
    std::shared_ptr<platform::ProcessRunner> processes; // lp / lpr
    std::shared_ptr<platform::UrlLauncher> opener;      // the desktop's PDF viewer
    std::shared_ptr<platform::FileWorker> files;        // file and PDF work; a worker of the run's own
    std::shared_ptr<const platform::Clock> clock;
    run::FormRunTimings timings;
    core::Logger log = formsLog();
};

// One form for one patient: fills the template by the form's configuration, then prints it
// (print-only forms) or hands it over for completion and reads the completed form back. Nothing when
// the job was cancelled, the shared folder gave no answer in time or a required value was left empty.
// Raises the AppError of a missing template, a file that is not a PDF or an unwritable working file.
QCoro::Task<std::optional<fhir::VexoformResult>> processStandardForm(QString formKey, QString baseFolder,
                                                                     fhir::VexoformPatientFields patient,
                                                                     std::shared_ptr<FormRunContext> context,
                                                                     core::CoreSettingsController& settings,
                                                                     ProcessStandardFormOptions options);

// The seam through which the forms controller starts a run.
using ProcessStandardFormFn = std::function<QCoro::Task<std::optional<fhir::VexoformResult>>(
    QString formKey, QString baseFolder, fhir::VexoformPatientFields patient,
    std::shared_ptr<FormRunContext> context, core::CoreSettingsController& settings,
    ProcessStandardFormOptions options)>;

} // namespace vexo::forms::pdf
