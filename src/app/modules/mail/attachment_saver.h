#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "modules/mail/mail_message.h"
#include "platform/app_error.h"

class QDateTime;

namespace vexo::mail {

class DownloadJournal;

// A saved attachment or one of its sidecars could not be written.
class AttachmentWriteError : public platform::StorageError {
public:
    AttachmentWriteError(QString fileName, QString message)
        : platform::StorageError(std::move(message))
        , m_fileName(std::move(fileName)) {}
    const QString& fileName() const { return m_fileName; }

private:
    QString m_fileName;
};

// Saves the attachments of one mail into an inbox folder, each with its .meta and .json sidecars.
// Blocking file work: runs on a worker thread (inside the history transaction).
class AttachmentSaver {
public:
    // Keeps only A–Z, a–z, 0–9, ".", "_", "-" and the blank, then trims.
    static QString sanitizeFilename(const QString& name);
    // The name a part is saved under before collisions are resolved, or none when the part is no
    // attachment. nowMs names unnamed parts. The result goes through the shared safe name (it stays
    // inside its folder, is never hidden), can never be taken for a sidecar and leaves room for the
    // sidecars' names within 255 bytes.
    static std::optional<QString> attachmentName(const MailPart& part, qint64 nowMs);

    // Writes every attachment and its sidecars through the journal into its folder and places them
    // under their final names; returns the number of attachments. A damaged part is left out (the caller
    // reports it). now names unnamed parts and stamps the download. Throws AttachmentWriteError for a
    // file that can't be written and platform::StorageError for a part whose body does not decode
    // (an empty part is saved as an empty file).
    static int saveAll(DownloadJournal& journal, const MailMessage& message, const QDateTime& now);
};

} // namespace vexo::mail
