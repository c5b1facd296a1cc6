/*
 * Starts form runs for a patient, hands over their results and reports errors. run collects the
 * patient's fields, fills gaps from the local patient table and passes a job to the injected run
 * function; deliver and sendClosingRecord each build a fresh delivery object and await it. The
 * waits can outlast this object, so run checks after its first wait whether it still exists and
 * afterwards uses only what it holds itself. Failures in run are thrown to the caller, and
 * showError turns an exception into a log line and a message.
 */
#include "modules/forms/form_jobs.h"

#include <QPointer>

#include "core/database/patient_db_controller.h"
#include "core/detach.h"
#include "modules/forms/forms_catalog.h"
#include "modules/forms/tablet/tablet_link.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"

namespace vexo::forms {

namespace {

// Names the category for the error message. Exceptions that are not an AppError count as
// unexpected.
QString errorKind(const std::exception& error) {
    const auto* app = dynamic_cast<const platform::AppError*>(&error);
    if (!app)
        return QStringLiteral("Art: unerwarteter Fehler");
    switch (app->kind()) {
    case platform::AppError::Kind::Configuration:
        return QStringLiteral("Art: Konfiguration");
    case platform::AppError::Kind::Http:
        return QStringLiteral("Art: Verbindung");
    case platform::AppError::Kind::State:
        return QStringLiteral("Art: Zustand");
    case platform::AppError::Kind::Storage:
        return QStringLiteral("Art: Speicher");
    }
    // Reached only by a kind that the switch does not list; the message then ends without a
    // category.
    return {};
}

} // namespace

// The returned function shares ownership of the form run, so each copy of it keeps the run alive.
// run relies on this when it holds a copy in its own frame.
FormJobs::Run FormJobs::through(std::shared_ptr<run::FormRun> formRun) {
    return [formRun = std::move(formRun)](run::FormRun::Job job) {
        return formRun->run(std::move(job));
    };
}

FormJobs::FormJobs(FormsCatalog& catalog, tablet::TabletLink& tablets, Run run,
                   core::CoreSettingsController* settings, core::PatientDbController* patientDb,
                   platform::DialogService* dialogs, std::shared_ptr<const gdt::MountTable> mounts,
                   fhir::FhirSession* fhir, std::shared_ptr<const platform::Clock> clock, core::Logger log,
                   QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_catalog(catalog)
    , m_tablets(tablets)
    , m_run(std::move(run))
    , m_settings(settings)
    , m_patientDb(patientDb)
    , m_dialogs(dialogs)
    , m_mounts(std::move(mounts))
    , m_fhir(fhir)
    , m_clock(std::move(clock)) {}

bool FormJobs::canStart(const std::shared_ptr<run::FormRunContext>& context) {
    // Called before the context is checked, so the callback server is requested even when the
    // answer is false.
    m_tablets.ensureCallbackServerRunning();
    return context && context->isOpen();
}

QCoro::Task<std::optional<VexoformResult>>
FormJobs::run(QString key, std::shared_ptr<run::FormRunContext> context, bool pcOnly,
              std::optional<QString> tabletId, std::optional<GdtPatientSession> gdt,
              std::optional<fhir::FhirTreatmentSession> treatment, std::shared_ptr<const bool> cancelled) {
    QPointer<FormJobs> self(this);
    // A treatment context goes before a GDT session when both are given; with neither, the job
    // starts with empty patient fields.
    fhir::VexoformPatientFields fields = treatment ? treatment->patient.formFields()
                                         : gdt     ? gdt->formFields()
                                                   : fhir::VexoformPatientFields{};
    QCoro::Task<fhir::VexoformPatientFields> completing = completedPatientFields(fields);
    fields = co_await std::move(completing);
    // The wait for the patient table may have outlived this object, and the lines below read its
    // members.
    if (!self)
        co_return std::nullopt;
    if (!m_settings)
        throw platform::StateError(QStringLiteral("Die Einstellungen sind nicht geladen."));
    if (!m_run)
        throw platform::StateError(QStringLiteral("Die Formularverarbeitung ist nicht eingerichtet."));
    run::FormRun::Job job;
    job.formKey = key;
    job.baseFolder = m_catalog.baseDir();
    job.patient = fields;
    job.context = context;
    job.pcOnly = pcOnly;
    // A tablet passed along with pcOnly is dropped, so the job never carries both.
    job.tabletId = pcOnly ? std::nullopt : tabletId;
    // Shared with the caller, who can still change the flag while the job runs.
    job.cancelled = std::move(cancelled);
    // The run lives as long as this job, whatever happens to the module meanwhile.
    const Run formRun = m_run;
    QCoro::Task<std::optional<VexoformResult>> running = formRun(std::move(job));
    co_return co_await std::move(running);
}

QCoro::Task<fhir::VexoformPatientFields>
FormJobs::completedPatientFields(fhir::VexoformPatientFields fields) {
    // Without a usable ID there is nothing to look up; "-" is treated like an empty one. The
    // fields then come back unchanged.
    if (fields.id.isEmpty() || fields.id == QLatin1String("-") || !m_patientDb)
        co_return fields;
    // Right after the start the table may still be loading.
    QPointer<core::PatientDbController> patientDb(m_patientDb);
    QCoro::Task<> loading = patientDb->whenLoaded();
    co_await std::move(loading);
    // The controller can be deleted while its table loads; the guarded pointer is null in that
    // case and the fields stay as they were.
    if (!patientDb)
        co_return fields;
    // The pointer is used without another wait in between, so the table has no chance to change
    // under it on this thread.
    const core::Patient* found = patientDb->findById(fields.id);
    if (!found)
        co_return fields;
    // Only gaps are filled: values from the treatment or GDT session win over the local table. A
    // session with a name but no phone keeps its name and takes the table's phone.
    auto fill = [](QString& target, const QString& value) {
        if (target.isEmpty())
            target = value;
    };
    fill(fields.lastName, found->lastName);
    fill(fields.firstName, found->firstName);
    fill(fields.dob, found->dob);
    fill(fields.phone, found->phone);
    fill(fields.email, found->email);
    co_return fields;
}

QCoro::Task<> FormJobs::deliver(QString key, VexoformResult result, std::optional<GdtPatientSession> gdt,
                                std::optional<fhir::FhirTreatmentSession> treatment) const {
    // A local of the coroutine, so the delivery object lives until the awaited task has finished.
    // After the wait no member of this object is used.
    const FormResultDelivery delivery = resultDelivery();
    QCoro::Task<> delivering =
        delivery.deliver(std::move(key), std::move(result), std::move(gdt), std::move(treatment));
    co_await std::move(delivering);
}

QCoro::Task<> FormJobs::sendClosingRecord(GdtPatientSession session) const {
    // Held in the frame for the same reason as in deliver; cancel takes over the session by move.
    const FormResultDelivery delivery = resultDelivery();
    QCoro::Task<> cancelling = delivery.cancel(std::move(session));
    co_await std::move(cancelling);
}

// Built anew for each delivery, so the answer folder is the one the catalog names at that moment.
FormResultDelivery FormJobs::resultDelivery() const {
    return FormResultDelivery(m_catalog.gdtAnswerDir(), m_catalog.fileWorker(), m_clock, m_mounts, m_fhir,
                              m_log);
}

void FormJobs::showError(const std::shared_ptr<run::FormRunContext>& context,
                         const std::exception& error) const {
    const QString text = platform::errorText(error);
    // Logged before the dialog is considered, so the error is recorded even if no message can be
    // shown.
    m_log.error(QStringLiteral("Fehler bei der Verarbeitung: ") + text);
    // The message needs a parent from an open context; once the form's context is closed, the log
    // entry is all that remains.
    if (!m_dialogs || !context || !context->isOpen())
        return;
    platform::MessageRequest request;
    request.kind = platform::MessageRequest::Kind::Error;
    request.title = QStringLiteral("Fehler bei der Verarbeitung");
    request.text =
        QStringLiteral("Ein Fehler ist aufgetreten:\n") + text + QStringLiteral("\n\n") + errorKind(error);
    // Not awaited: showError returns at once while the message may still be open.
    core::detach(m_dialogs->message(context->dialogParent(), request), m_log);
}

} // namespace vexo::forms
