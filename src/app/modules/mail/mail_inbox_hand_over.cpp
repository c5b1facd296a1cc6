/*
 * Passes one listed inbox file to the practice system through m_writer and removes it from the
 * inbox afterwards. handOver() builds the document description from the listing and the settings,
 * awaits the GDT or FHIR write, and only after a write without an exception deletes the file and
 * its sidecars on the file worker. It then waits for a new listing, so the caller gets true after
 * the inbox has been looked at again.
 */
#include "modules/mail/mail_inbox_hand_over.h"

#include <optional>

#include <QDir>
#include <QMimeDatabase>

#include "core/files/document_name_scheme.h"
#include "modules/mail/mail_activity_log.h"
#include "modules/mail/mail_hand_over.h"
#include "modules/mail/mail_inbox_files.h"
#include "modules/mail/mail_settings_store.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/file_worker.h"

namespace vexo::mail {

MailInboxHandOver::MailInboxHandOver(MailInboxFiles& inbox, const MailSettingsStore& settings,
                                     MailActivityLog& activity, std::shared_ptr<platform::FileWorker> files,
                                     QObject* parent)
    : QObject(parent)
    , m_inbox(inbox)
    , m_settings(settings)
    , m_activity(activity)
    , m_fileWorker(std::move(files)) {}

QString MailInboxHandOver::formatFilename(const EmailFile& file, const VexoMailSettings& settings) {
    core::files::DocumentName name;
    name.fileName = file.fileName;
    name.patientId = file.patientId;
    name.lastName = file.lastName;
    name.firstName = file.firstName;
    name.dob = file.dob;
    name.description = file.description;
    name.manuallyRenamed = file.manuallyRenamed;
    // The switches are passed by position, so their order must match the fields of NameFlags.
    return core::files::DocumentNameScheme::formatFilename(
        name, core::files::NameFlags{settings.defaultIncludeLastName, settings.defaultIncludeFirstName,
                                     settings.defaultIncludeDob, settings.defaultIncludeDesc});
}

QCoro::Task<bool> MailInboxHandOver::handOver(QString name, QString patientId, QString user, Target target) {
    const std::optional<EmailFile> file = m_inbox.listed(name);
    if (!file)
        co_return false;
    // Checked before the document is built, as the writer stays null until setWriter() is called.
    if (!m_writer) {
        m_activity.error(QStringLiteral("Übergabe an das Praxissystem ist nicht eingerichtet: ") + name);
        co_return false;
    }
    HandOverDocument document;
    document.sourcePath = QDir(file->inboxFolder).filePath(name);
    // The last dot decides: "Befund.v2.PDF" has it at index 9, which gives the extension "pdf". A
    // name without a dot gives -1 and an empty extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString shown = formatFilename(*file, m_settings.values());
    // The title comes from the formatted name, while sourcePath keeps the name on disk. Without a
    // dot, left(-1) returns the whole string, so the title is then complete too.
    document.title = shown.left(shown.lastIndexOf(QLatin1Char('.')));
    document.extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    document.archiveFolder = file->archiveFolder;
    // Matching by extension alone never opens the file, so no slow share is read on this thread.
    // An unknown extension gives application/octet-stream.
    document.contentType = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    QString failure;
    try {
        if (target == Target::Gdt) {
            QCoro::Task<> writing = m_writer->writeGdt(document, patientId, user);
            co_await std::move(writing);
        } else {
            m_activity.note(QStringLiteral("Schritt 1: Lege FHIR-Behandlungskontext an..."), user);
            QCoro::Task<> writing = m_writer->writeFhir(document, patientId, user);
            co_await std::move(writing);
        }
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    // Leaving here keeps the file and its sidecars in place, so the hand-over can be tried again.
    if (!failure.isEmpty()) {
        m_activity.error(target == Target::Gdt
                             ? QStringLiteral("GDT Export Fehler: ") + failure
                             : QStringLiteral("FHIR EXPORT FEHLER bei %1: %2").arg(name, failure));
        co_return false;
    }
    // Written: now the file leaves the inbox (a second try after a short pause, as a viewer may still
    // hold it), with its sidecars. The pause is waited here, not on the worker every module shares.
    const QString source = document.sourcePath;
    QCoro::Task<bool> removing = m_fileWorker->run(this, [source](const platform::FileLayer& files) {
        // A file that is already gone counts as removed, which spares the pause and the second
        // try.
        return files.remove(source) || !files.stat(source).exists;
    });
    const bool removed = co_await std::move(removing);
    if (!removed)
        co_await platform::sleepFor(200, this);
    // The sidecars go after the document, in the same job as its second try. Their names append to
    // the full file name: scan.pdf has scan.pdf.meta and scan.pdf.json.
    QCoro::Task<> finishing = m_fileWorker->run(this, [source, removed](const platform::FileLayer& files) {
        if (!removed)
            files.remove(source);
        files.remove(source + QStringLiteral(".meta"));
        files.remove(source + QStringLiteral(".json"));
    });
    co_await std::move(finishing);
    m_activity.note(
        target == Target::Gdt
            ? QStringLiteral("GDT Export: %1 für Pat-ID %2 gesendet.").arg(name, patientId)
            : QStringLiteral("FHIR Export ABGESCHLOSSEN: %1 erfolgreich an T2med übertragen.").arg(name),
        user);
    QCoro::Task<> listing = m_inbox.refresh();
    co_await std::move(listing);
    co_return true;
}

} // namespace vexo::mail
