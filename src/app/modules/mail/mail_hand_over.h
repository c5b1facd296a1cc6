#pragma once

#include <QString>

#include "platform/coro.h"

namespace vexo::mail {

// A downloaded file on its way to the practice system.
struct HandOverDocument {
    QString sourcePath;    // the file in its inbox folder
    QString title;         // the name it is shown under, without extension
    QString archiveFolder; // the archive folder of its mailbox
    QString extension;     // the file's own extension without the dot ("wav"): never assumed to be PDF
    QString contentType;   // the file's own media type ("audio/x-wav")
};

// Writes a downloaded file to the practice system, as a GDT record 6310 with its archive copy or as a
// FHIR document. The document organizer hands its files over the same way; one implementation serves
// both modules. The inbox removes the source and its sidecars once the write succeeded, when the
// hand-over has not done so already; a failed write leaves them in place.
class MailHandOver {
public:
    virtual ~MailHandOver() = default;
    // Each throws a platform::AppError with a German text when the write fails.
    virtual QCoro::Task<> writeGdt(HandOverDocument document, QString patientId, QString user) = 0;
    virtual QCoro::Task<> writeFhir(HandOverDocument document, QString patientResourceId, QString user) = 0;
};

} // namespace vexo::mail
