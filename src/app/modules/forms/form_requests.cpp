#include "modules/forms/form_requests.h"

#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

#include <QCoro/QCoroSignal>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database_service.h"
#include "core/detach.h"
#include "core/fhir/fhir_transfer.h"
#include "core/fhir/t2med_launch_bridge.h"
#include "core/gdt/proc_mount_table.h"
#include "modules/forms/form_result_delivery.h"
#include "modules/forms/forms_catalog.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/gdt_patient_mirror.h"
#include "modules/forms/gdt_request_reader.h"
#include "modules/forms/tablet/tablet_link.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/dialog_service.h"
#include "platform/file_ops.h"
#include "platform/file_worker.h"
#include "platform/one_shot.h"

namespace vexo::forms {

namespace {

QString field(const gdt::GdtFieldMap& fields, const char* id) {
    return fields.value(QString::fromLatin1(id));
}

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
    return {};
}

QCoro::Task<> mirrorThenFire(QCoro::Task<> mirror, QPointer<platform::OneShot> finished) {
    co_await std::move(mirror);
    if (finished)
        finished->fire();
}

// Tells a waiting GDT process once that its request has ended.
void answerDone(std::function<void()> finished) {
    if (finished)
        finished();
}

} // namespace

FormRequests::FormRequests(FormsCatalog& catalog, tablet::TabletLink& tablets, core::Logger log,
                           QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_catalog(catalog)
    , m_tablets(tablets) {
    setJobServices({});
}

FormRequests::~FormRequests() {
    // A run still waiting stops at its next look.
    if (m_jobCancelled)
        *m_jobCancelled = true;
}

void FormRequests::setRequestActive(bool active) {
    if (m_requestActive == active)
        return;
    m_requestActive = active;
    Q_EMIT changed();
}

void FormRequests::setJobServices(JobServices services) {
    if (!services.mounts)
        services.mounts = std::make_shared<gdt::ProcMountTable>();
    m_jobs = std::move(services);
}

void FormRequests::setFormRun(std::shared_ptr<run::FormRun> run) {
    m_formRun = std::move(run);
    m_scriptedRun = nullptr;
}

void FormRequests::setFormRun(ScriptedRun run) {
    m_scriptedRun = std::move(run);
}

void FormRequests::handleGdtRequest(std::function<void()> finished) {
    core::detach(takeGdtRequest(std::move(finished)), m_log);
}

void FormRequests::saveCoreSettingsLater(bool showForms) {
    core::detach(
        m_jobs.coreSettings->update([showForms](core::CoreSettings& s) { s.show_vexoforms = showForms; }),
        m_log);
}

QCoro::Task<> FormRequests::takeGdtRequest(std::function<void()> finished) {
    QPointer<FormRequests> self(this);

    // GDT and FHIR never run side by side: the wake-up is answered at once, the context stays.
    if (m_fhirSession || m_fhirLinkOpening) {
        m_statusMessage = QStringLiteral("Ein FHIR-Behandlungskontext ist bereits aktiv. GDT und FHIR "
                                         "werden nicht gleichzeitig gestartet.");
        m_requestActive = true;
        Q_EMIT changed();
        answerDone(std::move(finished));
        co_return;
    }
    // A new wake-up replaces the one still waiting, which is let go.
    answerDone(std::exchange(m_waitingClient, std::move(finished)));

    if (m_jobs.coreSettings && !m_jobs.coreSettings->values().show_vexoforms) {
        saveCoreSettingsLater(true);
        m_moduleSwitchedOnByGdt = true;
    }

    GdtRequestReader reader(m_catalog.fileWorker(), m_log);
    QCoro::Task<GdtRequestReader::Request> reading = reader.readNewest(m_catalog.gdtRequestDir());
    const GdtRequestReader::Request request = co_await std::move(reading);
    if (!self)
        co_return;

    m_statusMessage.clear();
    if (request.file.isEmpty()) {
        m_statusMessage = QStringLiteral("Keine Patientendaten übergeben (Lokaler Modus).");
        m_gdtData.clear();
    } else {
        const QString& requestFile = request.file;
        const gdt::GdtFieldMap& fields = request.fields;
        const QString& failure = request.failure;
        if (!failure.isEmpty()) {
            // Shown until the user closes the screen; the waiting process then gets its "DONE".
            m_log.error(QStringLiteral("GDT-Anfrage nicht lesbar (") + requestFile + QStringLiteral("): ") +
                        failure);
            m_statusMessage = QStringLiteral("Die GDT-Anfrage konnte nicht gelesen werden: ") + failure;
            m_gdtData.clear();
            m_gdtSession.reset();
            m_requestActive = true;
            Q_EMIT changed();
            co_return;
        }
        m_gdtData = fields;
        m_log.note(QStringLiteral("GDT Import empfangen: ") + requestFile + QStringLiteral(" (Pat-ID: ") +
                   field(fields, "3000") + QStringLiteral(")"));
        if (fields.contains(QStringLiteral("3000"))) {
            if (m_jobs.coreSettings && m_jobs.coreSettings->values().pg_enabled && m_jobs.patientMirror) {
                // The mirror is waited for, but never longer than its connection time-out: a hanging
                // server must not keep the patient off the screen. It finishes in the background then.
                auto* finished = new platform::OneShot(this);
                core::detach(mirrorThenFire(
                                 mirrorGdtPatient(*m_jobs.coreSettings, *m_jobs.patientMirror, fields, m_log),
                                 finished),
                             m_log);
                QTimer::singleShot(m_jobs.mirrorWait, finished, &platform::OneShot::fire);
                co_await qCoro(finished, &platform::OneShot::fired);
                if (!self)
                    co_return;
                finished->deleteLater();
            }
        } else {
            m_statusMessage = QStringLiteral(
                "Warnung: Die GDT-Datei enthält keine Patientennummer. Es wird 'Unbekannt' verwendet.");
        }
    }
    m_gdtSession = GdtPatientSession(m_gdtData);
    m_requestActive = true;
    Q_EMIT changed();
}

void FormRequests::handleFhirDeepLink(const QString& link) {
    core::detach(takeFhirDeepLink(link), m_log);
}

QCoro::Task<> FormRequests::takeFhirDeepLink(QString link) {
    QPointer<FormRequests> self(this);
    // The link carries a token: neither it nor anything quoting it is ever logged.
    if (m_jobs.coreSettings && !m_jobs.coreSettings->values().fhir_enabled) {
        m_statusMessage = QStringLiteral("Die T2med-FHIR-Integration ist in den Einstellungen deaktiviert.");
        m_requestActive = true;
        Q_EMIT changed();
        co_return;
    }
    if (m_gdtSession || m_fhirSession || m_fhirLinkOpening) {
        m_statusMessage = QStringLiteral("Ein anderer Behandlungskontext ist bereits aktiv. Bitte den "
                                         "aktuellen Vorgang zuerst schließen.");
        m_requestActive = true;
        Q_EMIT changed();
        co_return;
    }
    // The context can only be run and closed on the forms screen: show the module for it.
    if (m_jobs.coreSettings && !m_jobs.coreSettings->values().show_vexoforms) {
        saveCoreSettingsLater(true);
        m_moduleSwitchedOnByGdt = true;
    }
    m_statusMessage = QStringLiteral("FHIR-Behandlungskontext wird geladen...");
    m_requestActive = true;
    m_fhirLinkOpening = true;
    const quint64 generation = ++m_requestGeneration;
    Q_EMIT changed();

    try {
        if (!m_jobs.coreSettings || !m_fhir)
            throw platform::StateError(QStringLiteral("Die Verbindung zu T2med ist nicht eingerichtet."));
        QCoro::Task<> adopting = adoptLinkBaseUrl(link);
        co_await std::move(adopting);
        if (!self)
            co_return;
        fhir::T2medFhirTransfer transfer(*m_fhir);
        QCoro::Task<fhir::FhirTreatmentSession> connecting = transfer.connect(link);
        fhir::FhirTreatmentSession session = co_await std::move(connecting);
        if (!self)
            co_return;
        m_fhirLinkOpening = false;
        if (generation != m_requestGeneration)
            co_return; // the screen was closed meanwhile
        m_fhirSession = session;
        m_statusMessage = QStringLiteral("FHIR-Behandlungskontext verbunden.");
        const QString number =
            session.patient.patientNumber.isEmpty() ? session.patient.id : session.patient.patientNumber;
        m_log.note(QStringLiteral("FHIR-Behandlungskontext verbunden für Patient ") + number +
                   QStringLiteral("."));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_fhirLinkOpening = false;
        if (generation != m_requestGeneration)
            co_return;
        const QString text = platform::errorText(e);
        m_statusMessage = QStringLiteral("FHIR-Aufruf konnte nicht verarbeitet werden: ") + text;
        m_log.error(QStringLiteral("FHIR-Aufruf fehlgeschlagen: ") + text);
        m_fhirSession.reset();
    }
    Q_EMIT changed();
}

QCoro::Task<> FormRequests::adoptLinkBaseUrl(QString link) {
    const core::Logger log = m_log;
    const qsizetype q = link.indexOf(QLatin1Char('?'));
    const QUrlQuery query(q < 0 ? QString() : link.trimmed().mid(q + 1));
    const QString url = query.queryItemValue(QStringLiteral("fhirBasisUrl"), QUrl::FullyDecoded).trimmed();
    const QString configured = m_jobs.coreSettings->values().fhir_base_url;
    if (url.isEmpty() || url == configured)
        co_return;
    // Only a new path on the configured server is taken over: a link must never point the stored
    // credentials at another host.
    if (fhir::checkLaunchLinkBaseUrl(link, configured))
        co_return;
    QCoro::Task<> saving =
        m_jobs.coreSettings->update([url](core::CoreSettings& s) { s.fhir_base_url = url; });
    co_await std::move(saving);
    log.note(QStringLiteral("FHIR Basis-URL automatisch aus Deep-Link aktualisiert auf: ") + url);
}

QCoro::Task<fhir::VexoformPatientFields>
FormRequests::completedPatientFields(fhir::VexoformPatientFields fields) {
    if (fields.id.isEmpty() || fields.id == QLatin1String("-") || !m_jobs.patientDb)
        co_return fields;
    // Right after the start the table may still be loading.
    QPointer<core::PatientDbController> patientDb(m_jobs.patientDb);
    QCoro::Task<> loading = patientDb->whenLoaded();
    co_await std::move(loading);
    if (!patientDb)
        co_return fields;
    const core::Patient* found = patientDb->findById(fields.id);
    if (!found)
        co_return fields;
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

QCoro::Task<> FormRequests::processForm(QString key, std::shared_ptr<run::FormRunContext> context,
                                        bool pcOnly, std::optional<QString> tabletId) {
    QPointer<FormRequests> self(this);
    m_tablets.ensureCallbackServerRunning();
    if (!context || !context->isOpen())
        co_return;
    // The job answers the request it started with, whatever arrives meanwhile.
    const std::optional<GdtPatientSession> gdt = m_gdtSession;
    const std::optional<fhir::FhirTreatmentSession> treatment = m_fhirSession;
    m_processing = true;
    m_cancelled = false;
    m_jobCancelled = std::make_shared<bool>(false);
    Q_EMIT changed();

    try {
        fhir::VexoformPatientFields fields = treatment ? treatment->patient.formFields()
                                             : gdt     ? gdt->formFields()
                                                       : fhir::VexoformPatientFields{};
        QCoro::Task<fhir::VexoformPatientFields> completing = completedPatientFields(fields);
        fields = co_await std::move(completing);
        if (!self)
            co_return;
        if (!m_jobs.coreSettings)
            throw platform::StateError(QStringLiteral("Die Einstellungen sind nicht geladen."));
        if (!m_formRun && !m_scriptedRun)
            throw platform::StateError(QStringLiteral("Die Formularverarbeitung ist nicht eingerichtet."));
        run::FormRun::Job job;
        job.formKey = key;
        job.baseFolder = m_catalog.baseDir();
        job.patient = fields;
        job.context = context;
        job.pcOnly = pcOnly;
        job.tabletId = pcOnly ? std::nullopt : tabletId;
        job.cancelled = m_jobCancelled;
        // The run lives as long as this job, whatever happens to the module meanwhile.
        const std::shared_ptr<run::FormRun> formRun = m_formRun;
        QCoro::Task<std::optional<VexoformResult>> running =
            m_scriptedRun ? m_scriptedRun(std::move(job)) : formRun->run(std::move(job));
        const std::optional<VexoformResult> result = co_await std::move(running);
        if (!self)
            co_return;
        if (!m_cancelled && result) {
            const FormResultDelivery delivery = resultDelivery();
            QCoro::Task<> delivering = delivery.deliver(key, *result, gdt, treatment);
            co_await std::move(delivering);
            if (!self)
                co_return;
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        showJobError(context, e);
    }
    if (m_cancelled)
        co_return; // closeTab has ended the job already
    m_processing = false;
    m_requestActive = false;
    finishAndNotifyClient();
    m_statusMessage.clear();
    Q_EMIT changed();
}

FormResultDelivery FormRequests::resultDelivery() const {
    return FormResultDelivery(m_catalog.gdtAnswerDir(), m_catalog.fileWorker(), m_tablets.services().clock,
                              m_jobs.mounts, m_fhir, m_log);
}

void FormRequests::showJobError(const std::shared_ptr<run::FormRunContext>& context,
                                const std::exception& error) {
    const QString text = platform::errorText(error);
    m_log.error(QStringLiteral("Fehler bei der Verarbeitung: ") + text);
    if (!m_jobs.dialogs || !context || !context->isOpen())
        return;
    platform::MessageRequest request;
    request.kind = platform::MessageRequest::Kind::Error;
    request.title = QStringLiteral("Fehler bei der Verarbeitung");
    request.text =
        QStringLiteral("Ein Fehler ist aufgetreten:\n") + text + QStringLiteral("\n\n") + errorKind(error);
    core::detach(m_jobs.dialogs->message(context->dialogParent(), request), m_log);
}

QCoro::Task<> FormRequests::closeTab() {
    const core::Logger log = m_log;
    QPointer<FormRequests> self(this);
    m_cancelled = true;
    if (m_jobCancelled)
        *m_jobCancelled = true;
    m_processing = false;
    m_requestActive = false;
    ++m_requestGeneration; // a context still opening is dropped when it arrives
    m_fhirLinkOpening = false;
    if (m_fhirSession)
        log.note(
            QStringLiteral("FHIR-Behandlungskontext beendet; es wurde kein FHIR-Datensatz geschrieben."));
    if (m_gdtSession) {
        const FormResultDelivery delivery = resultDelivery();
        QCoro::Task<> cancelling = delivery.cancel(*m_gdtSession);
        co_await std::move(cancelling);
        if (!self)
            co_return;
    }
    finishAndNotifyClient();
    m_statusMessage.clear();
    Q_EMIT changed();
}

void FormRequests::finishAndNotifyClient() {
    if (m_moduleSwitchedOnByGdt && m_jobs.coreSettings) {
        saveCoreSettingsLater(false);
        m_moduleSwitchedOnByGdt = false;
    }
    answerDone(std::exchange(m_waitingClient, nullptr));
    m_gdtSession.reset();
    m_fhirSession.reset();
    m_gdtData.clear();
}

} // namespace vexo::forms
