/*
 * Turns parsed CSV rows into patients and patients back into CSV bytes. On import the first row is
 * taken as the header; it yields column indices, through which each later row is read and sorted
 * by whether it carries an ID. Export writes a fixed header that the import recognises, and leaves
 * quoting and formula guarding to CsvCodec.
 */
#include "core/csv/patient_csv.h"

#include "core/csv/csv_codec.h"

namespace vexo::core::csv {

namespace {

// Drops whatever is not a–z (or 0–9 when digits is set), so the text must already be lower case:
// "patienten-id" becomes "patientenid", and umlauts vanish.
QString keepOnly(const QString& text, bool digits) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if ((c >= u'a' && c <= u'z') || (digits && c >= u'0' && c <= u'9'))
            kept.append(c);
    return kept;
}

bool isMissingId(const QString& id) {
    return id.isEmpty() || id == QStringLiteral("-");
}

} // namespace

PatientCsv::Columns PatientCsv::findColumns(const QStringList& header) {
    static const QStringList idNames{QStringLiteral("id"),          QStringLiteral("patid"),
                                     QStringLiteral("patientenid"), QStringLiteral("patientennummer"),
                                     QStringLiteral("nummer"),      QStringLiteral("nr")};
    Columns columns;
    // The first matching cell wins: with "Telefon" at 4 and "Mobil" at 5, phone stays 4. One cell
    // may still fill several columns.
    auto take = [](int& column, int index, bool passes) {
        if (column < 0 && passes)
            column = index;
    };
    for (int i = 0; i < header.size(); ++i) {
        const QString cell = header[i].toLower().trimmed();
        const QString letters = keepOnly(cell, false);
        // Digits are kept for the exact comparison, so "ID 2" becomes "id2" and is not taken for
        // the ID.
        take(columns.id, i, idNames.contains(keepOnly(cell, true)));
        take(columns.firstName, i, letters.contains(QStringLiteral("vorname")));
        // "name" must match as a whole, since "vorname" contains it too.
        take(columns.lastName, i,
             letters.contains(QStringLiteral("nachname")) || letters == QStringLiteral("name") ||
                 letters.contains(QStringLiteral("familienname")));
        take(columns.dob, i,
             letters.contains(QStringLiteral("geb")) || letters.contains(QStringLiteral("dob")));
        take(columns.phone, i,
             letters.contains(QStringLiteral("tel")) || letters.contains(QStringLiteral("phone")) ||
                 letters.contains(QStringLiteral("mobil")));
        take(columns.email, i, letters.contains(QStringLiteral("mail")));
    }
    return columns;
}

PatientCsv::Records PatientCsv::readRecords(const QList<QStringList>& rows) {
    Records records;
    if (rows.size() < 2)
        return records;
    const Columns columns = findColumns(rows.first());
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        if (row.isEmpty() || row.join(QString()).trimmed().isEmpty())
            continue;
        // A column not found in the header, or beyond the end of a short row, reads as empty.
        auto value = [&row](int column) {
            return column < 0 || column >= row.size() ? QString() : row[column].trimmed();
        };
        Patient p;
        p.id = value(columns.id);
        p.lastName = value(columns.lastName);
        p.firstName = value(columns.firstName);
        p.dob = value(columns.dob);
        p.phone = value(columns.phone);
        p.email = value(columns.email);
        // A phone number, e-mail or birth date alone does not make a record; an ID alone does.
        if (isMissingId(p.id) && p.lastName.isEmpty() && p.firstName.isEmpty())
            continue;
        if (isMissingId(p.id)) {
            // A "-" becomes empty, so both forms of a missing ID look alike to the caller.
            p.id.clear();
            records.missing.append(p);
        } else {
            records.withId.append(p);
        }
    }
    return records;
}

QByteArray PatientCsv::exportBytes(const QList<Patient>& patients) {
    QList<QStringList> rows;
    rows.reserve(patients.size() + 1);
    rows.append({QStringLiteral("ID"), QStringLiteral("Nachname"), QStringLiteral("Vorname"),
                 QStringLiteral("Geburtsdatum"), QStringLiteral("Telefon"), QStringLiteral("E-Mail")});
    // The field order must match the header above. Without patients, only the header is written.
    for (const Patient& p : patients)
        rows.append({p.id, p.lastName, p.firstName, p.dob, p.phone, p.email});
    return CsvCodec::encode(rows);
}

} // namespace vexo::core::csv
