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
#include "modules/forms/fhir_link_opener.h"
#include "modules/forms/form_jobs.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/gdt_patient_session.h"
#include "modules/forms/run/form_run_context.h"
#include "platform/coro.h"

namespace vexo::core {
class CoreSettingsController;
class DatabaseService;
} // namespace vexo::core

namespace vexo::forms {

class FormsCatalog;

// The practice system's requests to the forms module and their state, from arrival to end: a GDT
// request (answered with a GDT file) or a FHIR treatment context (answered with a document), and the
// form job the user starts from the forms screen for it. Opening a link's context and the job's own
// steps are done by the parts handed in.
class FormRequests : public QObject, public core::RequestHandler {
    Q_OBJECT

public:
    // settings: none, and the module switch and the PostgreSQL mirror are left alone. patientMirror:
    // where the patient of a request is mirrored when pg_enabled is set; none: not mirrored.
    // mirrorWait: the longest a request waits for its mirror before it is shown.
    FormRequests(FormsCatalog& catalog, core::CoreSettingsController* settings,
                 core::DatabaseService* patientMirror, std::chrono::milliseconds mirrorWait,
                 std::unique_ptr<FhirLinkOpener> links, std::unique_ptr<FormJobs> jobs, core::Logger log,
                 QObject* parent = nullptr);

    ~FormRequests() override;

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
    void finishAndNotifyClient();
    void saveCoreSettingsLater(bool showForms);

    const core::Logger m_log;
    FormsCatalog& m_catalog;
    core::CoreSettingsController* const m_settings;
    core::DatabaseService* const m_patientMirror;
    const std::chrono::milliseconds m_mirrorWait;
    const std::unique_ptr<FhirLinkOpener> m_links;
    const std::unique_ptr<FormJobs> m_jobs;
    std::shared_ptr<bool> m_jobCancelled; // what the running job's run sees of m_cancelled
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
