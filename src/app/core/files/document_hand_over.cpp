/*
 * Carries a document from an inbox to the practice system by one of two routes, toGdt and toFhir.
 * Both make an archive copy, wait for a file to be unlocked, write the record or FHIR document and
 * then clear the inbox; a throw on the way skips the clearing. The steps are coroutines that pass
 * small jobs to the shared file worker and await each one before the next, so their order in the
 * code is the order on disk. The jobs capture their paths by value and touch no member of the
 * object.
 */
#include "core/files/document_hand_over.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include "core/fhir/fhir_transfer.h"
#include "core/files/safe_name.h"
#include "core/files/sidecar_store.h"
#include "core/gdt/gdt_answer_record.h"
#include "core/gdt/gdt_utils.h"
#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/file_worker.h"

namespace vexo::core::files {

namespace {

// "Brief" gives Brief.pdf for k = 0 and Brief_2.pdf for k = 2; an empty extension counts as pdf.
QString numbered(const QString& base, int k, const QString& extension) {
    const QString suffix = QLatin1Char('.') + (extension.isEmpty() ? QStringLiteral("pdf") : extension);
    return k == 0 ? base + suffix : base + QLatin1Char('_') + QString::number(k) + suffix;
}

// Copies source into folder under the first free numbered name; the path, or none (error says why).
QString copyNumbered(const platform::FileLayer& files, const QString& source, const QString& folder,
                     const QString& base, const QString& extension, QString* error = nullptr) {
    const QDir dir(folder);
    for (int k = 0; k < 100000; ++k) {
        const QString target = dir.filePath(numbered(base, k, extension));
        if (files.stat(target).exists)
            continue;
        // The first free name decides: a failed copy ends the search instead of trying the next
        // number, since a full or unreachable folder would fail for those as well.
        return files.copy(source, target, error) ? target : QString();
    }
    // Reached when all 100000 names are occupied; error is not set here, so a caller needs a text
    // of its own for that case.
    return {};
}

} // namespace

DocumentHandOver::DocumentHandOver(std::shared_ptr<platform::FileWorker> files, QString archiveFolder,
                                   std::shared_ptr<const gdt::MountTable> mounts,
                                   std::shared_ptr<const platform::Clock> clock)
    : m_files(std::move(files))
    , m_archiveFolder(std::move(archiveFolder))
    , m_mounts(std::move(mounts))
    , m_clock(std::move(clock)) {}

QString DocumentHandOver::archiveFolderFor(const platform::AppPaths& paths) {
    const QString root =
        platform::isBuildTreeRun(paths.executableDir) ? paths.executableDir : paths.appSupport;
    return QDir(root).filePath(QStringLiteral("archiv"));
}

// Name and type come from the export copy, not from the title, so the record describes the file it
// points at. The type is put in lower case (PDF becomes pdf), and 6302 and 6304 carry the same
// text.
QByteArray DocumentHandOver::gdtRecord(const CoreSettings& settings, const QString& patientId,
                                       const QString& exportCopy, const QString& windowsPath) {
    const QString stem = SidecarStore::baseName(QFileInfo(exportCopy).fileName());
    const QString type = QFileInfo(exportCopy).suffix().toLower();
    return gdt::GdtAnswerRecord(settings.gdt_encoding)
        .addSettingsHeader(settings)
        .add(QStringLiteral("3000"), patientId)
        .add(QStringLiteral("8402"), settings.gdt_procedure)
        .add(QStringLiteral("6302"), stem)
        .add(QStringLiteral("6303"), type.isEmpty() ? QStringLiteral("pdf") : type)
        .add(QStringLiteral("6304"), stem)
        .add(QStringLiteral("6305"), windowsPath)
        .bytes();
}

// Polls with one short worker job per look and sleeps between the jobs, not inside them, so a long
// wait does not hold up the worker. The deadline is checked before a look, so the call can run
// past it by one look and one sleep. A timeout of 0 returns false without looking.
QCoro::Task<bool> DocumentHandOver::waitForFileUnlocked(QString path, int timeoutMs) {
    // A time limit, not a moment: measured on the monotonic timer, which no clock change moves.
    const QDeadlineTimer deadline(timeoutMs);
    // A reference of its own keeps the worker alive while the coroutine is suspended.
    const std::shared_ptr<platform::FileWorker> worker = m_files;
    while (!deadline.hasExpired()) {
        auto job = [path](const platform::FileLayer& files) {
            // The size is checked too, because a file just created by its writer may be there and
            // still be empty.
            return files.stat(path).size > 0 && files.canOpenForAppend(path);
        };
        QCoro::Task<bool> probing = worker->run(job);
        if (co_await std::move(probing)) {
            co_await platform::sleepFor(150);
            co_return true;
        }
        co_await platform::sleepFor(200);
    }
    co_return false;
}

// The parameters are taken by value because the coroutine may still need them after the caller's
// own strings are gone. No folder, a folder that cannot be made and a failed copy all end in an
// empty path.
QCoro::Task<QString> DocumentHandOver::archive(QString source, QString base, QString extension) {
    const QString folder = m_archiveFolder;
    if (folder.isEmpty())
        co_return QString();
    auto job = [source, folder, base, extension](const platform::FileLayer& files) {
        return files.makePath(folder) ? copyNumbered(files, source, folder, base, extension) : QString();
    };
    QCoro::Task<QString> copying = m_files->run(job);
    co_return co_await std::move(copying);
}

QCoro::Task<> DocumentHandOver::removeFromInbox(HandOverDocument document) {
    const QString path = QDir(document.folder).filePath(document.fileName);
    auto removeDocument = [path](const platform::FileLayer& files) {
        // A file that is already gone counts as removed, so it causes no second attempt.
        return !files.stat(path).exists || files.remove(path);
    };
    QCoro::Task<bool> first = m_files->run(removeDocument);
    if (!co_await std::move(first)) {
        co_await platform::sleepFor(200);
        QCoro::Task<bool> second = m_files->run(removeDocument);
        co_await std::move(second);
    }
    auto removeSidecars = [document](const platform::FileLayer& files) {
        SidecarStore::removeSidecars(files, document.folder, document.fileName);
    };
    QCoro::Task<> sidecars = m_files->run(removeSidecars);
    co_await std::move(sidecars);
}

// The export copy comes first because the record needs its final name and path. Errors up to and
// including the archive step leave directly; from the unlock wait on, a failure first takes the
// export copy back.
QCoro::Task<DocumentHandOver::GdtResult> DocumentHandOver::toGdt(HandOverDocument document, QString patientId,
                                                                 CoreSettings settings,
                                                                 QString exportFolder) {
    const QString source = QDir(document.folder).filePath(document.fileName);
    // safeName runs last, so its result is what becomes the file name, whatever the umlaut
    // replacement produced from the outside title.
    const QString base = safeName(gdt::sanitizeUmlauts(document.title));
    const QString extension = document.extension;
    auto copyJob = [source, exportFolder, base, extension](const platform::FileLayer& files) {
        QString error;
        // A blank folder is refused before makePath, since joining a name to an empty path gives a
        // relative one that would land in the working directory.
        if (exportFolder.trimmed().isEmpty() || !files.makePath(exportFolder, &error))
            throw platform::StorageError(QStringLiteral("Der Export-Ordner ist nicht erreichbar: ") +
                                         exportFolder);
        // Checked apart from the copy so that a vanished document gets its own message.
        if (!files.stat(source).isFile)
            throw platform::StorageError(QStringLiteral("Die Datei ist nicht mehr da: ") + source);
        const QString copy = copyNumbered(files, source, exportFolder, base, extension, &error);
        if (copy.isEmpty()) {
            const QString text =
                QStringLiteral("Die Datei konnte nicht in den Export-Ordner kopiert werden: ") + source;
            throw platform::StorageError(
                error.isEmpty() ? text : text + QStringLiteral(" (") + error + QLatin1Char(')'));
        }
        return copy;
    };
    QCoro::Task<QString> copying = m_files->run(copyJob);
    const QString exportCopy = co_await std::move(copying);
    // Starts from the name the export copy got, then numbers on its own: if that base is Brief_1
    // and the archive already holds Brief_1.pdf, the archive copy becomes Brief_1_1.pdf.
    QCoro::Task<QString> archiving =
        archive(source, SidecarStore::baseName(QFileInfo(exportCopy).fileName()), extension);
    co_await std::move(archiving);

    GdtResult result{exportCopy, {}};
    // C++ allows no co_await inside a catch block, so the exception is kept here and the export
    // copy is removed after the block.
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> waiting = waitForFileUnlocked(exportCopy, unlockTimeoutMs);
        // The answer is not used: after a timeout the record is written all the same.
        co_await std::move(waiting);
        // The shared pointer is copied into the job, so the mount table outlives the translation.
        auto translate = [exportCopy, mounts = m_mounts](const platform::FileLayer&) {
            return gdt::getWindowsPathForGdt(QFileInfo(exportCopy).absoluteFilePath(), *mounts);
        };
        QCoro::Task<QString> translating = m_files->run(translate);
        const QString windowsPath = co_await std::move(translating);
        const QByteArray record = gdtRecord(settings, patientId, exportCopy, windowsPath);
        QCoro::Task<QString> writing = gdt::writeGdtFile(*m_files, settings.gdt_import_dir, record, *m_clock);
        result.gdtFile = co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing reached the practice system: the export copy would only be handed over twice.
        auto takeBack = [exportCopy](const platform::FileLayer& files) {
            files.remove(exportCopy);
        };
        QCoro::Task<> undoing = m_files->run(takeBack);
        co_await std::move(undoing);
        std::rethrow_exception(failure);
    }
    // Stands outside the try on purpose of order: the record now points at the export copy, so an
    // error while clearing the inbox must not remove that copy.
    QCoro::Task<> removing = removeFromInbox(document);
    co_await std::move(removing);
    co_return result;
}

