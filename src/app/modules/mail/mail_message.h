#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace vexo::mail {

// One MIME part as the check needs it, already decoded by the MIME parser.
struct MailPart {
    QString mediaType;    // "application/pdf"; empty when the part has no Content-Type
    QString fileName;     // decoded file name; empty when there is none or it failed to decode
    QString disposition;  // the Content-Disposition header text
    QByteArray content;   // transfer-decoded bytes
    QString text;         // the raw body, kept only when content is empty (a Base64 body left undecoded)
    bool damaged = false; // declared Base64 that is not: content is only a guess and is never saved
};

// What is kept of one fetched mail: the message and its parts depth first, each before its children.
struct MailMessage {
    QString sender = QStringLiteral("Unbekannt");
    QString subject;
    QString body;
    QDateTime received; // invalid when the mail has none
    QString messageId;  // the Message-ID header without "<" and ">", trimmed
    QList<MailPart> parts;
    // Why the mail could not be read (German); empty when it could. Such a mail has no parts.
    QString readFailure;
};

// What the server tells of a message before its body is fetched: enough to know it as recorded.
struct MailIdentity {
    quint32 sequence = 0;
    quint32 uid = 0;    // 0 when the server sent none
    QDateTime received; // the server's INTERNALDATE; invalid when it sent none
};

// One message as the server returned it.
struct FetchedMail {
    quint32 uid = 0;      // 0 when the server sent none
    quint32 sequence = 0; // 0 when unknown
    MailMessage message;

    // The last element of the history key: the UID, else the Message-ID, else the sequence number,
    // else the given time.
    QString keyId(qint64 nowMs) const {
        if (uid != 0)
            return QString::number(uid);
        if (!message.messageId.isEmpty())
            return message.messageId;
        if (sequence != 0)
            return QString::number(sequence);
        return QString::number(nowMs);
    }
};

} // namespace vexo::mail
