#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/fhir/fhir_treatment_session.h"
#include "core/gdt/gdt_utils.h"
#include "core/request_handler.h"
#include "modules/forms/form_result_delivery.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/gdt_patient_session.h"
#include "modules/forms/run/form_run.h"
#include "modules/forms/vexoform_result.h"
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
class DialogService;
}

namespace vexo::forms::tablet {
class TabletLink;
}

namespace vexo::forms {

class FormsCatalog;

// The practice system's requests to the forms module and the form jobs that answer them: a GDT
// request (answered with a GDT file) or a FHIR treatment context (answered with a document), and the
// form run the user starts from the forms screen.
class FormRequests : public QObject, public core::RequestHandler {
    Q_OBJECT

public:
    // What form jobs need from the root; without core settings the module switch and the PostgreSQL
    // mirror are left alone and every form job fails.
    struct JobServices {
        core::CoreSettingsController* coreSettings = nullptr;
        core::PatientDbController* patientDb = nullptr; // completes the patient fields
        platform::DialogService* dialogs = nullptr;     // shows a failed job
        std::shared_ptr<const gdt::MountTable> mounts;  // the system's when empty
        // The longest a request waits for its PostgreSQL mirror before it is shown.
        std::chrono::milliseconds mirrorWait{std::chrono::seconds(15)};
        // Where the patient of a request is mirrored when pg_enabled is set; none: not mirrored.
        core::DatabaseService* patientMirror = nullptr;
    };
    // A form run in place of the module's, for tests that script what the run gives back.
    using ScriptedRun = std::function<QCoro::Task<std::optional<VexoformResult>>(run::FormRun::Job job)>;

    FormRequests(FormsCatalog& catalog, tablet::TabletLink& tablets, core::Logger log,
                 QObject* parent = nullptr);

    ~FormRequests() override;

    void setJobServices(JobServices services);
    // The form run every job takes, built once by the module; without one every form job fails.
    void setFormRun(std::shared_ptr<run::FormRun> run);
    void setFormRun(ScriptedRun run);
    // The one session with the practice system, for FHIR links.
    void setFhirSession(fhir::FhirSession* session) { m_fhir = session; }

    // Serves the request of a GDT wake-up; finished is called once when the request ends (the
    // waiting process is then told "DONE").
    void handleGdtRequest(std::function<void()> finished) override;
    // Completes when the request is taken (or refused).
    QCoro::Task<> takeGdtRequest(std::function<void()> finished);
    void handleFhirDeepLink(const QString& link) override;
    // Completes when the treatment context is open, or the link was refused or failed.
    QCoro::Task<> takeFhirDeepLink(QString link);

    // Raised while a GDT request or FHIR link is being served (and when one is refused, so that its
    // status shows); the shell then brings the forms tab forward.
    bool isRequestActive() const { return m_requestActive; }
    void setRequestActive(bool active);
    bool isProcessing() const { return m_processing; }
    bool isCancelled() const { return m_cancelled; }
    const QString& statusMessage() const { return m_statusMessage; }
    const gdt::GdtFieldMap& gdtData() const { return m_gdtData; }
    const std::optional<GdtPatientSession>& gdtSession() const { return m_gdtSession; }
    const std::optional<fhir::FhirTreatmentSession>& fhirSession() const { return m_fhirSession; }

    // Runs the form for the current request (or as a local test) and sends its result back.
    // Completes when the job has ended.
    QCoro::Task<> processForm(QString key, std::shared_ptr<run::FormRunContext> context, bool pcOnly,
                              std::optional<QString> tabletId);
    // Ends the current request without a result (a GDT request gets its closing record); a running
    // job sees the cancellation and stops.
    QCoro::Task<> closeTab();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<fhir::VexoformPatientFields> completedPatientFields(fhir::VexoformPatientFields fields);
    // Sends results and closing records back to the practice system.
    FormResultDelivery resultDelivery() const;
    // Adopts the link's base URL when only its path differs from the configured one.
    QCoro::Task<> adoptLinkBaseUrl(QString link);
    void showJobError(const std::shared_ptr<run::FormRunContext>& context, const std::exception& error);
    void finishAndNotifyClient();
    void saveCoreSettingsLater(bool showForms);

    const core::Logger m_log;
    FormsCatalog& m_catalog;
    tablet::TabletLink& m_tablets;
    JobServices m_jobs;
    std::shared_ptr<run::FormRun> m_formRun;
    ScriptedRun m_scriptedRun;
    std::shared_ptr<bool> m_jobCancelled; // what the running job's run sees of m_cancelled
    fhir::FhirSession* m_fhir = nullptr;
    bool m_requestActive = false;
    bool m_processing = false;
    bool m_cancelled = false;
    bool m_moduleSwitchedOnByGdt = false;
    QString m_statusMessage;
    gdt::GdtFieldMap m_gdtData;
    std::optional<GdtPatientSession> m_gdtSession;
    std::optional<fhir::FhirTreatmentSession> m_fhirSession;
    std::function<void()> m_waitingClient; // tells the waiting GDT process that its request ended
    bool m_fhirLinkOpening = false;        // a link's context is being opened
    quint64 m_requestGeneration =
        0; // rises when a request ends; an opening context of an older one is dropped
};

} // namespace vexo::forms
