#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace vexo::phone {

// A transcript's value that names something: not empty and not the "-" the service writes for none.
inline bool isGiven(const QString& value) {
    return !value.isEmpty() && value != QLatin1String("-");
}

// One note on a transcript, oldest first in the transcript's list.
struct TranscriptNote {
    QString text;
    QString user = QStringLiteral("Unbekannt");
    QString timestamp;

    // Throws platform::StorageError when the value is no object.
    static TranscriptNote fromJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json toJson() const;

    bool operator==(const TranscriptNote&) const = default;
};

// One telephone message of the transcript folder.
struct Transcript {
    static constexpr const char* kNone = "none";
    static constexpr const char* kInProgress = "in_progress";
    static constexpr const char* kPriority = "priority";
    static constexpr const char* kDone = "done";

    Transcript() = default;
    // A transcript known only by id, status and assignee (the shell's attention rule needs no more).
    Transcript(QString transcriptId, QString transcriptStatus, QString assignee)
        : id(std::move(transcriptId))
        , status(std::move(transcriptStatus))
        , assignedUser(std::move(assignee)) {}

    QString id; // file name with ".json"
    QString status = QString::fromLatin1(kNone);
    QString assignedUser;
    QString sourceFile;
    QString timestamp; // the message time text
    std::optional<QDateTime> messageTime;
    QString text;
    QString patientId; // empty when there is none (the file may say "-")
    QString patientFirstName;
    QString patientLastName;
    QString patientBirthDate;
    QString patientPhoneNumber;
    QString statusUpdatedAt;
    QString statusUpdatedBy;
    QList<TranscriptNote> notes;
    bool phoneMismatch = false;
    QString databasePhone; // the local patient's number when it differs from the caller's

    // Builds the record from a parsed transcript file whose "timestamp" already holds the message
    // time text. Throws platform::StorageError for a file that is no transcript (no object, a note
    // that is no object, a duration that is no number).
    static Transcript fromJson(const nlohmann::ordered_json& object, const QString& id);
    // The patient number a text stands for: "-" means none, as an empty text does.
    static QString patientNumber(const QString& text);

    // "Nachname, Vorname", or "Unbekannt" when both are empty.
    QString getPatientName() const;
    QString getPatientNameTwoLines() const;
    // "dd.MM.yy" and "HH:mm" on two lines; "-" without a message time.
    QString getFormattedDateTwoLines() const;
    // The part of sourceFile after its last "/" and then after its last "\".
    QString audioBaseName() const;
    bool isDone() const { return status == QLatin1String(kDone); }
};

// A message or note time: a whole number is milliseconds since 1970 (held as local time), else ISO
// 8601 (date alone, or date and time with "T" or a blank, optional fraction, optional "Z" or offset;
// with a zone the value is held in UTC), else, for a text with "-", the part before its first "+".
std::optional<QDateTime> parseMessageTime(const QString& text);
// ISO 8601 only, as the sidecars and the expiry need it.
std::optional<QDateTime> parseIsoDateTime(const QString& text);
// The local time as the program writes it into transcripts: "yyyy-MM-ddTHH:mm:ss.zzz", no zone.
QString isoLocalTime(const QDateTime& time);
// A parsed time as "dd.MM.yy HH:mm"; the text unchanged when it does not parse.
QString formatNoteTime(const QString& timestamp, const QString& format = QStringLiteral("dd.MM.yy HH:mm"));

} // namespace vexo::phone
