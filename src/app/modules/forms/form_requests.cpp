/*
 * Keeps the state of one practice-system request at a time and moves it from arrival, through the
 * form job, to its end. A GDT wake-up or a FHIR link fills the session, the status text and the
 * active flag and then emits changed(). processForm hands copies of the sessions to FormJobs, and
 * either it or closeTab ends the request through finishAndNotifyClient. The member coroutines hold
 * a QPointer to the object and check it after a suspension before they touch members. A generation
 * counter marks links that are out of date, and a shared flag marks a closed job.
 */
#include "modules/forms/form_requests.h"

#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include "core/core_settings_controller.h"
#include "core/database_service.h"
#include "core/detach.h"
#include "modules/forms/forms_catalog.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/gdt_patient_mirror.h"
#include "modules/forms/gdt_request_reader.h"
#include "platform/app_error.h"
#include "platform/one_shot.h"

namespace vexo::forms {

namespace {

QString field(const gdt::GdtFieldMap& fields, const char* id) {
    return fields.value(QString::fromLatin1(id));
}

// After a time-out the request has gone on and deleted the signal object, so the mirror may end
// later than finished lives; the QPointer covers that. A mirror that throws never reaches fire(),
// and the timer in takeGdtRequest wakes the waiter instead.
QCoro::Task<> mirrorThenFire(QCoro::Task<> mirror, QPointer<platform::OneShot> finished) {
    co_await std::move(mirror);
    if (finished)
        finished->fire();
}

// Tells a waiting GDT process once that its request has ended.
void answerDone(std::function<void()> finished) {
    // Calling an empty std::function throws, and m_waitingClient is empty whenever no GDT process
    // is waiting.
    if (finished)
        finished();
}

} // namespace

FormRequests::FormRequests(FormsCatalog& catalog, core::CoreSettingsController* settings,
                           core::DatabaseService* patientMirror, std::chrono::milliseconds mirrorWait,
                           std::unique_ptr<FhirLinkOpener> links, std::unique_ptr<FormJobs> jobs,
                           core::Logger log, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_catalog(catalog)
    , m_settings(settings)
    , m_patientMirror(patientMirror)
    , m_mirrorWait(mirrorWait)
    , m_links(std::move(links))
    , m_jobs(std::move(jobs)) {}

// The flag is shared with the job, so the run can still read it after this object is gone.
FormRequests::~FormRequests() {
    // A run still waiting stops at its next look.
    if (m_jobCancelled)
        *m_jobCancelled = true;
}

// An unchanged value emits nothing, so a listener that writes the same value back causes no loop.
void FormRequests::setRequestActive(bool active) {
    if (m_requestActive == active)
        return;
    m_requestActive = active;
    Q_EMIT changed();
}

void FormRequests::handleGdtRequest(std::function<void()> finished) {
    core::detach(takeGdtRequest(std::move(finished)), m_log);
}

// Needs m_settings, which the callers check first. The update is not awaited, so the lambda holds
// its own copy of showForms and the caller must not count on the value being stored yet.
void FormRequests::saveCoreSettingsLater(bool showForms) {
    core::detach(m_settings->update([showForms](core::CoreSettings& s) { s.show_vexoforms = showForms; }),
                 m_log);
}

// Takes the callback by value because the coroutine outlives the call that started it. A refused
// request answers it at once; a taken one parks it in m_waitingClient until finishAndNotifyClient
// or a newer wake-up calls it.
QCoro::Task<> FormRequests::takeGdtRequest(std::function<void()> finished) {
    QPointer<FormRequests> self(this);

    // GDT and FHIR never run side by side: the wake-up is answered at once, the context stays.
    if (m_fhirSession || m_fhirLinkOpening) {
        m_statusMessage = QStringLiteral("Ein FHIR-Behandlungskontext ist bereits aktiv. GDT und FHIR "
                                         "werden nicht gleichzeitig gestartet.");
        m_requestActive = true;
        Q_EMIT changed();
        // The refused callback is never stored, so m_waitingClient and the open FHIR context stay
        // as they were.
        answerDone(std::move(finished));
        co_return;
    }
    // A new wake-up replaces the one still waiting, which is let go.
    answerDone(std::exchange(m_waitingClient, std::move(finished)));

    // The flag is set only when the module was hidden on arrival, so that finishAndNotifyClient
    // hides it again; a module the user had switched on stays on.
    if (m_settings && !m_settings->values().show_vexoforms) {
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
        // These references point into request, which lives in the coroutine frame, so they stay
        // valid over the wait for the mirror below.
        const QString& requestFile = request.file;
        const gdt::GdtFieldMap& fields = request.fields;
        const QString& failure = request.failure;
        if (!failure.isEmpty()) {
            // Shown until the user closes the screen; the waiting process then gets its "DONE".
            m_log.error(QStringLiteral("GDT-Anfrage nicht lesbar (") + requestFile + QStringLiteral("): ") +
                        failure);
            m_statusMessage = QStringLiteral("Die GDT-Anfrage konnte nicht gelesen werden: ") + failure;
            m_gdtData.clear();
            // Without a session closeTab writes no closing record for the unreadable request, yet
            // it still calls the waiting client.
            m_gdtSession.reset();
            m_requestActive = true;
            Q_EMIT changed();
            co_return;
        }
        m_gdtData = fields;
        m_log.note(QStringLiteral("GDT Import empfangen: ") + requestFile + QStringLiteral(" (Pat-ID: ") +
                   field(fields, "3000") + QStringLiteral(")"));
        if (fields.contains(QStringLiteral("3000"))) {
            // The mirror needs all three: settings, pg_enabled and a database to write to.
            // Otherwise the request is shown without any wait.
            if (m_settings && m_settings->values().pg_enabled && m_patientMirror) {
                // The mirror is waited for, but never longer than its connection time-out: a hanging
                // server must not keep the patient off the screen. It finishes in the background then.
                auto* finished = new platform::OneShot(this);
                core::detach(
                    mirrorThenFire(mirrorGdtPatient(*m_settings, *m_patientMirror, fields, m_log), finished),
                    m_log);
                // Mirror and timer fire the same object, and whichever comes first lets the
                // request go on. The timer is bound to that object, so it lapses once the object
                // is deleted.
                QTimer::singleShot(m_mirrorWait, finished, &platform::OneShot::fire);
                co_await qCoro(finished, &platform::OneShot::fired);
                if (!self)
                    co_return;
                // The coroutine may have been resumed from inside this object's own signal, so the
                // object is left to the event loop instead of being deleted here.
                finished->deleteLater();
            }
        } else {
            m_statusMessage = QStringLiteral(
                "Warnung: Die GDT-Datei enthält keine Patientennummer. Es wird 'Unbekannt' verwendet.");
        }
    }
    // Set in local mode too, with empty fields; a FHIR link that arrives is therefore refused
    // until this request has ended.
    m_gdtSession = GdtPatientSession(m_gdtData);
    m_requestActive = true;
    Q_EMIT changed();
}

void FormRequests::handleFhirDeepLink(const QString& link) {
    core::detach(takeFhirDeepLink(link), m_log);
}

// Takes the link by value, since the caller's reference may be gone once the coroutine suspends.
// Both refusals come before any session is touched, so a context already open survives them and
// only the status text changes.
QCoro::Task<> FormRequests::takeFhirDeepLink(QString link) {
    QPointer<FormRequests> self(this);
    // The link carries a token: neither it nor anything quoting it is ever logged.
    if (m_settings && !m_settings->values().fhir_enabled) {
        m_statusMessage = QStringLiteral("Die T2med-FHIR-Integration ist in den Einstellungen deaktiviert.");
        m_requestActive = true;
        Q_EMIT changed();
        co_return;
    }
    // A link that is still opening counts as a context as well, so a second link cannot start
    // beside it.
    if (m_gdtSession || m_fhirSession || m_fhirLinkOpening) {
        m_statusMessage = QStringLiteral("Ein anderer Behandlungskontext ist bereits aktiv. Bitte den "
                                         "aktuellen Vorgang zuerst schließen.");
        m_requestActive = true;
        Q_EMIT changed();
        co_return;
    }
    // The context can only be run and closed on the forms screen: show the module for it.
    if (m_settings && !m_settings->values().show_vexoforms) {
        // Despite its name the flag below serves FHIR links too: finishAndNotifyClient hides the
        // module again after either kind of request.
        saveCoreSettingsLater(true);
        m_moduleSwitchedOnByGdt = true;
    }
    m_statusMessage = QStringLiteral("FHIR-Behandlungskontext wird geladen...");
    m_requestActive = true;
    m_fhirLinkOpening = true;
    // closeTab raises the counter as well. The first link gets generation 1; if the screen is
    // closed while it opens, the counter stands at 2, and the context that arrives with 1 is
    // dropped.
    const quint64 generation = ++m_requestGeneration;
    // Emitted before the wait so that the screen can show the loading text while the link opens.
    Q_EMIT changed();

    try {
        QCoro::Task<std::optional<fhir::FhirTreatmentSession>> opening = m_links->open(link);
        const std::optional<fhir::FhirTreatmentSession> opened = co_await std::move(opening);
        if (!self || !opened)
            co_return;
        const fhir::FhirTreatmentSession& session = *opened;
        m_fhirLinkOpening = false;
        if (generation != m_requestGeneration)
            co_return; // the screen was closed meanwhile
        m_fhirSession = session;
        m_statusMessage = QStringLiteral("FHIR-Behandlungskontext verbunden.");
        // The log names the patient by number, or by id when the number is empty.
        const QString number =
            session.patient.patientNumber.isEmpty() ? session.patient.id : session.patient.patientNumber;
        m_log.note(QStringLiteral("FHIR-Behandlungskontext verbunden für Patient ") + number +
                   QStringLiteral("."));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_fhirLinkOpening = false;
        // The failure of a link whose screen was closed is dropped, so it cannot overwrite the
        // status of what came after.
        if (generation != m_requestGeneration)
            co_return;
        const QString text = platform::errorText(e);
        m_statusMessage = QStringLiteral("FHIR-Aufruf konnte nicht verarbeitet werden: ") + text;
        m_log.error(QStringLiteral("FHIR-Aufruf fehlgeschlagen: ") + text);
        m_fhirSession.reset();
    }
    Q_EMIT changed();
}

// Runs one job from start to end: it copies the sessions, waits for the run, delivers a result if
// there is one and then ends the request. The outcome is read from the job's own flag, because
// m_cancelled and m_jobCancelled may belong to a later job by then.
QCoro::Task<> FormRequests::processForm(QString key, std::shared_ptr<run::FormRunContext> context,
                                        bool pcOnly, std::optional<QString> tabletId) {
    QPointer<FormRequests> self(this);
    // Asked before any state changes, so a refused start leaves the request open as it was.
    if (!m_jobs->canStart(context))
        co_return;
    // The job answers the request it started with, whatever arrives meanwhile.
    const std::optional<GdtPatientSession> gdt = m_gdtSession;
    const std::optional<fhir::FhirTreatmentSession> treatment = m_fhirSession;
    m_processing = true;
    m_cancelled = false;
    // This job's own mark: a later job clears m_cancelled, and a job closed before it must still end
    // as closed, without touching the later job's request.
    const auto cancelled = std::make_shared<bool>(false);
    m_jobCancelled = cancelled;
    Q_EMIT changed();

    try {
        QCoro::Task<std::optional<VexoformResult>> running =
            m_jobs->run(key, context, pcOnly, tabletId, gdt, treatment, cancelled);
        const std::optional<VexoformResult> result = co_await std::move(running);
        if (!self)
            co_return;
        // A result that arrives after the screen was closed is not delivered, because closeTab has
        // ended that request.
        if (!*cancelled && result) {
            QCoro::Task<> delivering = m_jobs->deliver(key, *result, gdt, treatment);
            co_await std::move(delivering);
            if (!self)
                co_return;
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_jobs->showError(context, e);
    }
    if (*cancelled)
        co_return; // closeTab has ended the job already
    // A delivered result, a run without one and a failed job all end the request here in the same
    // way; for a failure the error dialog has been started before.
    m_processing = false;
    m_requestActive = false;
    finishAndNotifyClient();
    m_statusMessage.clear();
    Q_EMIT changed();
}

// The flags and the generation change before the first co_await, so a job or link that resumes
// while the closing record is being written already finds itself cancelled.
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
        // m_gdtSession stays set while the record is being written, so a FHIR link arriving in
        // that time is still refused.
        QCoro::Task<> cancelling = m_jobs->sendClosingRecord(*m_gdtSession);
        co_await std::move(cancelling);
        if (!self)
            co_return;
    }
    // The waiting process is told only after the attempt to write the closing record has ended.
    finishAndNotifyClient();
    m_statusMessage.clear();
    Q_EMIT changed();
}

// The common end of a request for processForm and closeTab; both clear the status text and emit
// changed() afterwards.
void FormRequests::finishAndNotifyClient() {
    if (m_moduleSwitchedOnByGdt && m_settings) {
        saveCoreSettingsLater(false);
        m_moduleSwitchedOnByGdt = false;
    }
    // The member is emptied before the call, so one callback cannot be called a second time by a
    // later end.
    answerDone(std::exchange(m_waitingClient, nullptr));
    m_gdtSession.reset();
    m_fhirSession.reset();
    m_gdtData.clear();
}

} // namespace vexo::forms
