#pragma once

#include "core/fhir/vexoform_patient_fields.h"
#include "core/fhir/vexoform_result.h"
#include "core/logger.h"
#include "modules/forms/pdf_form_config.h"
#include "modules/forms/run/form_hand_over.h"
#include "modules/forms/run/form_run_context.h"
#include "modules/forms/run/form_run_timings.h"
#include "platform/coro.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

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

namespace vexo::forms {
class FormsConfigStore;
}

namespace vexo::forms::tablet {
class TabletJobs;
}

namespace vexo::forms::run {

// One form for one patient, step by step: prepare (config.json and the template) → fill (the working
// file in the archive folder) → hand over (tablet, shared transfer folder or this computer's viewer)
// → read back (the completed form's values) → archive. A print-only form is printed after fill
// instead. Built once by the module; every job runs through it.
class FormRun {
public:
    // What one job asks for.
    struct Job {
        QString formKey;
        QString baseFolder; // its "archiv" holds the working file and the archived form
        fhir::VexoformPatientFields patient;
        std::shared_ptr<FormRunContext> context;
        // Complete the form on this computer: no tablet, no shared transfer folder.
        bool pcOnly = false;
        // The chosen tablet; nothing when pcOnly is set.
        std::optional<QString> tabletId;
        // Set once the user cancelled the job; none: the job is never cancelled.
        std::shared_ptr<const bool> cancelled;
    };

    // What prepare found and fill wrote, carried along the road.
    struct Sheet {
        nlohmann::ordered_json rawConfig = nlohmann::ordered_json::object(); // the whole config.json
        PdfFormConfig config; // with its display name defaulted
        QByteArray templateBytes;
        QDate startedOn;
        QString workingFile;
        // Unique per run, so that an answer written for this run names a file no later run replaces.
        QString archivedForm;
    };

    // secrets holds the tablets' pairing secrets; without one no tablet is used.
    FormRun(tablet::TabletJobs& tablets, core::CoreSettingsController& settings,
            const FormsConfigStore& configStore, core::SecretStore* secrets,
            std::shared_ptr<const platform::NetworkInterfaces> interfaces,
            std::shared_ptr<platform::ProcessRunner> processes, std::shared_ptr<platform::UrlLauncher> opener,
            std::shared_ptr<platform::FileWorker> files, std::shared_ptr<const platform::Clock> clock,
            FormRunTimings timings, core::Logger log);

    // The whole road. Nothing when the job was cancelled, the shared folder gave no answer in time or
    // a required value was left empty. Raises the AppError of a missing template, a file that is not a
    // PDF or an unwritable working file.
    QCoro::Task<std::optional<fhir::VexoformResult>> run(Job job);

    // Reads config.json and the form's template, creates the archive folder and names the run's files.
    QCoro::Task<Sheet> prepare(Job job);
    // Fills the template with the patient's values into the working file.
    QCoro::Task<> fill(Job job, Sheet sheet);
    // Print-only forms: archives the filled form, then prints it or opens it for printing.
    QCoro::Task<fhir::VexoformResult> print(Job job, Sheet sheet);
    // True once the completed form is in the working file.
    QCoro::Task<bool> handOver(Job job, Sheet sheet);
    // The completed form's values and record text (asking for results left empty); nothing when the
    // user gave no answer to such a question. The result names no file yet.
    QCoro::Task<std::optional<fhir::VexoformResult>> readBack(Job job, Sheet sheet);
    // Moves the working file to its archived name; gives the file that holds the form afterwards.
    QCoro::Task<QString> archive(Sheet sheet);

private:
    core::CoreSettingsController& m_settings;
    const FormsConfigStore& m_configStore;
    std::shared_ptr<platform::ProcessRunner> m_processes; // lp / lpr
    std::shared_ptr<platform::UrlLauncher> m_opener;      // the desktop's PDF viewer
    std::shared_ptr<platform::FileWorker> m_files;
    std::shared_ptr<const platform::Clock> m_clock;
    const FormRunTimings m_timings;
    const core::Logger m_log;
    FormHandOver m_handOver;
};

} // namespace vexo::forms::run
