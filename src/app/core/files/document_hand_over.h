#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "core/core_settings.h"
#include "platform/coro.h"

namespace vexo::platform {
class Clock;
class FileWorker;
struct AppPaths;
} // namespace vexo::platform
namespace vexo::gdt {
class MountTable;
}
namespace vexo::fhir {
class FhirSession;
}

namespace vexo::core::files {

// A document file on its way to the practice system, whichever module's inbox it lies in.
struct HandOverDocument {
    QString folder;   // the inbox
    QString fileName; // the document in it; its sidecars travel with it
    QString title;    // the name it is handed over under, without extension (taken from outside)
    // The file's own type: the copies keep it ("wav" stays a .wav), 6303 names it.
    QString extension = QStringLiteral("pdf");
};

// Hands one document file over to the practice system: as a GDT record pointing at a copy in the
// export folder, or as a FHIR DocumentReference in a treatment context. The record (or the FHIR
// document) is written first; the document and its sidecars leave the inbox only after that
// succeeded, so a failure keeps the document in its inbox with its patient assignment. A copy goes
// to the archive folder either way (its failure is ignored). All file work runs on the file worker.
class DocumentHandOver {
public:
    struct GdtResult {
        QString exportCopy; // the PDF in the export folder
        QString gdtFile;    // the GDTIMP file in the GDT import folder
    };

    DocumentHandOver(std::shared_ptr<platform::FileWorker> files, QString archiveFolder,
                     std::shared_ptr<const gdt::MountTable> mounts,
                     std::shared_ptr<const platform::Clock> clock);

    // An empty archiveFolder makes no archive copy. The archive: "archiv" beside the program in a development
    // run, else in the application-support folder (an installed program's folder is not writable).
    static QString archiveFolderFor(const platform::AppPaths& paths);

    // Copies the document into exportFolder as sanitizeUmlauts(title).pdf (with _1, _2, ... while
    // taken), writes the 6310 record with the copy (6302-6305) into gdt_import_dir, then removes the
    // document and its sidecars. Throws platform::AppError; the export copy is taken back then.
    QCoro::Task<GdtResult> toGdt(HandOverDocument document, QString patientId, CoreSettings settings,
                                 QString exportFolder);
    // Writes the document as a DocumentReference of the patient (resource id) in a treatment context
    // of its own, which is closed also after a failed write; then removes the document and its
    // sidecars. Throws platform::AppError.
    QCoro::Task<> toFhir(HandOverDocument document, QString patientResourceId, fhir::FhirSession& session);

    // The 6310 record with the identity lines the settings switch on.
    static QByteArray gdtRecord(const CoreSettings& settings, const QString& patientId,
                                const QString& exportCopy, const QString& windowsPath);

    // Waits up to timeoutMs until the file is non-empty and can be opened for appending (a scanner or
    // the practice system may still hold it).
    QCoro::Task<bool> waitForFileUnlocked(QString path, int timeoutMs = 10000);

    // Delays in ms; tests shorten them.
    int unlockTimeoutMs = 10000;

private:
    // base.pdf, else base_1.pdf, base_2.pdf, ... in the folder, copied there exclusively; none when
    // the copy failed.
    QCoro::Task<QString> archive(QString source, QString base, QString extension);
    // The document (once more after 200 ms when that failed) and its sidecars.
    QCoro::Task<> removeFromInbox(HandOverDocument document);

    std::shared_ptr<platform::FileWorker> m_files;
    QString m_archiveFolder;
    std::shared_ptr<const gdt::MountTable> m_mounts;
    std::shared_ptr<const platform::Clock> m_clock;
};

} // namespace vexo::core::files
