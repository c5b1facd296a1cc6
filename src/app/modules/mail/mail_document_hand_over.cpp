/*
 * Translates an inbox document into the shared hand-over's form and runs one of two routes, GDT or
 * FHIR. Each call builds its own hand-over object, so calls share only the members set in the
 * constructor and the current unlockTimeoutMs. That object stays in the coroutine's frame until
 * the awaited write has ended.
 */
#include "modules/mail/mail_document_hand_over.h"

#include <QFileInfo>

#include "core/core_settings_controller.h"
#include "core/files/document_hand_over.h"
#include "platform/app_error.h"
#include "platform/clock.h"

namespace vexo::mail {

namespace {

// A source path /in/a/scan.pdf gives the folder /in/a and the file name scan.pdf. An empty
// extension leaves the default of the target type in place.
core::files::HandOverDocument inboxDocument(const HandOverDocument& document) {
    core::files::HandOverDocument handed;
    handed.folder = QFileInfo(document.sourcePath).absolutePath();
    handed.fileName = QFileInfo(document.sourcePath).fileName();
    handed.title = document.title;
    if (!document.extension.isEmpty())
        handed.extension = document.extension;
    return handed;
}

} // namespace

// The settings controller and the session are not owned and must outlive this object. The session
// may be null; then only writeFhir() refuses to work.
MailDocumentHandOver::MailDocumentHandOver(std::shared_ptr<platform::FileWorker> files,
                                           core::CoreSettingsController& settings, fhir::FhirSession* session,
                                           QString programArchive,
                                           std::shared_ptr<const gdt::MountTable> mounts,
                                           std::shared_ptr<const platform::Clock> clock)
    : m_files(std::move(files))
    , m_settings(settings)
    , m_session(session)
    , m_programArchive(std::move(programArchive))
    , m_mounts(std::move(mounts))
    , m_clock(std::move(clock)) {}

QCoro::Task<> MailDocumentHandOver::writeGdt(HandOverDocument document, QString patientId, QString) {
    // The mailbox's archive folder is where the practice system picks the copy up; no second copy.
    core::files::DocumentHandOver handOver(m_files, QString(), m_mounts, m_clock);
    handOver.unlockTimeoutMs = unlockTimeoutMs;
    // Read at each call, so a changed setting applies to the next document.
    const core::CoreSettings settings = m_settings.values();
    QCoro::Task<core::files::DocumentHandOver::GdtResult> writing =
        handOver.toGdt(inboxDocument(document), patientId, settings, document.archiveFolder);
    co_await std::move(writing);
}

QCoro::Task<> MailDocumentHandOver::writeFhir(HandOverDocument document, QString patientResourceId, QString) {
    if (!m_session)
        throw platform::StateError(QStringLiteral("Die Verbindung zu T2med ist nicht eingerichtet."));
    core::files::DocumentHandOver handOver(m_files, m_programArchive, m_mounts, m_clock);
    handOver.unlockTimeoutMs = unlockTimeoutMs;
    QCoro::Task<> writing = handOver.toFhir(inboxDocument(document), patientResourceId, *m_session);
    co_await std::move(writing);
}

} // namespace vexo::mail