// Waits on the inbox file itself, as this route makes no export copy and the transfer is given the
// source path. For the same reason there is nothing to take back, and exceptions pass straight to
// the caller.
QCoro::Task<> DocumentHandOver::toFhir(HandOverDocument document, QString patientResourceId,
                                       fhir::FhirSession& session) {
    const QString source = QDir(document.folder).filePath(document.fileName);
    QCoro::Task<bool> waiting = waitForFileUnlocked(source, unlockTimeoutMs);
    co_await std::move(waiting);
    const QString title = document.title;
    QCoro::Task<QString> archiving =
        archive(source, safeName(gdt::sanitizeUmlauts(title)), document.extension);
    co_await std::move(archiving);
    fhir::T2medFhirTransfer transfer(session);
    // The lambda is a coroutine that uses its captures through the closure object, and it holds
    // transfer by reference. Both must therefore stay locals of this function until the await
    // below has finished; a temporary lambda could be gone while its body is still running.
    auto write = [&transfer, title, source](fhir::FhirTreatmentSession context) -> QCoro::Task<> {
        QCoro::Task<> writing = transfer.writeDocumentReference(context, title, source, title);
        co_await std::move(writing);
    };
    QCoro::Task<> writingInContext = transfer.writeInTreatmentSession(patientResourceId, write);
    co_await std::move(writingInContext);
    // Reached when the write has returned without throwing; moved further up, a failed transfer
    // would lose the document from the inbox.
    QCoro::Task<> removing = removeFromInbox(document);
    co_await std::move(removing);
}

} // namespace vexo::core::files
