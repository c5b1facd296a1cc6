/*
 * Answers one GDT request by building a record and writing it to the import folder. For a
 * completed form it first waits until the PDF has stopped growing, looks whole and opens for
 * append, and then describes the file in the record; a print-only result takes the short record
 * instead. Both ways meet in one write step, and the log note follows it, so it stands only for an
 * answer that was written. The looks at the PDF run as worker jobs, while the pauses between them
 * are awaited outside the worker.
 */
#include "modules/forms/gdt_transfer_adapter.h"

#include <QFileInfo>

#include <optional>

#include "core/gdt/gdt_answer_record.h"
#include "core/gdt/gdt_utils.h"
#include "modules/forms/forms_log.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/file_worker.h"

namespace vexo::forms {

using namespace gdt;

namespace {
// Pause between two looks; it also converts the time limit into a number of looks.
constexpr int kPollMs = 250;
// Extra pause after the successful look, before the PDF is reported ready.
constexpr int kSettleMs = 150;

// One look at the PDF: its length, and whether it is ready (only asked when the length held).
struct PdfLook {
    // Empty when the file is absent or has no bytes yet.
    std::optional<qint64> length;
    bool ready = false;
};
} // namespace

GdtTransferAdapter::GdtTransferAdapter(QString importDir, std::shared_ptr<platform::FileWorker> files,
                                       std::shared_ptr<const platform::Clock> clock,
                                       std::shared_ptr<const MountTable> mounts,
                                       std::chrono::milliseconds readyLimit, core::Logger log)
    : m_log(std::move(log))
    , m_importDir(std::move(importDir))
    , m_files(std::move(files))
    , m_clock(std::move(clock))
    , m_mounts(std::move(mounts))
    , m_readyLimit(readyLimit) {}

QCoro::Task<> GdtTransferAdapter::writeResult(VexoformResult result, GdtPatientSession session) {
    // Decided before the wait: the short record names no PDF, so a locked or missing file cannot
    // hold it up.
    if (result.printOnly) {
        QCoro::Task<> closing = writeCancellation(session);
        co_await std::move(closing);
        co_return;
    }
    const QString pdf = result.pdfFile;
    QCoro::Task<bool> waiting = waitForFileReadyAndUnlocked(pdf);
    const bool ready = co_await std::move(waiting);
    // Nothing has been written yet, so a PDF that never became ready leaves no record pointing to
    // it.
    if (!ready) {
        const QString message =
            QStringLiteral("Die PDF-Datei \"") + QFileInfo(pdf).fileName() +
            QStringLiteral("\" ist noch gesperrt oder unvollständig. GDT-Export abgebrochen.");
        m_log.error(message);
        throw platform::StateError(message);
    }
    const QFileInfo info(pdf);
    // Field 6305 carries the path translated through the mount table, while 6302 keeps the folder
    // as this computer sees it.
    const QString windowsPath = getWindowsPathForGdt(info.absoluteFilePath(), *m_mounts);
    // The forms answer is always Latin-1; a character it cannot carry becomes "?" rather than
    // losing the whole answer.
    const QByteArray record = GdtAnswerRecord(QString::fromLatin1(kGdtEncodingLatin1))
                                  .add(QStringLiteral("3000"), session.patientId())
                                  .add(QStringLiteral("6220"), QStringLiteral("Befund Formulare"))
                                  .add(QStringLiteral("6301"), info.fileName())
                                  .add(QStringLiteral("6302"), info.absolutePath())
                                  .add(QStringLiteral("6303"), QStringLiteral("PDF"))
                                  .add(QStringLiteral("6304"), result.recordText)
                                  .add(QStringLiteral("6305"), windowsPath)
                                  .add(QStringLiteral("8315"), session.sender())
                                  .add(QStringLiteral("8316"), session.receiver())
                                  .add(QStringLiteral("8402"), session.procedure())
                                  .bytes();
    QCoro::Task<> writing = write(record);
    co_await std::move(writing);
    m_log.note(QStringLiteral("Formular ") + result.key +
               QStringLiteral(" verarbeitet und als GDT für Pat-ID ") + session.patientId() +
               QStringLiteral(" ausgegeben."));
}

QCoro::Task<> GdtTransferAdapter::writeCancellation(GdtPatientSession session) {
    // The answer names the practice system as receiver and this program under the id it was addressed by.
    GdtAnswerRecord record(QString::fromLatin1(kGdtEncodingLatin1));
    // A request with 8316 = A and 8315 = B is answered with 8315 = A and 8316 = B; writeResult()
    // swaps them in the same way.
    record.add(QStringLiteral("8315"), session.sender())
        .add(QStringLiteral("8316"), session.receiver())
        .add(QStringLiteral("3000"), session.patientId());
    // Only fields the request had are copied, an empty one as empty; no fallback text is put in
    // for a missing name.
    for (const char* id : {"3101", "3102", "3103", "3104"}) {
        const QString fieldId = QString::fromLatin1(id);
        if (session.fields().contains(fieldId))
            record.add(fieldId, session.fields().value(fieldId));
    }
    record.add(QStringLiteral("8402"), session.procedure());
    QCoro::Task<> writing = write(record.bytes());
    co_await std::move(writing);
    m_log.note(QStringLiteral("Bearbeitung abgebrochen/übersprungen, GDT-Abschluss ausgegeben."));
}

QCoro::Task<> GdtTransferAdapter::write(QByteArray record) {
    // An exception from this await passes through to the caller, which then skips its log note.
    QCoro::Task<QString> writing = writeGdtFile(*m_files, m_importDir, record, *m_clock);
    co_await std::move(writing);
}

QCoro::Task<bool> GdtTransferAdapter::waitForFileReadyAndUnlocked(QString file) {
    // The limit is a number of looks, one per poll interval: on a busy machine the writer gets as many
    // chances as on an idle one, and the wait never depends on how fast the looks themselves run.
    const qint64 looks = (m_readyLimit.count() + kPollMs - 1) / kPollMs;
    std::optional<qint64> lastLength;
    // The count is rounded up: 15000 ms gives 60 looks, 600 ms gives 3, and 0 gives none and false
    // at once. Readiness needs two looks to compare, so only a limit above 250 ms can succeed.
    for (qint64 made = 0; made < looks; ++made) {
        auto job = [file, lastLength](const platform::FileLayer& files) {
            PdfLook look;
            const platform::FileStat info = files.stat(file);
            if (!info.exists || info.size <= 0)
                return look;
            look.length = info.size;
            // The tests stop at the first no, so the content is read only once the length has
            // held. On the first look lastLength is empty and equals no size. Sizes of 4000, 9000
            // and 9000 can be ready at the third look at the earliest.
            look.ready =
                lastLength == info.size && isPdfCompleteAndValid(files, file) && files.canOpenForAppend(file);
            return look;
        };
        QCoro::Task<PdfLook> looking = m_files->run(job);
        const PdfLook look = co_await std::move(looking);
        if (look.ready) {
            co_await platform::sleepFor(kSettleMs);
            co_return true;
        }
        // A look that found nothing keeps the older length: 9000, absent, 9000 counts as held.
        if (look.length)
            lastLength = look.length;
        // No pause after the last look, since no other look would follow it.
        if (made + 1 < looks)
            co_await platform::sleepFor(kPollMs);
    }
    co_return false;
}

bool GdtTransferAdapter::isPdfCompleteAndValid(const platform::FileLayer& files, const QString& file) {
    // Looks at the file afresh; a folder or a file under 32 bytes is refused before anything is
    // read.
    const platform::FileStat info = files.stat(file);
    if (!info.isFile || info.size < 32)
        return false;
    const std::optional<QByteArray> head = files.read(file, nullptr, 0, 5);
    if (!head || *head != "%PDF-")
        return false;
    // A short file is read whole: 600 bytes give a tail of 600 from offset 0, while 5000 bytes
    // give 1024 from offset 3976.
    const qint64 tail = std::min<qint64>(info.size, 1024);
    const std::optional<QByteArray> end = files.read(file, nullptr, info.size - tail, tail);
    // A read that gives no data counts as not complete, just as for the head, so the waiting loop
    // simply looks again.
    return end && end->contains("%%EOF");
}

} // namespace vexo::forms
