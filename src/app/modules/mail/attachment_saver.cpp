/*
 * Turns the parts of one mail into files by way of a DownloadJournal. For each part saveAll()
 * settles a name, decodes the bytes, picks a free name and stages three files: the attachment, its
 * .meta and its .json. They get their final names only in place(), after the last part has been
 * staged. The caller then ends the attempt with settle() or, after an exception, with discard().
 */
#include "modules/mail/attachment_saver.h"

#include <QDateTime>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include "core/files/collision_name.h"
#include "core/files/safe_name.h"
#include "modules/mail/download_journal.h"
#include "modules/mail/email_history_db.h"
#include "platform/file_layer.h"

namespace vexo::mail {

namespace {

// The part's bytes; none when a body is there but decodes to nothing. A part without any body is a
// valid empty attachment (a zero-byte file sent along) and is saved as an empty file.
std::optional<QByteArray> contentOf(const MailPart& part) {
    if (!part.content.isEmpty())
        return part.content;
    QString text = part.text;
    // The strict decoding below stops at any character outside the alphabet, line breaks included,
    // and mail bodies are folded into lines: "SGVs\r\nbG8=" has to become "SGVsbG8=" to give
    // "Hello".
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    if (text.isEmpty())
        return QByteArray();
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The missing value makes saveAll() throw, so a broken body is never saved as an empty file.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

nlohmann::ordered_json dateOrNull(const QDateTime& date) {
    if (!date.isValid())
        return nullptr;
    return EmailHistoryDb::isoLocal(date).toStdString();
}

} // namespace

// Other characters are dropped, not replaced: "Rechnung März.pdf" gives "Rechnung Mrz.pdf".
// Trimming comes last because a dropped character can leave a blank at the edge: "ä b.pdf" gives
// "b.pdf".
QString AttachmentSaver::sanitizeFilename(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
            u == '_' || u == '-' || u == ' ')
            out += c;
    }
    return out.trimmed();
}

std::optional<QString> AttachmentSaver::attachmentName(const MailPart& part, qint64 nowMs) {
    const QString type = part.mediaType.isEmpty() ? QStringLiteral("text/plain") : part.mediaType.toLower();
    if (type.startsWith(QLatin1String("multipart/")))
        return std::nullopt;
    const QString stamp = QString::number(nowMs);
    QString name = part.fileName.trimmed();
    if (name.isEmpty()) {
        // Unnamed audio, video and PDF parts count as attachments whatever their disposition says;
        // other unnamed parts must be marked as one, or they are taken for mail text and left out.
        if (type.startsWith(QLatin1String("audio/")) || type.startsWith(QLatin1String("video/")) ||
            type.contains(QLatin1String("application/pdf"))) {
            // The first match decides: "audio/mpeg" gives mp3, "audio/x-wav" falls through to wav.
            const QString ext = type.contains(QLatin1String("mp3")) || type.contains(QLatin1String("mpeg"))
                                    ? QStringLiteral("mp3")
                                : type.contains(QLatin1String("pdf")) ? QStringLiteral("pdf")
                                                                      : QStringLiteral("wav");
            name = QStringLiteral("voicemail_") + stamp + QLatin1Char('.') + ext;
        } else if (part.disposition.toLower().contains(QLatin1String("attachment"))) {
            name = QStringLiteral("attachment_") + stamp + QStringLiteral(".dat");
        } else {
            return std::nullopt;
        }
    }
    // Runs before the filter, so "Befund" becomes "Befund.dat" and a name of umlauts alone is
    // reduced to ".dat", which the check below catches.
    if (!name.contains(QLatin1Char('.')))
        name += type.startsWith(QLatin1String("audio/")) ? QStringLiteral(".wav") : QStringLiteral(".dat");
    name = sanitizeFilename(name);
    // Nothing left before the extension ("äöü.dat" gives ".dat"): the fallback name, not a bare extension.
    if (name.startsWith(QLatin1Char('.')) && name.count(QLatin1Char('.')) == 1)
        name.clear();
    name = core::files::safeName(name, QStringLiteral("attachment_") + stamp + QStringLiteral(".dat"));
    // A sender must not be able to plant a sidecar for another file, nor the note of a move cut short
    // (the next listing would act on it).
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String(".json")) || lower.endsWith(QLatin1String(".meta")) ||
        lower.endsWith(QLatin1String(".moving")))
        name += QStringLiteral(".dat");
    // Shortened last, because the ".dat" added above counts too: 243 bytes plus 5 for ".json" plus
    // 7 for the temporary name make 255.
    return core::files::fitName(name, DownloadJournal::kMaxNameBytes);
}

int AttachmentSaver::saveAll(DownloadJournal& journal, const MailMessage& message, const QDateTime& now) {
    int count = 0;
    bool madeFolder = false;
    for (const MailPart& part : message.parts) {
        if (part.damaged)
            continue;
        // Unnamed parts of one mail share the same stamp and may get the same name here;
        // freeName() below tells them apart.
        const std::optional<QString> name = attachmentName(part, now.toMSecsSinceEpoch());
        if (!name)
            continue;
        const std::optional<QByteArray> bytes = contentOf(part);
        if (!bytes)
            throw platform::StorageError(QStringLiteral("Anhang \"") + *name +
                                         QStringLiteral("\" konnte nicht dekodiert werden."));
        // Made only once there is something to save, so a mail without attachments leaves no new
        // folder.
        if (!madeFolder && !journal.files().makePath(journal.folder()))
            throw AttachmentWriteError(*name, QStringLiteral("Ordner kann nicht angelegt werden: ") +
                                                  journal.folder());
        madeFolder = true;
        // The sidecars count too: a .meta left without its file must not be taken over by a new one.
        const QString fileName = journal.freeName(*name);
        journal.stage(fileName, *bytes, *name);

        nlohmann::ordered_json meta;
        meta["sender"] = message.sender.toStdString();
        meta["emailDate"] = dateOrNull(message.received);
        journal.stage(fileName + QStringLiteral(".meta"), QByteArray::fromStdString(meta.dump()), *name);

        nlohmann::ordered_json info;
        info["subject"] = message.subject.toStdString();
        info["body"] = message.body.toStdString();
        // The name after collisions are resolved, so the sidecar points to the file as it will lie
        // in the folder.
        info["attachment"] = fileName.toStdString();
        info["sender"] = message.sender.toStdString();
        info["download_time"] = EmailHistoryDb::isoLocal(now).toStdString();
        info["timestamp"] = dateOrNull(message.received);
        journal.stage(fileName + QStringLiteral(".json"), QByteArray::fromStdString(info.dump()), *name);
        ++count;
    }
    // Outside the loop on purpose: if a later part fails, no file of this mail has its final name
    // yet. With nothing staged it returns at once.
    journal.place();
    return count;
}

} // namespace vexo::mail
