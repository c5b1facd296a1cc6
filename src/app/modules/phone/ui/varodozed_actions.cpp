/*
 * Runs the transcript actions that need the user or the practice system: export by FHIR or GDT,
 * correcting a phone number and adding a local patient. The actions are coroutines that copy the
 * transcript first, ask through dialogs where something is open and hand the outcome to the
 * controller. The screen can vanish while one is suspended, so each keeps its own guarded pointer
 * to it and tests that before going on with members. The FHIR export and the phone update share
 * one patient search; the GDT export needs just a patient number.
 */
#include "modules/phone/ui/varodozed_actions.h"
#include "core/core_logs.h"
#include "modules/phone/transcript.h"

#include "core/files/document_patient_search.h"

#include <QProgressDialog>

#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "core/fhir/fhir_transfer.h"
#include "core/ui/shell/dialog_parts.h"
#include "modules/phone/ui/gdt_id_dialog.h"
#include "modules/phone/varodozed_controller.h"
#include "platform/app_error.h"

namespace vexo::phone::ui {

using Json = nlohmann::ordered_json;

namespace {

// A last name equal to this text counts as no name, so resolvePatient skips the searches by name
// and goes straight to the patient number.
const QString kUnknown = QStringLiteral("Unbekannt");

} // namespace

VarodozedActions::VarodozedActions(VarodozedController& controller, core::AppContext context, QWidget* screen,
                                   Messages messages)
    : m_controller(controller)
    , m_context(std::move(context))
    , m_screen(screen)
    , m_messages(std::move(messages)) {}

QString VarodozedActions::userName() const {
    return m_context.userName();
}

// Drops the message silently when there is no screen or no message callback, so callers need no
// check of their own for either.
void VarodozedActions::show(const QString& text, core::ui::shell::MessageBar::Kind kind,
                            int durationMs) const {
    if (m_screen && m_messages)
        m_messages(text, kind, durationMs);
}

// Minimum and maximum are both 0, which makes the bar a busy indicator without a percentage. The
// dialog deletes itself when closed and is a child of the screen, so callers hold it in a QPointer
// and test that before closing it.
QProgressDialog* VarodozedActions::progress(const QString& text) const {
    auto* dialog = new QProgressDialog(text, QString(), 0, 0, m_screen);
    dialog->setObjectName(QStringLiteral("phoneProgress"));
    dialog->setWindowTitle(QStringLiteral("Bitte warten"));
    dialog->setCancelButton(nullptr);
    dialog->setMinimumDuration(0);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

// Returns a copy, so the record stays usable across a co_await whatever happens to the database's
// own entry. Without a database or a given number there is no local patient.
std::optional<core::Patient> VarodozedActions::localPatient(const Transcript& t) const {
    if (!m_context.patientDb || !isGiven(t.patientId))
        return std::nullopt;
    if (const core::Patient* patient = m_context.patientDb->findById(t.patientId))
        return *patient;
    return std::nullopt;
}

// Chooses field by field, not record by record: with "Meier" and an empty first name stored
// locally and "Maier", "Eva" in the transcript, the search runs for "Meier", "Eva". The number is
// the transcript's own, because the local record was found by it.
VarodozedActions::CascadeNames VarodozedActions::cascadeNames(const Transcript& t) const {
    const std::optional<core::Patient> local = localPatient(t);
    const auto pick = [](const QString& mine, const QString& theirs) {
        return mine.isEmpty() ? theirs : mine;
    };
    if (!local)
        return {t.patientLastName, t.patientFirstName, t.patientBirthDate, t.patientId};
    return {pick(local->lastName, t.patientLastName), pick(local->firstName, t.patientFirstName),
            pick(local->dob, t.patientBirthDate), t.patientId};
}

// Searches by name, then by number, and returns a single hit without asking. No hit, several hits
// or a failed search open the selection dialog instead; an empty result means no connection, a
// cancelled dialog or a vanished screen. The strings are taken by value because the coroutine
// still needs them after its caller's variables may be gone.
QCoro::Task<std::optional<fhir::FhirPatient>> VarodozedActions::resolvePatient(QString lastName,
                                                                               QString firstName, QString dob,
                                                                               QString patientNumber,
                                                                               QString user) {
    QPointer<QWidget> screen = m_screen;
    const core::Logger log = m_controller.log(); // the screen may be gone when the practice system answers
    log.asUser(user, QStringLiteral("Suche in T2med nach: ") + lastName + QStringLiteral(", ") + firstName +
                         QStringLiteral(" (*") + dob + QStringLiteral(")..."));
    if (!m_context.fhir) {
        show(QStringLiteral("Keine Verbindung zu T2med eingerichtet."),
             core::ui::shell::MessageBar::Kind::Error);
        co_return std::nullopt;
    }
    fhir::FhirSession& session = *m_context.fhir;
    QPointer<QProgressDialog> waiting = progress(QStringLiteral("Suche Patient in T2med..."));
    const QString family = lastName == kUnknown ? QString() : lastName;
    QList<fhir::FhirPatient> hits;
    QString searchFailure;
    try {
        fhir::T2medFhirTransfer transfer(session);
        const auto search = [&transfer](QString fam, QString given, QString birth) {
            return transfer.searchPatients(fhir::FhirPatientQuery{birth, fam, given, QString()});
        };
        // Up to three spellings are tried, each only while nothing was found: as given, in ASCII,
        // with umlauts. A converted spelling equal to the given one is skipped, since it would
        // repeat the first search.
        if (!family.isEmpty()) {
            QCoro::Task<QList<fhir::FhirPatient>> first = search(family, firstName, dob);
            hits = co_await std::move(first);
            const QString asciiFamily = core::files::toAscii(family);
            const QString asciiFirst = core::files::toAscii(firstName);
            if (hits.isEmpty() && (asciiFamily != family || asciiFirst != firstName)) {
                QCoro::Task<QList<fhir::FhirPatient>> ascii = search(asciiFamily, asciiFirst, dob);
                hits = co_await std::move(ascii);
            }
            const QString umlautFamily = core::files::toUmlaut(family);
            const QString umlautFirst = core::files::toUmlaut(firstName);
            if (hits.isEmpty() && (umlautFamily != family || umlautFirst != firstName)) {
                QCoro::Task<QList<fhir::FhirPatient>> umlaut = search(umlautFamily, umlautFirst, dob);
                hits = co_await std::move(umlaut);
            }
        }
        // Also reached when the last name is empty or unknown, so a transcript with nothing but a
        // number can still lead to a patient.
        if (hits.isEmpty() && isGiven(patientNumber)) {
            // The number is the practice's patient number: an identifier hit first; a resource of
            // that id counts only when it carries the same number.
            QCoro::Task<QList<fhir::FhirPatient>> byIdentifier = transfer.searchPatients(
                fhir::FhirPatientQuery{QString(), QString(), QString(), patientNumber});
            hits = co_await std::move(byIdentifier);
            if (hits.isEmpty()) {
                QCoro::Task<std::optional<fhir::FhirPatient>> reading =
                    transfer.getPatientById(patientNumber);
                const std::optional<fhir::FhirPatient> byId = co_await std::move(reading);
                if (byId && byId->patientNumber.trimmed() == patientNumber.trimmed())
                    hits = {*byId};
            }
        }
    } catch (const std::exception& e) {
        // A failure does not end the action: with the hits empty the single-hit shortcut cannot
        // apply, and the dialog below receives the error text. It has to open after the handler,
        // because co_await is not allowed inside one.
        searchFailure = platform::errorText(e);
        log.error(QStringLiteral("Fehler bei der FHIR-Patientensuche: ") + searchFailure);
        hits.clear();
    }
    // The progress dialog is a child of the screen and went with it, so there is nothing left to
    // close or to ask.
    if (!screen)
        co_return std::nullopt;
    if (waiting)
        waiting->close();
    if (hits.size() == 1) {
        const fhir::FhirPatient& hit = hits.first();
        log.asUser(user, QStringLiteral("Exakt einen Patienten gefunden: ") + hit.family +
                             QStringLiteral(", ") + hit.given + QStringLiteral(" (ID: ") + hit.id +
                             QStringLiteral(")."));
        co_return hit;
    }
    log.asUser(user,
               QString::number(hits.size()) + QStringLiteral(" Patienten gefunden. Öffne Auswahldialog."));
    core::ui::fhir::PatientResolveRequest request;
    request.birthDate = dob;
    request.given = firstName;
    for (const fhir::FhirPatient& hit : std::as_const(hits))
        request.candidates.append({hit.id, hit.patientNumber, hit.family, hit.given, hit.birthDate});
    // Passes the name as it came in, not the emptied one used for searching, so an unknown name
    // reaches the dialog as "Unbekannt".
    request.family = lastName;
    request.patientNumber = patientNumber;
    request.searchFailure = searchFailure;
    request.title = core::ui::fhir::resolveTitle(hits.size(), searchFailure);
    // The request is captured by value but the session by reference, so the session must live as
    // long as the dialog is open.
    QCoro::Task<std::optional<fhir::FhirLookupPatient>> choosing = core::ui::shell::askDialog(
        m_context.dialogs, QStringLiteral("patientResolveDialog"), [screen, &session, request]() {
            return core::ui::fhir::showFhirPatientResolveDialog(screen, session, request);
        });
    const std::optional<fhir::FhirLookupPatient> chosen = co_await std::move(choosing);
    if (!chosen || !screen)
        co_return std::nullopt;
    // Only these five fields are carried over from the dialog's answer; callers must not expect
    // more of a patient chosen by hand.
    fhir::FhirPatient patient;
    patient.id = chosen->id;
    patient.patientNumber = chosen->patientNumber;
    patient.family = chosen->family;
    patient.given = chosen->given;
    patient.birthDate = chosen->birthDate;
    co_return patient;
}

QCoro::Task<std::optional<fhir::FhirPatient>> VarodozedActions::resolveFor(Transcript transcript,
                                                                           QString user) {
    const CascadeNames names = cascadeNames(transcript);
    QCoro::Task<std::optional<fhir::FhirPatient>> resolving =
        resolvePatient(names.last, names.first, names.dob, names.number, user);
    co_return co_await std::move(resolving);
}

// Resolves the patient, offers the phone update if the caller's number differs, then exports. The
// steps run in this order so that the export works on the transcript as it stands after the
// update.
QCoro::Task<> VarodozedActions::exportToFhir(QString transcriptId) {
    QPointer<QWidget> screen = m_screen;
    const core::Logger log = m_controller.log(); // the screen may be gone when the search ends
    const Transcript* found = m_controller.transcript(transcriptId);
    if (!found)
        co_return;
    // Copied because the pointer leads into the controller's data, which may change while the
    // search or a dialog is waiting.
    const Transcript transcript = *found;
    // Read before the first suspension, so the search and the export run under the user who
    // started the action, even if another one is logged in by the time it ends.
    const QString user = userName();
    QCoro::Task<std::optional<fhir::FhirPatient>> resolving = resolveFor(transcript, user);
    const std::optional<fhir::FhirPatient> patient = co_await std::move(resolving);
    if (!patient) {
        log.asUser(user, QStringLiteral("Vorgang abgebrochen. Kein Patient ausgewählt."));
        co_return;
    }
    if (!screen)
        co_return;
    // The result is ignored on purpose of the flow: declining or failing to update the phone
    // number does not stop the export.
    if (transcript.phoneMismatch && isGiven(transcript.patientPhoneNumber)) {
        QCoro::Task<bool> updating = promptAndUpdatePhone(transcript, *patient);
        co_await std::move(updating);
    }
    if (!screen || !m_context.fhir)
        co_return;
    // Read again, since the phone update marks the transcript through the controller. If it has
    // left the list meanwhile, the copy from the start is exported.
    const Transcript current =
        m_controller.transcript(transcriptId) ? *m_controller.transcript(transcriptId) : transcript;
    QCoro::Task<bool> exporting = m_controller.exportAsFhir(current, *patient, *m_context.fhir, user);
    const bool ok = co_await std::move(exporting);
    if (!screen)
        co_return;
    if (ok)
        show(QStringLiteral("Transkript erfolgreich per FHIR an T2med gesendet."),
             core::ui::shell::MessageBar::Kind::Success);
    else
        show(QStringLiteral("Fehler beim FHIR-Export an T2med. Details im Varodozed-Protokoll."),
             core::ui::shell::MessageBar::Kind::Error);
}

// Needs no search in the practice system: the transcript's number is used, and the user is asked
// for one only when it is empty or blank.
QCoro::Task<> VarodozedActions::exportToGdt(QString transcriptId) {
    QPointer<QWidget> screen = m_screen;
    const Transcript* found = m_controller.transcript(transcriptId);
    if (!found)
        co_return;
    const Transcript transcript = *found;
    const QString user = userName();
    const std::optional<core::Patient> local = localPatient(transcript);
    // These names serve only the title line of the number dialog; the export itself gets the
    // transcript unchanged.
    const QString last = local && !local->lastName.isEmpty() ? local->lastName : transcript.patientLastName;
    const QString first =
        local && !local->firstName.isEmpty() ? local->firstName : transcript.patientFirstName;
    QString number = transcript.patientId;
    if (number.trimmed().isEmpty()) {
        const QString name = last + QStringLiteral(", ") + first;
        QCoro::Task<std::optional<QString>> asking = core::ui::shell::askDialog(
            m_context.dialogs, QStringLiteral("gdtIdDialog"), [screen, transcript, name]() {
                return core::ui::shell::openModal(new GdtIdDialog(transcript, name, screen));
            });
        const std::optional<QString> typed = co_await std::move(asking);
        if (!typed || !screen)
            co_return;
        number = *typed;
    }
    QCoro::Task<bool> exporting = m_controller.exportAsGdt(transcript, number.trimmed(), user);
    const bool ok = co_await std::move(exporting);
    if (!screen)
        co_return;
    if (ok)
        show(QStringLiteral("Transkript erfolgreich an PVS gesendet."),
             core::ui::shell::MessageBar::Kind::Success);
    else
        show(QStringLiteral("Fehler beim Export ans PVS."), core::ui::shell::MessageBar::Kind::Error);
}

// Offers the update without looking at phoneMismatch, unlike exportToFhir, so it can be started
// for a transcript whose number is not flagged.
QCoro::Task<bool> VarodozedActions::updatePhoneOnly(QString transcriptId) {
    QPointer<QWidget> screen = m_screen;
    const Transcript* found = m_controller.transcript(transcriptId);
    if (!found)
        co_return false;
    const Transcript transcript = *found;
    QCoro::Task<std::optional<fhir::FhirPatient>> resolving = resolveFor(transcript, userName());
    const std::optional<fhir::FhirPatient> patient = co_await std::move(resolving);
    if (!patient || !screen)
        co_return false;
    QCoro::Task<bool> updating = promptAndUpdatePhone(transcript, *patient);
    co_return co_await std::move(updating);
}

// Loads the patient's raw record, lets the user settle the number, writes the record back, and
// then brings the local patient and the transcript into line. The practice system comes first, so
// a failure there leaves the local data untouched.
QCoro::Task<bool> VarodozedActions::promptAndUpdatePhone(Transcript transcript, fhir::FhirPatient patient) {
    QPointer<QWidget> screen = m_screen;
    const core::Logger log = m_controller.log(); // the screen may be gone when the practice system answers
    if (!m_context.fhir)
        co_return false;
    fhir::T2medFhirTransfer transfer(*m_context.fhir);
    QPointer<QProgressDialog> loading = progress(QStringLiteral("Lade Patientendaten aus T2med..."));
    std::optional<Json> raw;
    try {
        QCoro::Task<std::optional<Json>> reading = transfer.getPatientRaw(patient.id);
        raw = co_await std::move(reading);
    } catch (const std::exception& e) {
        log.error(QStringLiteral("Patient nicht lesbar: ") + platform::errorText(e));
    }
    if (!screen)
        co_return false;
    if (loading)
        loading->close();
    // A read that threw and a read that found nothing both end here with the same message; only
    // the first leaves a log entry.
    if (!raw) {
        show(QStringLiteral("Fehler: Patient konnte nicht aus T2med geladen werden."),
             core::ui::shell::MessageBar::Kind::Error);
        co_return false;
    }
    const QString callerNumber = transcript.patientPhoneNumber;
    // Capturing raw by reference works because it lives in this coroutine's frame, which stays
    // suspended until the dialog has answered.
    QCoro::Task<std::optional<PhoneUpdateDialog::Answer>> asking = core::ui::shell::askDialog(
        m_context.dialogs, QStringLiteral("phoneUpdateDialog"), [screen, &raw, callerNumber]() {
            return core::ui::shell::openModal(new PhoneUpdateDialog(*raw, callerNumber, screen));
        });
    const std::optional<PhoneUpdateDialog::Answer> answer = co_await std::move(asking);
    if (!answer || !screen)
        co_return false;
    QPointer<QProgressDialog> saving = progress(QStringLiteral("Aktualisiere Telefonnummer in T2med..."));
    try {
        QCoro::Task<bool> writing = transfer.updatePatientRaw(patient.id, answer->patient);
        co_await std::move(writing);
    } catch (const std::exception& e) {
        if (screen) {
            if (saving)
                saving->close();
            show(QStringLiteral("Fehler beim Speichern in T2med: ") + platform::errorText(e),
                 core::ui::shell::MessageBar::Kind::Error, 8000);
        }
        co_return false;
    }
    if (!screen)
        co_return false;
    if (saving)
        saving->close();
    show(QStringLiteral("Telefonnummer erfolgreich aktualisiert!"),
         core::ui::shell::MessageBar::Kind::Success);
    // The local record follows only when it is the patient just written in the practice system.
    const std::optional<core::Patient> local = localPatient(transcript);
    if (local && m_context.patientDb && patient.patientNumber.trimmed() == local->id.trimmed()) {
        // With the chosen patient's number "4711 " and the local id "4711" the trimmed values
        // match and just the phone changes. If the user picked patient "4712" instead, the local
        // record is left alone. A failed local save is logged and does not alter the result.
        core::Patient updated = *local;
        updated.phone = answer->number;
        try {
            QCoro::Task<> storing = m_context.patientDb->savePatient(updated);
            co_await std::move(storing);
        } catch (const std::exception& e) {
            log.error(QStringLiteral("Lokale Telefonnummer nicht gespeichert: ") + platform::errorText(e));
        }
        if (!screen)
            co_return true;
    }
    m_controller.markPhoneUpdated(transcript.id);
    co_return true;
}

// Builds a patient from the transcript and asks the database whether it already holds that state.
// Without a database there is nothing to add to, so the answer is false.
bool VarodozedActions::canAddPatient(const Transcript& t) const {
    if (!m_context.patientDb)
        return false;
    const core::Patient candidate{t.patientId,        t.patientFirstName,   t.patientLastName,
                                  t.patientBirthDate, t.patientPhoneNumber, QString()};
    return !m_context.patientDb->isPatientUpToDate(candidate);
}

// Lets the user add the patient, then writes the stored id into the transcript so that later
// actions find the local record by it.
QCoro::Task<> VarodozedActions::addPatient(QString transcriptId) {
    QPointer<QWidget> screen = m_screen;
    const Transcript* found = m_controller.transcript(transcriptId);
    if (!found || !m_context.patientDb)
        co_return;
    const Transcript t = *found;
    // The values are matched by position and are all strings, so a swapped pair would compile. The
    // order here (birth date, first name, number, last name, phone) differs from that of
    // core::Patient in canAddPatient.
    core::ui::patients::AddPatientRequest request{t.patientBirthDate, t.patientFirstName, t.patientId,
                                                  t.patientLastName, t.patientPhoneNumber};
    Messages messages = m_messages;
    // Captures copies instead of this, so the dialog may call it even after the screen is gone;
    // the message is then dropped.
    core::ui::patients::AddPatientDialog::MessageSink sink =
        [screen, messages](const QString& text, core::ui::shell::MessageBar::Kind kind) {
            if (screen && messages)
                messages(text, kind, core::ui::shell::MessageBar::kDefaultDurationMs);
        };
    QCoro::Task<std::optional<core::Patient>> adding =
        core::ui::patients::showAddPatientDialog(screen, m_context.dialogs, *m_context.patientDb, request,
                                                 sink, m_context.logOf(core::kPatientsModule));
    const std::optional<core::Patient> stored = co_await std::move(adding);
    if (!stored || stored->id.isEmpty() || !screen)
        co_return;
    // Taken before the suspension, so the code after it reaches the controller without going
    // through this object.
    VarodozedController& controller = m_controller;
    QCoro::Task<> writing = controller.updatePatientId(t.id, stored->id);
    co_await std::move(writing);
    // The refresh is started but not awaited, so the action ends before the list has been
    // reloaded. It comes after the id is written, or the list could still show the old one.
    if (screen)
        core::detach(controller.refreshTranscripts(), controller.log());
}

} // namespace vexo::phone::ui
