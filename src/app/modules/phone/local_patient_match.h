#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

#include "core/database/patient.h"
#include "modules/phone/transcript.h"

namespace vexo::phone {

// Ties a listed transcript to a patient of the shared table: by number, else by phone together with
// name or birth date, else by birth date and name. Changes the transcript in memory only.
class LocalPatientMatch {
public:
    // Trimmed, lower case, ß/ä/ö/ü spelt out.
    static QString foldName(const QString& name);
    static QString digitsOf(const QString& phone);
    // One digit string ends with the other.
    static bool samePhone(const QString& aDigits, const QString& bDigits);

    // The patient table made ready for the rules: a transcript is compared with the few patients that
    // share its number, the end of its phone number or its birth date, not with the whole table.
    class Table {
    public:
        explicit Table(QList<core::Patient> patients);
        // The position of the matched patient (the first in the table's order the rules hit), or -1.
        int find(const Transcript& transcript) const;
        const QList<core::Patient>& patients() const { return m_patients; }

    private:
        QList<core::Patient> m_patients;
        std::vector<QString> m_phoneDigits;
        QHash<QString, int> m_byId;                    // first position per id
        QHash<QString, std::vector<int>> m_byPhoneEnd; // positions per last digits of the phone
        QHash<QString, std::vector<int>> m_byDob;      // positions per birth date as stored
    };

    // The matched patient (patients in the table's order); none when no rule hits.
    static const core::Patient* find(const Transcript& transcript, const QList<core::Patient>& patients);
    // On a match, takes over number, names and birth date and sets the phone-mismatch mark; without
    // one the transcript keeps what its file said.
    static void apply(Transcript& transcript, const QList<core::Patient>& patients);
    // The same with a patient already found.
    static void apply(Transcript& transcript, const core::Patient& patient);
};

} // namespace vexo::phone
