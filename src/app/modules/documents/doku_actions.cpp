#include "modules/documents/doku_actions.h"

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/detach.h"
#include "core/fhir/fhir_transfer.h"
#include "core/files/document_patient_search.h"
#include "modules/documents/docs_log.h"
#include "modules/documents/vexo_docs_controller.h"
#include "platform/async.h"
#include "platform/dialog_service.h"

#include <QElapsedTimer>

namespace vexo::documents {

namespace {

using Kind = core::MessageBar::Kind;

bool isNone(const QString& id) {
    return id.isEmpty() || id == QLatin1String("-");
}

// The local patient of a document and the names the hand-over goes by: the local patient's where
// it has them, else the document's.
struct ShownPatient {
    std::optional<core::Patient> local;
    QString lastName;
    QString firstName;
    QString dob;
};

ShownPatient shownPatient(const DokuActionContext& context, const DokuFile& doc) {
    ShownPatient shown;
    if (context.patients)
        shown.local =
            DokuActions::localPatient(*context.patients, doc.patientId, doc.firstName, doc.lastName, doc.dob);
    const auto pick = [&shown](const QString core::Patient::*field, const QString& own) {
        return shown.local && !((*shown.local).*field).isEmpty() ? (*shown.local).*field : own;
    };
    shown.lastName = pick(&core::Patient::lastName, doc.lastName);
    shown.firstName = pick(&core::Patient::firstName, doc.firstName);
    shown.dob = pick(&core::Patient::dob, doc.dob);
    return shown;
}

} // namespace

std::optional<core::Patient> DokuActions::localPatient(const core::PatientDbController& patients,
                                                       const QString& patientId, const QString& firstName,
                                                       const QString& lastName, const QString& dob) {
    return core::ui::localDocumentPatient(patients, patientId, firstName, lastName, dob);
}

QCoro::Task<> DokuActions::moveFiles(DokuActionContext context, VexoDocsController& controller,
                                     QString target, QString user, QStringList fileNames, Done onDone) {
    QCoro::Task<QStringList> moving = controller.moveFiles(fileNames, user, target);
    const QStringList failed = co_await std::move(moving);
    if (!context.shown())
        co_return;
    if (!failed.isEmpty())
        context.tell(QStringLiteral("Fehler bei: ") + failed.join(QStringLiteral(", ")), Kind::Error);
    if (onDone)
        onDone();
}

QCoro::Task<> DokuActions::deleteFiles(DokuActionContext context, VexoDocsController& controller,
                                       QString user, QStringList fileNames, Done onDone) {
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Löschen bestätigen");
    request.text = QString::number(fileNames.size()) + QStringLiteral(" Datei(en) löschen?");
    request.acceptText = QStringLiteral("Löschen");
    request.destructive = true;
    QCoro::Task<bool> asking = context.dialogs->confirm(context.screen, request);
    if (!co_await std::move(asking))
        co_return;
    QCoro::Task<QStringList> deleting = controller.deleteFiles(fileNames, user);
    co_await std::move(deleting);
    if (context.shown() && onDone)
        onDone();
}

QCoro::Task<> DokuActions::exportToGdt(DokuActionContext context, VexoDocsController& controller,
                                       QString user, QStringList fileNames, Done onDone) {
    QPointer<VexoDocsController> guard(&controller);
    for (const QString& name : fileNames) {
        if (!context.shown() || !guard)
            co_return;
        const DokuFile* found = controller.findFile(name);
        if (!found)
            continue;
        const DokuFile doc = *found;
        const QString displayName = controller.formatFilename(doc);
        const ShownPatient shown = shownPatient(context, doc);
        QCoro::Task<std::optional<QString>> identifying =
            context.gdtPatientId(displayName, shown.lastName, shown.firstName, doc.patientId);
        const std::optional<QString> id = co_await std::move(identifying);
        if (!context.shown() || !guard)
            co_return;
        if (!id)
            continue;
        if (!context.settings)
            co_return;
        const core::CoreSettings settings = context.settings->values();
        QCoro::Task<bool> sending = controller.exportAsGdt(name, *id, settings, user);
        const bool sent = co_await std::move(sending);
        if (!context.shown() || !guard)
            co_return;
        if (sent) {
            if (onDone)
                onDone();
        } else {
            context.tell(QStringLiteral("Fehler beim Export von ") + displayName, Kind::Error);
        }
    }
    if (guard)
        core::detach(controller.refreshFiles(), documents::docsLog());
}

QCoro::Task<> DokuActions::exportToFhir(DokuActionContext context, VexoDocsController& controller,
                                        QString user, QStringList fileNames, Done onDone) {
    QPointer<VexoDocsController> guard(&controller);
    if (!context.fhir)
        co_return;
    fhir::T2medFhirTransfer transfer(*context.fhir);
    for (const QString& name : fileNames) {
        if (!context.shown() || !guard)
            co_return;
        const DokuFile* found = controller.findFile(name);
        if (!found)
            continue;
        const DokuFile doc = *found;
        const ShownPatient shown = shownPatient(context, doc);
        std::optional<core::Patient> local = shown.local;
        const QString& lastName = shown.lastName;
        const QString& firstName = shown.firstName;
        const QString& dob = shown.dob;
        const std::function<void()> closeBusy =
            context.announceSearch(documents::docsLog(), user, lastName, firstName, dob);
        core::files::DocumentPatientQuery query{lastName, firstName, dob, doc.patientId};
        QCoro::Task<core::files::DocumentPatientSearch> searching =
            core::files::searchDocumentPatient(transfer, query);
        const core::files::DocumentPatientSearch search = co_await std::move(searching);
        if (closeBusy)
            closeBusy();
        if (!context.shown() || !guard)
            co_return;
        if (!search.error.isEmpty())
            documents::docsLog().error(QStringLiteral("Fehler bei der FHIR-Patientensuche: ") + search.error);
        fhir::ui::PatientResolveRequest request;
        request.birthDate = dob;
        request.given = firstName;
        request.family = lastName;
        request.patientNumber = doc.patientId;
        QCoro::Task<std::optional<fhir::FhirPatient>> choosing =
            context.choosePatient(documents::docsLog(), user, search.hits, request);
        const std::optional<fhir::FhirPatient> patient = co_await std::move(choosing);
        if (!context.shown() || !guard)
            co_return;
        if (!patient)
            continue;
        if (local && (local->lastName != patient->family || local->firstName != patient->given)) {
            documents::docsLog().asUser(
                user, QStringLiteral("Aktualisiere lokale Datenbank mit Namen aus T2med: ") +
                          patient->family + QStringLiteral(", ") + patient->given);
            local->lastName = patient->family;
            local->firstName = patient->given;
            QCoro::Task<> saving = context.patients->savePatient(*local);
            co_await std::move(saving);
            if (!guard)
                co_return;
            QCoro::Task<bool> writing = controller.updatePatientInfo(name, *local, user);
            co_await std::move(writing);
            if (!guard)
                co_return;
        }
        const DokuFile* current = controller.findFile(name);
        const QString displayName = controller.formatFilename(current ? *current : doc);
        QCoro::Task<bool> sending = controller.exportAsFhir(name, *patient, *context.fhir, user);
        const bool sent = co_await std::move(sending);
        if (!context.shown() || !guard)
            co_return;
        context.tellFhirOutcome(displayName, sent);
        if (sent && onDone)
            onDone();
    }
}

namespace {
// How long the automatic assignment works before it lets the window draw and take input.
constexpr qint64 kMatchSliceMs = 8;
} // namespace

QCoro::Task<> DokuActions::checkForPatientMatches(DokuActionContext context, VexoDocsController& controller,
                                                  QString user) {
    static bool busy = false;
    if (busy || !context.patients)
        co_return;
    busy = true;
    struct Release {
        ~Release() { busy = false; }
    } release;
    QPointer<VexoDocsController> guard(&controller);
    // Only the documents not looked at yet are copied: after the first run that is next to none.
    std::vector<DokuFile> docs;
    for (const DokuFile& doc : controller.files())
        if (isNone(doc.patientId) && !controller.autoMatchedNames().contains(doc.fileName))
            docs.push_back(doc);
    // The first run may meet thousands of unassigned documents: the window gets its turn every few
    // milliseconds instead of waiting for all of them.
    QElapsedTimer slice;
    slice.start();
    for (const DokuFile& doc : docs) {
        if (slice.elapsed() >= kMatchSliceMs) {
            QCoro::Task<> yielding = platform::sleepFor(0);
            co_await std::move(yielding);
            slice.restart();
        }
        if (!guard)
            co_return;
        if (controller.autoMatchedNames().contains(doc.fileName))
            continue;
        controller.autoMatchedNames().insert(doc.fileName);
        std::optional<core::Patient> exact;
        if (!doc.firstName.isEmpty() || !doc.lastName.isEmpty())
            exact = context.patients->findExactMatch(doc.firstName, doc.lastName, doc.dob);
        const QString displayName = controller.formatFilename(doc);
        if (exact && !exact->id.isEmpty()) {
            QCoro::Task<bool> writing =
                controller.updatePatientInfo(doc.fileName, *exact, QStringLiteral("System"));
            co_await std::move(writing);
            context.tell(QStringLiteral("Patienten-ID für ") + displayName +
                             QStringLiteral(" automatisch zugeordnet: ") + exact->id,
                         Kind::Success);
            continue;
        }
        const QList<core::Patient> partial =
            context.patients->findPartialMatches(doc.firstName, doc.lastName, doc.dob);
        if (partial.isEmpty() || !context.shown())
            continue;
        const core::Patient& candidate = partial.front();
        platform::ConfirmRequest request;
        request.title = QStringLiteral("Patient zuordnen?");
        request.text =
            QStringLiteral("Für die Datei '") + displayName +
            QStringLiteral("' wurden teilweise übereinstimmende Patientendaten gefunden:\n\nDatei: ") +
            doc.lastName + QStringLiteral(", ") + doc.firstName + QStringLiteral(" (* ") +
            core::Patient::formatDob(doc.dob) + QStringLiteral(")\nDatenbank: ") + candidate.lastName +
            QStringLiteral(", ") + candidate.firstName + QStringLiteral(" (* ") + candidate.displayDob() +
            QStringLiteral(")\n\nMöchten Sie die Datei diesem Patienten zuordnen (ID: ") + candidate.id +
            QStringLiteral(")?");
        request.cancelText = QStringLiteral("Nein, ignorieren");
        request.acceptText = QStringLiteral("Ja, zuordnen");
        QCoro::Task<bool> asking = context.dialogs->confirm(context.screen, request);
        const bool yes = co_await std::move(asking);
        if (yes && context.shown() && guard) {
            QCoro::Task<bool> writing = controller.updatePatientInfo(doc.fileName, candidate, user);
            co_await std::move(writing);
        }
    }
}

} // namespace vexo::documents
