/*
 * Takes listed documents through GDT hand-over, FHIR hand-over, deletion or automatic patient
 * assignment, one file at a time. Questions and messages go through the context, the work on the
 * files through the Source. Both hand-overs run on eachListed, whose step returns true to go on
 * with the next file and false to end the run. The screen or the source can go while a run is
 * suspended, so going() and alive() are asked between awaits. Deletion and assignment each hold a
 * flag in the shared Running, which keeps a second start on the same screen from running beside
 * the first.
 */
#include "core/ui/documents/document_run.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include "core/app_logger.h"
#include "core/database/patient_db_controller.h"
#include "core/fhir/fhir_transfer.h"
#include "core/files/document_patient_search.h"
#include "platform/async.h"
#include "platform/dialog_service.h"

namespace vexo::core::ui::documents {

namespace {

using Kind = shell::MessageBar::Kind;

// How long the automatic assignment works before it lets the window draw and take input.
constexpr qint64 kMatchSliceMs = 8;
// How many file names a question lists before it counts the rest.
constexpr qsizetype kNamesListed = 3;

// "a.pdf", or the first few names, one a line, and how many more.
QString namesShown(const QStringList& names) {
    // Five names give three lines and "und 2 weitere"; up to three names are listed without a
    // count.
    QStringList lines = names.mid(0, kNamesListed);
    if (names.size() > kNamesListed)
        lines << QStringLiteral("und %1 weitere").arg(names.size() - kNamesListed);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// For a source that does not write patients into its files: nothing is changed.
QCoro::Task<bool> DocumentRun::Source::assign(QString, Patient, QString) {
    co_return false;
}

// With this default assignPatients passes over every file, so a source takes part in the automatic
// assignment only by overriding it.
bool DocumentRun::Source::lookAt(const QString&) {
    return false;
}

DocumentRun::DocumentRun(DocumentActionContext context, Source& source, Texts texts)
    : m_context(std::move(context))
    , m_source(source)
    , m_texts(std::move(texts)) {}

// This coroutine's frame owns the source and the run until the step has finished; the step gets a
// reference that is valid only for that time. The step function is a parameter kept in the frame
// too, so a coroutine lambda can still reach its captures after a suspension.
QCoro::Task<> DocumentRun::over(DocumentActionContext context, std::unique_ptr<Source> source, Texts texts,
                                std::function<QCoro::Task<>(DocumentRun& run)> step) {
    DocumentRun run(std::move(context), *source, std::move(texts));
    QCoro::Task<> running = step(run);
    co_await std::move(running);
}

// Needed where a run goes on to show something. Where only the files are touched, the methods ask
// alive() alone.
bool DocumentRun::going() const {
    return m_context.shown() && m_source.alive();
}

// Looks the file up at the moment its turn comes, as it may have left the list while earlier files
// were handled. With an empty vanished text it is skipped without a word.
std::optional<DocumentRun::Document> DocumentRun::listed(const QString& name) const {
    std::optional<Document> document = m_source.find(name);
    if (!document && !m_texts.vanished.isEmpty()) {
        m_texts.log.note(m_texts.vanished + name);
        m_context.tell(m_texts.vanished + name, Kind::Warning);
    }
    return document;
}

// Values from the local table win over the file's, field by field, and an empty local field falls
// back: local "Maier" without a first name and a file with "Meier", "Eva" give "Maier", "Eva".
DocumentRun::ShownPatient DocumentRun::shownPatient(const Document& document) const {
    ShownPatient shown;
    if (m_context.patients)
        shown.local = localDocumentPatient(*m_context.patients, document.patientId, document.firstName,
                                           document.lastName, document.dob);
    const auto pick = [&shown](const QString Patient::*field, const QString& own) {
        return shown.local && !((*shown.local).*field).isEmpty() ? (*shown.local).*field : own;
    };
    shown.lastName = pick(&Patient::lastName, document.lastName);
    shown.firstName = pick(&Patient::firstName, document.firstName);
    shown.dob = pick(&Patient::dob, document.dob);
    return shown;
}

// Works from names and not from documents, so each step gets the entry as it is listed at that
// moment. An empty list counts as completed.
QCoro::Task<bool> DocumentRun::eachListed(QStringList names, QString user, Done onDone, Step step) {
    for (const QString& name : names) {
        if (!going())
            co_return false;
        const std::optional<Document> document = listed(name);
        // A vanished file is passed over; it does not end the run for the files after it.
        if (!document)
            continue;
        QCoro::Task<bool> handing = (this->*step)(*document, user, onDone);
        if (!co_await std::move(handing))
            co_return false;
    }
    co_return true;
}

QCoro::Task<> DocumentRun::handOverGdt(QString user, QStringList names, Done onDone) {
    QCoro::Task<bool> handing = eachListed(names, user, onDone, &DocumentRun::handOverGdtFile);
    // The await completes before alive() is asked. The list is refreshed once after the whole run,
    // and not at all when the run was cut short.
    if (co_await std::move(handing) && m_source.alive())
        m_source.relist();
}

QCoro::Task<bool> DocumentRun::handOverGdtFile(Document document, QString user, Done onDone) {
    const ShownPatient shown = shownPatient(document);
    QCoro::Task<std::optional<QString>> identifying =
        m_context.gdtPatientId(document.displayName, shown.lastName, shown.firstName, document.patientId);
    const std::optional<QString> id = co_await std::move(identifying);
    if (!going())
        co_return false;
    // Cancelling the id question skips this file only; the next one is still asked for.
    if (!id)
        co_return true;
    QCoro::Task<bool> sending = m_source.sendGdt(document.name, *id, user);
    const bool sent = co_await std::move(sending);
    if (!going())
        co_return false;
    // A failed export is reported and the run goes on; onDone hears only of files that were sent.
    if (!sent)
        m_context.tell(QStringLiteral("Fehler beim Export von ") + document.displayName, Kind::Error);
    else if (onDone)
        onDone(document.name);
    co_return true;
}

QCoro::Task<> DocumentRun::handOverFhir(QString user, QStringList names, Done onDone) {
    // Has to come before the files, as handOverFhirFile dereferences the session.
    if (!m_context.fhir)
        co_return;
    QCoro::Task<bool> handing = eachListed(names, user, onDone, &DocumentRun::handOverFhirFile);
    co_await std::move(handing);
}

QCoro::Task<bool> DocumentRun::handOverFhirFile(Document document, QString user, Done onDone) {
    const ShownPatient shown = shownPatient(document);
    const std::function<void()> closeBusy =
        m_context.announceSearch(m_texts.log, user, shown.lastName, shown.firstName, shown.dob);
    vexo::fhir::T2medFhirTransfer transfer(*m_context.fhir);
    const files::DocumentPatientQuery query{shown.lastName, shown.firstName, shown.dob, document.patientId};
    QCoro::Task<files::DocumentPatientSearch> searching = files::searchDocumentPatient(transfer, query);
    const files::DocumentPatientSearch search = co_await std::move(searching);
    // The note is closed before the check below can return, so it does not stay open when the run
    // ends here. The function is empty when the context shows no note.
    if (closeBusy)
        closeBusy();
    if (!going())
        co_return false;
    // A failed search does not end the file: the error travels on in the request and is used for
    // the title of the resolve dialog.
    if (!search.error.isEmpty())
        m_texts.log.error(QStringLiteral("Fehler bei der FHIR-Patientensuche: ") + search.error);
    fhir::PatientResolveRequest request;
    request.birthDate = shown.dob;
    request.given = shown.firstName;
    request.family = shown.lastName;
    request.patientNumber = document.patientId;
    request.searchFailure = search.error;
    QCoro::Task<std::optional<vexo::fhir::FhirPatient>> choosing =
        m_context.choosePatient(m_texts.log, user, search.hits, request);
    const std::optional<vexo::fhir::FhirPatient> patient = co_await std::move(choosing);
    if (!going())
        co_return false;
    if (!patient)
        co_return true;
    // The local record is tested before it is read. The comparison is exact, so "Meier" and
    // "MEIER" differ and lead to an update; a differing birth date alone does not.
    if (m_source.keepsPatients() && shown.local &&
        (shown.local->lastName != patient->family || shown.local->firstName != patient->given)) {
        QCoro::Task<> taking = takeOverNames(*shown.local, *patient, document.name, user);
        co_await std::move(taking);
        // Only the source is needed from here on: with the patient already chosen, the file is
        // still sent if the screen has gone, and going() then holds back the message.
        if (!m_source.alive())
            co_return false;
    }
    // Taken-over names may have changed the name it goes under.
    const QString displayName = m_source.find(document.name).value_or(document).displayName;
    QCoro::Task<bool> sending = m_source.sendFhir(document.name, *patient, user);
    const bool sent = co_await std::move(sending);
    if (!going())
        co_return false;
    m_context.tellFhirOutcome(displayName, sent);
    if (sent && onDone)
        onDone(document.name);
    co_return true;
}

// Works on its own copy of the local patient and changes just the names, so id and birth date
// stay. It relies on the patient table being set, which holds because the caller comes here only
// with a local patient found in it.
QCoro::Task<> DocumentRun::takeOverNames(Patient local, vexo::fhir::FhirPatient patient, QString name,
                                         QString user) {
    m_texts.log.asUser(user, QStringLiteral("Aktualisiere lokale Datenbank mit Namen aus T2med: ") +
                                 patient.family + QStringLiteral(", ") + patient.given);
    local.lastName = patient.family;
    local.firstName = patient.given;
    QCoro::Task<> saving = m_context.patients->savePatient(local);
    co_await std::move(saving);
    // The save may outlast the source. The table is up to date by then; only the file's own entry
    // is left out.
    if (!m_source.alive())
        co_return;
    QCoro::Task<bool> writing = m_source.assign(name, local, user);
    // The result is not used: the file is sent to the chosen patient even if its entry could not
    // be rewritten.
    co_await std::move(writing);
}

QCoro::Task<> DocumentRun::remove(QString user, QStringList names, Done onDone) {
    // A second delete while one still asks or deletes would ask for files on their way out.
    const std::shared_ptr<DocumentActionContext::Running> running = m_context.running;
    if (running->deleting)
        co_return;
    // Set before the first await, so a second call made while the question is open already finds
    // it.
    running->deleting = true;
    // Clears the flag on every way out, a cancel and an early return included. It holds the shared
    // state itself and so does not depend on the context.
    const auto release = qScopeGuard([running]() { running->deleting = false; });
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Löschen bestätigen");
    request.text =
        QString::number(names.size()) + QStringLiteral(" Datei(en) löschen?\n\n") + namesShown(names);
    request.acceptText = QStringLiteral("Löschen");
    request.destructive = true;
    QCoro::Task<bool> asking = m_context.dialogs->confirm(m_context.screen, request);
    // A confirmed delete needs the source but not the screen; the screen matters again only for
    // the messages afterwards.
    if (!co_await std::move(asking) || !m_source.alive())
        co_return;
    QCoro::Task<files::FileFailures> deleting = m_source.discard(names, user);
    const files::FileFailures failed = co_await std::move(deleting);
    if (!going())
        co_return;
    if (!failed.isEmpty())
        m_context.tell(failed.text(), Kind::Error);
    // Called once for the whole list and without a name, also when some of the files could not be
    // deleted.
    if (onDone)
        onDone({});
}

// An exact match is assigned without asking, a partial one only after a yes, and a file with
// neither stays as it is.
QCoro::Task<> DocumentRun::assignPatients(QString user) {
    const std::shared_ptr<DocumentActionContext::Running> running = m_context.running;
    if (!m_context.patients)
        co_return;
    // Listings come only when something changed: one that came during a run is looked at when the run
    // has finished its own files.
    if (running->assigning) {
        // The call returns at once and the running loop makes another pass. Three listings during
        // one pass still lead to a single further one.
        running->assignAgain = true;
        co_return;
    }
    running->assigning = true;
    const auto release = qScopeGuard([running]() { running->assigning = false; });
    do {
        // Cleared before the files are fetched: a listing that arrives during this pass sets it
        // again and is not lost.
        running->assignAgain = false;
        // Only the files not looked at yet are copied: after the first run that is next to none.
        const std::vector<Document> documents = m_source.unassigned();
        // The first run may meet thousands of unassigned files: the window gets its turn every few
        // milliseconds instead of waiting for all of them.
        QElapsedTimer slice;
        slice.start();
        for (const Document& document : documents) {
            // The time is checked before a file, so one slow match can overrun the slice. The
            // clock restarts after the pause; time spent in a question counts, so the file after
            // it yields first.
            if (slice.elapsed() >= kMatchSliceMs) {
                QCoro::Task<> yielding = platform::sleepFor(0);
                co_await std::move(yielding);
                slice.restart();
            }
            // Asked for each file, since the pause above or an await for the previous file may
            // have outlasted the source. The screen is not required, so exact matches are still
            // assigned without it.
            if (!m_source.alive())
                co_return;
            if (!m_source.lookAt(document.name))
                continue;
            // Looks the name up when called, because an assignment can change it; a file no longer
            // listed goes by its plain name.
            const auto shownName = [&]() {
                const std::optional<Document> listed = m_source.find(document.name);
                return listed ? listed->displayName : document.name;
            };
            std::optional<Patient> exact;
            if (!document.firstName.isEmpty() || !document.lastName.isEmpty())
                exact =
                    m_context.patients->findExactMatch(document.firstName, document.lastName, document.dob);
            // A match without an id cannot be assigned and falls through to the partial search.
            if (exact && !exact->id.isEmpty()) {
                const QString shown = shownName(); // as listed before the patient goes into its name
                // Runs under "System" because nobody was asked; an assignment confirmed below runs
                // under the user.
                QCoro::Task<bool> writing = m_source.assign(document.name, *exact, QStringLiteral("System"));
                co_await std::move(writing);
                m_context.tell(QStringLiteral("Patienten-ID für ") + shown +
                                   QStringLiteral(" automatisch zugeordnet: ") + exact->id,
                               Kind::Success);
                continue;
            }
            const QList<Patient> partial =
                m_context.patients->findPartialMatches(document.firstName, document.lastName, document.dob);
            // Without a screen there is nobody to ask, but the loop goes on for the exact matches
            // among the remaining files.
            if (partial.isEmpty() || !m_context.shown())
                continue;
            // Only the first partial match is offered. The reference stays valid across the
            // question because the list lives in this coroutine's frame.
            const Patient& candidate = partial.front();
            platform::ConfirmRequest request;
            request.title = QStringLiteral("Patient zuordnen?");
            request.text =
                QStringLiteral("Für die Datei '") + shownName() +
                QStringLiteral("' wurden teilweise übereinstimmende Patientendaten gefunden:\n\nDatei: ") +
                document.lastName + QStringLiteral(", ") + document.firstName + QStringLiteral(" (* ") +
                Patient::formatDob(document.dob) + QStringLiteral(")\nDatenbank: ") + candidate.lastName +
                QStringLiteral(", ") + candidate.firstName + QStringLiteral(" (* ") + candidate.displayDob() +
                QStringLiteral(")\n\nMöchten Sie die Datei diesem Patienten zuordnen (ID: ") + candidate.id +
                QStringLiteral(")?");
            request.cancelText = QStringLiteral("Nein, ignorieren");
            request.acceptText = QStringLiteral("Ja, zuordnen");
            QCoro::Task<bool> asking = m_context.dialogs->confirm(m_context.screen, request);
            const bool yes = co_await std::move(asking);
            // A no leaves the file unassigned and moves on to the next; a yes counts only while
            // screen and source are both still there.
            if (yes && going()) {
                QCoro::Task<bool> writing = m_source.assign(document.name, candidate, user);
                co_await std::move(writing);
            }
        }
    } while (running->assignAgain);
}

} // namespace vexo::core::ui::documents
