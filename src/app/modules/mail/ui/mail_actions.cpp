/*
 * Runs the mail inbox's actions on a list of file names: archive, delete, and hand-over as GDT or
 * FHIR. The static entry points build a MailActions around the controller and pair it with a
 * DocumentRun. Deleting and both hand-overs leave the loop over the names to DocumentRun, while
 * archiving loops here because each file goes to its own folder. File names are the only key, and
 * each lookup goes back to the controller's current list.
 */
#include "modules/mail/ui/mail_actions.h"

#include "core/detach.h"
#include "modules/mail/vexo_mail_controller.h"

namespace vexo::mail::ui {

namespace {

using core::ui::documents::DocumentRun;

DocumentRun::Texts texts(const VexoMailController& controller) {
    return {controller.log(), QStringLiteral("Datei nicht mehr im Posteingang: ")};
}

} // namespace

MailActions::MailActions(VexoMailController& controller)
    : ControllerDocuments(controller) {}

// Compares names exactly and returns a copy of the first match, so the result doesn't depend on
// the controller's list staying unchanged.
std::optional<EmailFile> MailActions::listedFile(const VexoMailController& controller, const QString& name) {
    for (const EmailFile& file : controller.files())
        if (file.fileName == name)
            return file;
    return std::nullopt;
}

// Empty both when the controller is no longer set and when the name isn't listed; the caller can't
// tell the two apart.
std::optional<DocumentRun::Document> MailActions::find(const QString& name) const {
    if (!m_controller)
        return std::nullopt;
    const std::optional<EmailFile> file = listedFile(*m_controller, name);
    if (!file)
        return std::nullopt;
    return DocumentRun::Document::of(*file, m_controller->formatFilename(*file));
}

QCoro::Task<bool> MailActions::sendGdt(QString name, QString patientId, QString user) {
    return m_controller->exportAsGdt(name, patientId, user);
}

// Only the patient's id goes on to the controller.
QCoro::Task<bool> MailActions::sendFhir(QString name, fhir::FhirPatient patient, QString user) {
    return m_controller->exportAsFhir(name, patient.id, user);
}

QCoro::Task<> MailActions::archive(MailActionContext context, VexoMailController& controller, QString user,
                                   QStringList names, Done onDone) {
    MailActions inbox(controller);
    // Copied before the context is moved into the run, since the failure message at the end still
    // needs it.
    const MailActionContext shown = context;
    const DocumentRun run(std::move(context), inbox, texts(controller));
    core::files::FileFailures failed;
    for (const QString& name : names) {
        // Asked again before each file, because the previous co_await may have suspended for any
        // length of time. Stopping here skips both the failure message and onDone.
        if (!run.going())
            co_return;
        if (!run.listed(name))
            continue;
        // The result is dereferenced unchecked, so this must stay behind the listed() check with
        // no co_await between them.
        const QString archiveFolder = listedFile(controller, name)->archiveFolder;
        QCoro::Task<core::files::FileFailures> moving = controller.moveFiles({name}, user, archiveFolder);
        failed.merge(co_await std::move(moving));
    }
    if (!run.going())
        co_return;
    // Failures of all files are merged into one message, and onDone still runs after it.
    if (!failed.isEmpty())
        shown.tell(failed.text(), core::ui::shell::MessageBar::Kind::Error);
    if (onDone)
        onDone({});
}

QCoro::Task<> MailActions::remove(MailActionContext context, VexoMailController& controller, QString user,
                                  QStringList names, Done onDone) {
    // This is a plain function that returns the task, so its parameters end on return; the lambda
    // therefore holds copies, and the unique_ptr hands the MailActions over.
    return DocumentRun::over(
        std::move(context), std::make_unique<MailActions>(controller), texts(controller),
        [user, names, onDone](DocumentRun& run) { return run.remove(user, names, onDone); });
}

QCoro::Task<> MailActions::exportToGdt(MailActionContext context, VexoMailController& controller,
                                       QString user, QStringList names, Done onDone) {
    return DocumentRun::over(
        std::move(context), std::make_unique<MailActions>(controller), texts(controller),
        [user, names, onDone](DocumentRun& run) { return run.handOverGdt(user, names, onDone); });
}

QCoro::Task<> MailActions::exportToFhir(MailActionContext context, VexoMailController& controller,
                                        QString user, QStringList names, Done onDone) {
    return DocumentRun::over(
        std::move(context), std::make_unique<MailActions>(controller), texts(controller),
        [user, names, onDone](DocumentRun& run) { return run.handOverFhir(user, names, onDone); });
}

} // namespace vexo::mail::ui
