#pragma once

#include <QString>

#include <chrono>
#include <memory>

#include "core/gdt/mount_table.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/gdt_patient_session.h"
#include "modules/forms/vexoform_result.h"
#include "platform/clock.h"
#include "platform/coro.h"

namespace vexo::platform {
class FileLayer;
class FileWorker;
} // namespace vexo::platform

namespace vexo::forms {

// Writes the forms module's GDT answer to one request into the GDT import folder: record 6310 with
// the completed PDF, or the short record 6310 without a document. Built for each answer. The PDF
// and the import folder are looked at only on the file worker.
class GdtTransferAdapter {
public:
    static constexpr std::chrono::milliseconds kDefaultReadyLimit{15000};

    GdtTransferAdapter(QString importDir, std::shared_ptr<platform::FileWorker> files,
                       std::shared_ptr<const platform::Clock> clock,
                       std::shared_ptr<const gdt::MountTable> mounts, std::chrono::milliseconds readyLimit,
                       core::Logger log);

    // A print-only result gives the closing record. Throws platform::StateError when the PDF does
    // not become ready, gdt::GdtError when the file cannot be written.
    QCoro::Task<> writeResult(VexoformResult result, GdtPatientSession session);
    QCoro::Task<> writeCancellation(GdtPatientSession session);

    // True once the PDF kept its length over two looks, looks complete and can be opened for writing;
    // false when that did not happen within readyLimit worth of looks (one per 250 ms).
    QCoro::Task<bool> waitForFileReadyAndUnlocked(QString file);
    // Begins with "%PDF-" and has "%%EOF" in its last 1024 bytes; never throws. File worker only.
    static bool isPdfCompleteAndValid(const platform::FileLayer& files, const QString& file);

private:
    QCoro::Task<> write(QByteArray record);

    const core::Logger m_log;
    QString m_importDir;
    std::shared_ptr<platform::FileWorker> m_files;
    std::shared_ptr<const platform::Clock> m_clock;
    std::shared_ptr<const gdt::MountTable> m_mounts;
    std::chrono::milliseconds m_readyLimit;
};

} // namespace vexo::forms
