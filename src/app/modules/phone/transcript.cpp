/*
 * Turns parsed transcript JSON into Transcript and TranscriptNote records, formats their fields
 * for display and reads and writes the time texts. Transcript::fromJson checks the object first,
 * then fills the fields through textOf, parses the message time and builds the notes. The two time
 * parsers share parseIsoDateTime, whose regex match fromMatch turns into a QDateTime. Structural
 * errors throw StorageError, whereas a time that cannot be read gives an empty optional and leaves
 * the record usable.
 */
#include "modules/phone/transcript.h"

#include <QRegularExpression>

#include "core/json_file.h"
#include "platform/app_error.h"

namespace vexo::phone {

using Json = nlohmann::ordered_json;

namespace {

// Tried in this order by Transcript::fromJson; the first key with a value other than null wins,
// even if its text is empty.
const char* const kPhoneKeys[] = {"patientPhoneNumber", "patientphonenumber", "phoneNumber", "telefonnummer",
                                  "telefon"};

// The fallback stands in for a missing key or null only, not for an empty text. The object must
// already be known to be a JSON object.
QString textOf(const Json& object, const char* key, const QString& fallback = {}) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    return core::jsonText(*it);
}

// The time of a parsed ISO match; none when a field is out of range.
std::optional<QDateTime> fromMatch(const QRegularExpressionMatch& m) {
    // The pattern checks digits only, so a date such as 2024-02-30 gets this far and is turned
    // down here.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    if (m.hasCaptured(4)) {
        int ms = 0;
        // The fraction is padded on the right: "5" becomes "500", and "123456" becomes "123".
        if (m.hasCaptured(7)) // microseconds and beyond are cut to milliseconds
            ms = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
        if (!time.isValid())
            return std::nullopt;
    }
    const QString zone = m.captured(8);
    // A text without a zone is taken as local time, which is how isoLocalTime writes it.
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        // Without the colon, "+02:00" and "+0200" read alike, and "+02" has no minutes. "-05:30"
        // gives (5 * 60 + 30) * 60 * -1 = -19800 seconds, so 10:00 there is held as 15:30 UTC.
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.size() > 3 ? digits.mid(3, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (digits.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // Held in UTC, so it shows UTC clock values.
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

} // namespace

TranscriptNote TranscriptNote::fromJson(const Json& object) {
    if (!object.is_object())
        throw platform::StorageError(QStringLiteral("Notiz ist kein JSON-Objekt"));
    TranscriptNote note;
    note.text = textOf(object, "text");
    note.user = textOf(object, "user", QStringLiteral("Unbekannt"));
    note.timestamp = textOf(object, "timestamp");
    return note;
}

// Writes the keys fromJson reads; a note read without a user goes out with "Unbekannt".
Json TranscriptNote::toJson() const {
    Json object = Json::object();
    object["text"] = text.toStdString();
    object["user"] = user.toStdString();
    object["timestamp"] = timestamp.toStdString();
    return object;
}

Transcript Transcript::fromJson(const Json& object, const QString& id) {
    if (!object.is_object())
        throw platform::StorageError(QStringLiteral("Transkript ist kein JSON-Objekt: ") + id);
    // The duration is checked but not stored. The second spelling is looked at only when the first
    // is missing or null.
    for (const char* key : {"durationSeconds", "duration_seconds"}) {
        const auto it = object.find(key);
        if (it != object.end() && !it->is_null()) {
            if (!it->is_number())
                throw platform::StorageError(QStringLiteral("Dauer ist keine Zahl: ") + id);
            break;
        }
    }
    Transcript t;
    t.id = id;
    t.sourceFile = textOf(object, "sourceFile");
    t.timestamp = textOf(object, "timestamp");
    if (!t.timestamp.isEmpty())
        t.messageTime = parseMessageTime(t.timestamp);
    t.text = textOf(object, "text");
    t.patientId = patientNumber(textOf(object, "patientId"));
    t.patientFirstName = textOf(object, "patientFirstName");
    t.patientLastName = textOf(object, "patientLastName");
    t.patientBirthDate = textOf(object, "patientBirthDate");
    for (const char* key : kPhoneKeys) {
        const auto it = object.find(key);
        if (it != object.end() && !it->is_null()) {
            t.patientPhoneNumber = core::jsonText(*it);
            break;
        }
    }
    t.status = textOf(object, "status", QString::fromLatin1(kNone));
    t.assignedUser = textOf(object, "assignedUser");
    t.statusUpdatedAt = textOf(object, "statusUpdatedAt");
    t.statusUpdatedBy = textOf(object, "statusUpdatedBy");
    // A notes value that is no array counts as no notes, but one bad element in an array throws
    // and rejects the whole transcript.
    if (const auto it = object.find("notes"); it != object.end() && it->is_array()) {
        for (const Json& note : *it)
            t.notes.append(TranscriptNote::fromJson(note));
    }
    return t;
}

QString Transcript::patientNumber(const QString& text) {
    return text == QLatin1String("-") ? QString() : text;
}

QString Transcript::getPatientName() const {
    // With one name missing the comma is left at an end and cut off below: "Nachname, " is trimmed
    // to "Nachname," and becomes "Nachname".
    const QString joined = (patientLastName + QStringLiteral(", ") + patientFirstName).trimmed();
    if (joined == QLatin1String(","))
        return QStringLiteral("Unbekannt");
    if (joined.endsWith(QLatin1Char(',')))
        return joined.chopped(1).trimmed();
    if (joined.startsWith(QLatin1Char(',')))
        return joined.mid(1).trimmed();
    return joined;
}

QString Transcript::getPatientNameTwoLines() const {
    const QString last = patientLastName.trimmed();
    const QString first = patientFirstName.trimmed();
    if (last.isEmpty() && first.isEmpty())
        return QStringLiteral("Unbekannt");
    if (last.isEmpty())
        return first;
    if (first.isEmpty())
        return last;
    return last + QStringLiteral(",\n") + first;
}

QString Transcript::getFormattedDateTwoLines() const {
    if (!messageTime)
        return QStringLiteral("-");
    return messageTime->toString(QStringLiteral("dd.MM.yy\nHH:mm"));
}

// Both separators are handled whatever the platform: "a/b\c.wav" becomes "b\c.wav", then "c.wav".
// Without a separator lastIndexOf gives -1, and the name is kept from position 0.
QString Transcript::audioBaseName() const {
    QString name = sourceFile.mid(sourceFile.lastIndexOf(QLatin1Char('/')) + 1);
    return name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
}

std::optional<QDateTime> parseIsoDateTime(const QString& text) {
    // Seconds need minutes and a fraction needs seconds, but a zone may follow a date alone:
    // "2024-05-03Z" is midnight UTC.
    static const QRegularExpression iso(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?)?"
                       "\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    const QRegularExpressionMatch m = iso.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    return fromMatch(m);
}

std::optional<QDateTime> parseMessageTime(const QString& text) {
    static const QRegularExpression integer(QStringLiteral("^-?\\d+$"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (integer.match(trimmed).hasMatch()) {
        bool ok = false;
        // A number too large for 64 bits gives no time.
        const qint64 ms = trimmed.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    }
    if (std::optional<QDateTime> parsed = parseIsoDateTime(trimmed))
        return parsed;
    // Rescues a time whose offset is malformed: "2024-05-03T10:15+2" fails above, is cut to
    // "2024-05-03T10:15" and is then read as local time.
    if (trimmed.contains(QLatin1Char('-')))
        return parseIsoDateTime(trimmed.section(QLatin1Char('+'), 0, 0));
    return std::nullopt;
}

QString isoLocalTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString formatNoteTime(const QString& timestamp, const QString& format) {
    // Only ISO is parsed here, so a note time given in milliseconds is shown as it stands.
    const std::optional<QDateTime> parsed = parseIsoDateTime(timestamp);
    return parsed ? parsed->toString(format) : timestamp;
}

} // namespace vexo::phone
