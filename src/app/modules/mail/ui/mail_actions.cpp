#include "modules/mail/ui/mail_actions.h"

#include "core/database/patient_db_controller.h"
#include "core/detach.h"
#include "core/fhir/fhir_transfer.h"
#include "core/ui/dialog_parts.h"
#include "modules/mail/mail_log.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"

namespace vexo::mail::ui {

namespace {

using Kind = core::MessageBar::Kind;

bool isNone(const QString& value) {
    return value.isEmpty() || value == QLatin1String("-");
}

// A name whose file left the inbox is reported; the run goes on with the others.
void reportVanished(const MailActionContext& context, const QString& name) {
    mail::mailLog().note(QStringLiteral("Datei nicht mehr im Posteingang: ") + name);
    context.tell(QStringLiteral("Datei nicht mehr im Posteingang: ") + name, Kind::Warning);
}

struct ShownPatient {
    QString lastName;
    QString firstName;
    QString dob;
};

// The names a run goes by: the stored patient's where it has them, else the file's.
ShownPatient shownPatient(const MailActionContext& context, const EmailFile& file) {
    std::optional<core::Patient> local;
    if (context.patients)
        local = MailActions::localPatient(*context.patients, file.patientId, file.firstName, file.lastName,
                                          file.dob);
    const auto pick = [&local](const QString core::Patient::*field, const QString& own) {
        return local && !((*local).*field).isEmpty() ? (*local).*field : own;
    };
    return {pick(&core::Patient::lastName, file.lastName), pick(&core::Patient::firstName, file.firstName),
            pick(&core::Patient::dob, file.dob)};
}

// The listed file of that name; a name whose file left the inbox is reported (the run goes on).
std::optional<EmailFile> listedOrReported(const MailActionContext& context,
                                          const VexoMailController& controller, const QString& name) {
    std::optional<EmailFile> file = MailActions::listedFile(controller, name);
    if (!file)
        reportVanished(context, name);
    return file;
}

} // namespace

std::optional<EmailFile> MailActions::listedFile(const VexoMailController& controller, const QString& name) {
    for (const EmailFile& file : controller.files())
        if (file.fileName == name)
            return file;
    return std::nullopt;
}

std::optional<core::Patient> MailActions::localPatient(const core::PatientDbController& patients,
                                                       const QString& patientId, const QString& firstName,
                                                       const QString& lastName, const QString& dob) {
    return core::ui::localDocumentPatient(patients, patientId, firstName, lastName, dob);
}

QCoro::Task<> MailActions::archive(MailActionContext context, VexoMailController& controller, QString user,
                                   QStringList names, Done onDone) {
    QPointer<VexoMailController> guard(&controller);
    for (const QString& name : names) {
        if (!context.shown() || !guard)
            co_return;
        const std::optional<EmailFile> file = listedOrReported(context, controller, name);
        if (!file)
            continue;
        QCoro::Task<QStringList> moving = controller.moveFiles({name}, user, file->archiveFolder);
        co_await std::move(moving);
    }
    if (context.shown() && guard && onDone)
        onDone({});
}

QCoro::Task<> MailActions::remove(MailActionContext context, VexoMailController& controller, QString user,
                                  QStringList names, Done onDone) {
    QPointer<VexoMailController> guard(&controller);
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Löschen bestätigen");
    request.text = QString::number(names.size()) + QStringLiteral(" Datei(en) löschen?");
    request.acceptText = QStringLiteral("Löschen");
    request.destructive = true;
    QCoro::Task<bool> asking = context.dialogs->confirm(context.screen, request);
    if (!co_await std::move(asking) || !guard)
        co_return;
    QCoro::Task<QStringList> deleting = controller.deleteFiles(names, user);
    co_await std::move(deleting);
    if (context.shown() && guard && onDone)
        onDone({});
}

QCoro::Task<> MailActions::exportToGdt(MailActionContext context, VexoMailController& controller,
                                       QString user, QStringList names, Done onDone) {
    QPointer<VexoMailController> guard(&controller);
    for (const QString& name : names) {
        if (!context.shown() || !guard)
            co_return;
        const std::optional<EmailFile> file = listedOrReported(context, controller, name);
        if (!file)
            continue;
        const QString displayName = controller.formatFilename(*file);
        const ShownPatient shown = shownPatient(context, *file);
        QCoro::Task<std::optional<QString>> identifying =
            context.gdtPatientId(displayName, shown.lastName, shown.firstName, file->patientId);
        const std::optional<QString> id = co_await std::move(identifying);
        if (!context.shown() || !guard)
            co_return;
        if (!id)
            continue;
        QCoro::Task<bool> sending = controller.exportAsGdt(name, *id, user);
        const bool sent = co_await std::move(sending);
        if (!context.shown() || !guard)
            co_return;
        if (sent) {
            if (onDone)
                onDone(name);
        } else {
            context.tell(QStringLiteral("Fehler beim Export von ") + displayName, Kind::Neutral);
        }
    }
    if (guard)
        core::detach(controller.refreshFiles(), mail::mailLog());
}

QCoro::Task<> MailActions::exportToFhir(MailActionContext context, VexoMailController& controller,
                                        QString user, QStringList names, Done onDone) {
    QPointer<VexoMailController> guard(&controller);
    if (!context.fhir)
        co_return;
    fhir::T2medFhirTransfer transfer(*context.fhir);
    for (const QString& name : names) {
        if (!context.shown() || !guard)
            co_return;
        const std::optional<EmailFile> file = listedOrReported(context, controller, name);
        if (!file)
            continue;
        const ShownPatient shown = shownPatient(context, *file);
        const std::function<void()> closeBusy =
            context.announceSearch(mail::mailLog(), user, shown.lastName, shown.firstName, shown.dob);
        // One search with every criterion; an identifier alone decides there.
        fhir::FhirPatientQuery query;
        query.family = shown.lastName == QLatin1String("Unbekannt") ? QString() : shown.lastName;
        query.given = shown.firstName;
        query.birthdate = shown.dob == QLatin1String("-") ? QString() : shown.dob;
        query.identifier = isNone(file->patientId) ? QString() : file->patientId;
        QList<fhir::FhirPatient> hits;
        try {
            QCoro::Task<QList<fhir::FhirPatient>> searching = transfer.searchPatients(query);
            hits = co_await std::move(searching);
        } catch (const platform::AppError& e) {
            mail::mailLog().error(QStringLiteral("Fehler bei der FHIR-Patientensuche: ") + e.message());
        }
        if (!context.shown() || !guard)
            co_return;
        if (closeBusy)
            closeBusy();
        fhir::ui::PatientResolveRequest request;
        request.birthDate = shown.dob;
        request.given = shown.firstName;
        request.family = shown.lastName;
        request.patientNumber = file->patientId;
        QCoro::Task<std::optional<fhir::FhirPatient>> choosing =
            context.choosePatient(mail::mailLog(), user, hits, request);
        const std::optional<fhir::FhirPatient> patient = co_await std::move(choosing);
        if (!context.shown() || !guard)
            co_return;
        if (!patient)
            continue;
        const QString displayName = controller.formatFilename(*file);
        QCoro::Task<bool> sending = controller.exportAsFhir(name, patient->id, user);
        const bool sent = co_await std::move(sending);
        if (!context.shown() || !guard)
            co_return;
        context.tellFhirOutcome(displayName, sent);
        if (sent && onDone)
            onDone(name);
    }
}

} // namespace vexo::mail::ui
