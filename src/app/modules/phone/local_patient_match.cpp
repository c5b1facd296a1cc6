/*
 * Finds the patient a call transcript belongs to and copies that patient's data into it. A Table
 * indexes the patients once by id, by the end of the phone number and by birth date; find() tries
 * these in that order and returns a position in the list. apply() then fills the transcript and
 * marks a phone number that differs from the stored one.
 */
#include "modules/phone/local_patient_match.h"

namespace vexo::phone {

namespace {

// Shorter numbers are neither indexed nor looked up; it is also the length of the index key, so
// both uses must change together.
constexpr int kMinPhoneDigits = 5;

bool isGivenDob(const QString& dob) {
    return !dob.isEmpty() && dob != QLatin1String("-");
}

// The transcript's name may be a part of the stored one, not the reverse: "Müller" hits
// "Müller-Schmidt". Either name is enough, and an empty one never hits, although every string
// contains it.
bool nameHit(const Transcript& t, const core::Patient& p) {
    const QString last = LocalPatientMatch::foldName(t.patientLastName);
    if (!last.isEmpty() && LocalPatientMatch::foldName(p.lastName).contains(last))
        return true;
    const QString first = LocalPatientMatch::foldName(t.patientFirstName);
    return !first.isEmpty() && LocalPatientMatch::foldName(p.firstName).contains(first);
}

bool dobHit(const Transcript& t, const core::Patient& p) {
    return isGivenDob(t.patientBirthDate) && t.patientBirthDate == p.dob;
}

// Members of one family often share a number: a name hit on the shared number does not count when
// the birth dates or the first names, given on both sides, tell the two apart.
bool tellsApart(const Transcript& t, const core::Patient& p) {
    if (isGivenDob(t.patientBirthDate) && isGivenDob(p.dob) &&
        t.patientBirthDate.trimmed() != p.dob.trimmed())
        return true;
    const QString first = LocalPatientMatch::foldName(t.patientFirstName);
    const QString stored = LocalPatientMatch::foldName(p.firstName);
    // Containment in either direction counts as the same person: "Anna" and "Anna-Maria" are not
    // told apart, "Anna" and "Peter" are.
    return !first.isEmpty() && !stored.isEmpty() && !stored.contains(first) && !first.contains(stored);
}

} // namespace

QString LocalPatientMatch::foldName(const QString& name) {
    // Lower case comes first, so that "Ä" is already "ä" when the replacements run; "MÜLLER" and
    // "Mueller" both become "mueller".
    QString folded = name.trimmed().toLower();
    folded.replace(QStringLiteral("ß"), QStringLiteral("ss"));
    folded.replace(QStringLiteral("ä"), QStringLiteral("ae"));
    folded.replace(QStringLiteral("ö"), QStringLiteral("oe"));
    folded.replace(QStringLiteral("ü"), QStringLiteral("ue"));
    return folded;
}

QString LocalPatientMatch::digitsOf(const QString& phone) {
    QString digits;
    for (const QChar c : phone)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    return digits;
}

// Lets a number without its area code match: "1234567" ends "0301234567". An empty string would
// match everything, so callers rule it out first.
bool LocalPatientMatch::samePhone(const QString& a, const QString& b) {
    return a.endsWith(b) || b.endsWith(a);
}

LocalPatientMatch::Table::Table(QList<core::Patient> patients)
    : m_patients(std::move(patients)) {
    m_phoneDigits.reserve(size_t(m_patients.size()));
    m_byId.reserve(m_patients.size());
    for (int position = 0; position < int(m_patients.size()); ++position) {
        const core::Patient& p = m_patients[position];
        // With a duplicate id the first patient in the list stays the one found.
        if (!m_byId.contains(p.id))
            m_byId.insert(p.id, position);
        QString digits = digitsOf(p.phone);
        // Two numbers of at least kMinPhoneDigits digits of which one ends with the other share their
        // last kMinPhoneDigits digits.
        if (digits.size() >= kMinPhoneDigits)
            m_byPhoneEnd[digits.right(kMinPhoneDigits)].push_back(position);
        // Added for every patient, even with no digits, so that the index here equals the position
        // in m_patients.
        m_phoneDigits.push_back(std::move(digits));
        if (isGivenDob(p.dob))
            m_byDob[p.dob].push_back(position);
    }
}

// A known id decides alone; an unknown one falls through to phone and birth date. The result is -1
// when nothing matches.
int LocalPatientMatch::Table::find(const Transcript& t) const {
    if (!t.patientId.isEmpty()) {
        const auto it = m_byId.constFind(t.patientId);
        if (it != m_byId.constEnd())
            return *it;
    }
    const QString digits = digitsOf(t.patientPhoneNumber);
    if (digits.size() >= kMinPhoneDigits) {
        const auto candidates = m_byPhoneEnd.constFind(digits.right(kMinPhoneDigits));
        if (candidates != m_byPhoneEnd.constEnd()) {
            for (const int position : *candidates) {
                const core::Patient& p = m_patients[position];
                // The bucket only shares the last five digits: "030112345" and "040912345" both
                // lie under "12345" but are different numbers.
                if (!samePhone(digits, m_phoneDigits[size_t(position)]))
                    continue;
                // On a matching number an equal birth date is enough. A name hit that is told
                // apart moves on to the next candidate, so another family member can still be
                // found.
                if (dobHit(t, p) || (nameHit(t, p) && !tellsApart(t, p)))
                    return position;
            }
        }
    }
    // A birth date alone is not enough, as unrelated patients can share it; a name must hit too.
    if (isGivenDob(t.patientBirthDate)) {
        const auto candidates = m_byDob.constFind(t.patientBirthDate);
        if (candidates != m_byDob.constEnd())
            for (const int position : *candidates)
                if (nameHit(t, m_patients[position]))
                    return position;
    }
    return -1;
}

const core::Patient* LocalPatientMatch::find(const Transcript& t, const QList<core::Patient>& patients) {
    const Table table(patients);
    const int position = table.find(t);
    // Points into the caller's list, not into the table's copy, which ends with this call. It is
    // valid only while that list is unchanged.
    return position < 0 ? nullptr : &patients[position];
}

void LocalPatientMatch::apply(Transcript& t, const QList<core::Patient>& patients) {
    if (const core::Patient* p = find(t, patients))
        apply(t, *p);
}

void LocalPatientMatch::apply(Transcript& t, const core::Patient& patient) {
    const core::Patient* p = &patient;
    t.patientId = p->id;
    t.patientFirstName = p->firstName;
    t.patientLastName = p->lastName;
    t.patientBirthDate = p->dob;
    const QString digits = digitsOf(t.patientPhoneNumber);
    const QString stored = digitsOf(p->phone);
    // The transcript keeps its own number and the stored one is put beside it. A call without
    // digits is not marked, but a patient without a stored number is.
    if (!digits.isEmpty() && (stored.isEmpty() || !samePhone(digits, stored))) {
        t.phoneMismatch = true;
        t.databasePhone = p->phone;
    }
}

} // namespace vexo::phone
