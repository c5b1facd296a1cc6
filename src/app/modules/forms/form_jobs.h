#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/fhir/fhir_treatment_session.h"
#include "core/logger.h"
#include "modules/forms/form_result_delivery.h"
#include "modules/forms/gdt_patient_session.h"
#include "modules/forms/run/form_run.h"
#include "modules/forms/vexoform_result.h"
#include "platform/coro.h"

namespace vexo::core {
class CoreSettingsController;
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
} // namespace vexo::platform

namespace vexo::forms::tablet {
class TabletLink;
}

namespace vexo::forms {

class FormsCatalog;

// The form job the user starts from the forms screen, step by step: start (the tablets' callback
// server woken, the screen still there), run (the patient's fields completed from the local patients,
// then the one form run), delivery of the result to whom asked for it, and the error dialog of a
// failed job. Which request a job answers and when it ends is the requests' business.
class FormJobs : public QObject {
    Q_OBJECT

public:
    // The road of one job: the module's goes through run::FormRun, a test's gives back what it scripts.
    using Run = std::function<QCoro::Task<std::optional<VexoformResult>>(run::FormRun::Job job)>;
    // Builds the one run from the module's parts.
    using RunMaker =
        std::function<Run(FormsCatalog& catalog, tablet::TabletLink& tablets, const core::Logger& log)>;

    // Every job through formRun, which lives as long as the jobs that use it.
    static Run through(std::shared_ptr<run::FormRun> formRun);

    // run: none, and every job fails. settings: none, and every job fails (the run needs them).
    // patientDb completes the patient fields; dialogs shows a failed job; mounts, fhir and clock
    // serve the delivery (fhir: none, FHIR contexts are not answered).
    FormJobs(FormsCatalog& catalog, tablet::TabletLink& tablets, Run run,
             core::CoreSettingsController* settings, core::PatientDbController* patientDb,
             platform::DialogService* dialogs, std::shared_ptr<const gdt::MountTable> mounts,
             fhir::FhirSession* fhir, std::shared_ptr<const platform::Clock> clock, core::Logger log,
             QObject* parent = nullptr);

    // Wakes the tablets' callback server; false when the screen of the context is gone and no job
    // starts.
    bool canStart(const std::shared_ptr<run::FormRunContext>& context);
    // The form run for the request's patient; nothing when it gave no result (or these jobs are
    // gone). Raises the run's error.
    QCoro::Task<std::optional<VexoformResult>> run(QString key, std::shared_ptr<run::FormRunContext> context,
                                                   bool pcOnly, std::optional<QString> tabletId,
                                                   std::optional<GdtPatientSession> gdt,
                                                   std::optional<fhir::FhirTreatmentSession> treatment,
                                                   std::shared_ptr<const bool> cancelled);
    // Sends the result back: a FHIR document, a GDT answer file, or only a log line without request.
    QCoro::Task<> deliver(QString key, VexoformResult result, std::optional<GdtPatientSession> gdt,
                          std::optional<fhir::FhirTreatmentSession> treatment) const;
    // The closing record of a GDT request that ends without a result; a failure is logged.
    QCoro::Task<> sendClosingRecord(GdtPatientSession session) const;
    // Logs a failed job and, while its screen is still there, shows the error dialog (not awaited).
    void showError(const std::shared_ptr<run::FormRunContext>& context, const std::exception& error) const;

private:
    QCoro::Task<fhir::VexoformPatientFields> completedPatientFields(fhir::VexoformPatientFields fields);
    FormResultDelivery resultDelivery() const;

    const core::Logger m_log;
    FormsCatalog& m_catalog;
    tablet::TabletLink& m_tablets;
    const Run m_run;
    core::CoreSettingsController* const m_settings;
    core::PatientDbController* const m_patientDb;
    platform::DialogService* const m_dialogs;
    const std::shared_ptr<const gdt::MountTable> m_mounts;
    fhir::FhirSession* const m_fhir;
    const std::shared_ptr<const platform::Clock> m_clock;
};

} // namespace vexo::forms
