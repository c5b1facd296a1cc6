/*
 * Answers patient lookups from hash tables that store list positions instead of texts. The
 * constructor gives names and birth dates small integer ids, records them per position in m_keys
 * and m_dateKeys, and then enters the positions in ascending order, so the lowest position of a
 * key is the one kept. Queries are normalised the same way, become ids (-1 for a text no patient
 * has) and are probed as a Triple laid out as in keyIn. Since a probe reads the key back through
 * the position, m_patients, m_keys and m_dateKeys must be complete before the first insertion and
 * stay unchanged afterwards.
 */
#include "core/database/patient_index.h"

#include <algorithm>
#include <climits>

#include "core/database/patient_match.h"

namespace vexo::core {

namespace {

const QString kUnknown = QStringLiteral("Unbekannt");
const QString kNoDob = QStringLiteral("-");

// ASCII digits only; QChar::isDigit would also accept the digits of other scripts.
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// True for an empty text as well, which keeps empty ids out of m_byDigits.
bool allDigits(QStringView text) {
    return std::all_of(text.cbegin(), text.cend(), isDigit);
}

QString digitsOf(const QString& text) {
    // Most numbers are digits only: then the text itself, without a copy.
    if (allDigits(text))
        return text;
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text)
        if (isDigit(c))
            digits.append(c);
    return digits;
}

// A birth date that says something: neither blank nor the "-" placeholder.
bool isGivenDob(const QString& trimmedDob) {
    return !trimmedDob.isEmpty() && trimmedDob != kNoDob;
}

int intern(QHash<QString, int>& ids, const QString& text) {
    const auto it = ids.constFind(text);
    if (it != ids.constEnd())
        return *it;
    // The size before insertion is the next free id, so ids run 0, 1, 2 and so on without gaps,
    // and -1 is free to mean "unknown".
    const int id = int(ids.size());
    ids.insert(text, id);
    return id;
}

// Spreads every bit of the key over the low bits the tables probe with.
size_t mix(quint64 h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return size_t(h);
}

// Taking a view lets a stored id be hashed trimmed without a copy, and it gives the same value as
// a query string with the same characters.
size_t hashOf(QStringView text) {
    return mix(qHash(text));
}

size_t hashOf(const PatientIndex::Triple& key) {
    // The first two ids fill the two halves of one 64-bit word; the quint32 casts stop a sign
    // extension from spilling into the other half. The third is mixed separately, with a constant
    // added because mix(0) is 0 and a third id of 0 would otherwise leave no trace.
    return mix((quint64(quint32(key.a)) << 32 | quint32(key.b)) ^
               mix(quint64(quint32(key.c)) + 0x9e3779b97f4a7c15ULL));
}

// Turns "not found" (negative) into INT_MAX so that the minimum picks the real hit: (-1, 4) gives
// 4, and (-1, -1) gives INT_MAX, which callers test for.
int earlier(int a, int b) {
    return std::min(a < 0 ? INT_MAX : a, b < 0 ? INT_MAX : b);
}

} // namespace

void PatientIndex::FirstPositions::reserve(size_t keys) {
    // Sizes stay powers of two because probing masks the hash with size - 1. For 100 keys the loop
    // passes 128 (128 * 7 = 896, below 1000) and stops at 256.
    size_t size = 16;
    while (size * 7 < keys * 10)
        size *= 2;
    // Only a table without entries may be resized here: assign() drops the slots, and rehashing
    // would need the hash function that grow() receives.
    if (size > m_slots.size() && m_used == 0)
        m_slots.assign(size, -1);
}

template <typename HashOf> void PatientIndex::FirstPositions::grow(HashOf hashOf) {
    // The maximum covers the first insertion, when there are no slots yet and doubling would still
    // give none.
    const std::vector<int> old =
        std::exchange(m_slots, std::vector<int>(std::max<size_t>(16, m_slots.size() * 2), -1));
    const size_t mask = m_slots.size() - 1;
    for (const int position : old) {
        if (position < 0)
            continue;
        // The held positions already have distinct keys, so a free slot is all that is needed and
        // no keys are compared. hashOf must be the function used for the earlier insertions, or
        // later probes would start in the wrong place.
        size_t i = hashOf(position) & mask;
        while (m_slots[i] >= 0)
            i = (i + 1) & mask;
        m_slots[i] = position;
    }
}

template <typename HashOf, typename Same>
int PatientIndex::FirstPositions::insert(int position, HashOf hashOf, Same same) {
    // At most seven tenths full, so a probe ends after a few slots.
    if ((m_used + 1) * 10 > m_slots.size() * 7)
        grow(hashOf);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hashOf(position) & mask;; i = (i + 1) & mask) {
        // A different key in the slot sends the probe one further, wrapping at the end. An equal
        // key returns the position already there and leaves the table as it was.
        const int held = m_slots[i];
        if (held < 0) {
            m_slots[i] = position;
            ++m_used;
            return position;
        }
        if (same(held, position))
            return held;
    }
}

template <typename Matches> int PatientIndex::FirstPositions::find(size_t hash, Matches matches) const {
    // Without slots the mask below would wrap around to the largest size_t and the probe would
    // read outside the vector.
    if (m_slots.empty())
        return -1;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const int held = m_slots[i];
        // The fill limit leaves free slots in the table, so the loop ends even for a key that is
        // not there; the empty slot's -1 is then the answer.
        if (held < 0 || matches(held))
            return held;
    }
}

PatientIndex::PatientIndex()
    : PatientIndex(QList<Patient>()) {}

PatientIndex::PatientIndex(QList<Patient> patients)
    : m_patients(std::move(patients)) {
    // Interned before any patient, so these ids exist even if no patient has such a value: the
    // empty name is 0, "-" is 0 and the blank birth date is 1, names and birth dates being
    // numbered separately.
    m_emptyName = intern(m_names, QString());
    m_noDob = intern(m_dobs, kNoDob);
    m_blankDob = intern(m_dobs, QString());
    const qsizetype count = m_patients.size();
    m_keys.reserve(size_t(count));
    m_dateKeys.reserve(size_t(count));
    // Texts the loader shared between patients have one buffer: each is normalised only once.
    QHash<const QChar*, int> nameOfBuffer;
    // A birth date needs two maps because the same buffer leads to two unrelated ids, one in
    // m_dobs and one in m_dates. First and last names share one map since both are numbered in
    // m_names.
    QHash<const QChar*, int> dobOfBuffer;
    QHash<const QChar*, int> dateOfBuffer;
    const auto keyOf = [](QHash<const QChar*, int>& ofBuffer, const QString& text, auto makeKey) {
        const auto it = ofBuffer.constFind(text.constData());
        if (it != ofBuffer.constEnd())
            return *it;
        const int id = makeKey(text);
        ofBuffer.insert(text.constData(), id);
        return id;
    };
    const auto nameKey = [this](const QString& name) {
        return intern(m_names, patient_match::normalizeName(name));
    };
    const auto dobKey = [this](const QString& dob) {
        return intern(m_dobs, dob.trimmed());
    };
    const auto dateKey = [this](const QString& dob) {
        return intern(m_dates, patient_match::comparableDob(dob));
    };
    // The buffer addresses serve as keys only because m_patients keeps the texts alive and
    // unmodified throughout the loop.
    for (const Patient& p : std::as_const(m_patients)) {
        m_keys.push_back({keyOf(nameOfBuffer, p.firstName, nameKey), keyOf(nameOfBuffer, p.lastName, nameKey),
                          keyOf(dobOfBuffer, p.dob, dobKey)});
        m_dateKeys.push_back(keyOf(dateOfBuffer, p.dob, dateKey));
    }

    m_byId.reserve(size_t(count));
    m_exact.reserve(size_t(count));
    const auto idHash = [this](int position) {
        return hashOf(m_patients[position].id);
    };
    const auto sameId = [this](int a, int b) {
        return m_patients[a].id == m_patients[b].id;
    };
    const auto numberOf = [this](int position) {
        return QStringView(m_patients[position].id).trimmed();
    };
    const auto digitsAt = [this](int position) {
        return digitsOf(m_patients[position].id);
    };
    for (int position = 0; position < int(count); ++position) {
        const Patient& p = m_patients[position];
        m_byId.insert(position, idHash, sameId);
        // Trimming can only shorten a text, so a different length means the id has surrounding
        // blanks. " 17" is entered here under "17", while a plain "17" is found through m_byId.
        if (numberOf(position).size() != p.id.size())
            m_byNumber.insert(
                position, [&](int at) { return hashOf(numberOf(at)); },
                [&](int a, int b) { return numberOf(a) == numberOf(b); });
        // An id such as "A-12" is entered under "12". One without digits is left out, as it would
        // otherwise sit under the empty text.
        if (!allDigits(p.id))
            if (const QString digits = digitsOf(p.id); !digits.isEmpty())
                m_byDigits.insert(
                    position, [&](int at) { return hashOf(digitsAt(at)); },
                    [&](int a, int b) { return digitsAt(a) == digitsAt(b); });

        const QStringView lastName = QStringView(p.lastName).trimmed();
        // Patients without a usable last name stay out of the four tables behind firstMatchByName,
        // but still enter m_exact and the chains.
        if (!lastName.isEmpty() && p.lastName != kUnknown) {
            add(m_byLastFirstDob, Kind::LastFirstDob, position);
            add(m_byLastFirst, Kind::LastFirst, position);
            add(m_byLastDob, Kind::LastDobOrNone, position);
            add(m_byLast, Kind::Last, position);
        }
        add(m_exact, Kind::Exact, position);
    }
    buildChains(m_firstLast, Kind::FirstLast);
    buildChains(m_firstDob, Kind::FirstDob);
    buildChains(m_lastDob, Kind::LastDob);
}

// The one place that defines the key layout per table; a Triple passed to lookup() must follow it,
// with 0 in the unused places. With a blank birth date, m_keys {3, 5, 1} and date id 2 give {5, 3,
// 0} for LastFirstDob, where blank counts as "-", but {3, 5, 2} for Exact.
PatientIndex::Triple PatientIndex::keyIn(Kind kind, int position) const {
    const Triple& k = m_keys[size_t(position)];
    const int first = k.a;
    const int last = k.b;
    const int dob = k.c;
    const int dobOrNone = dob == m_blankDob ? m_noDob : dob;
    const int date = m_dateKeys[size_t(position)];
    switch (kind) {
    case Kind::LastFirstDob:
        return {last, first, dobOrNone};
    case Kind::LastFirst:
        return {last, first, 0};
    case Kind::LastDobOrNone:
        return {last, dobOrNone, 0};
    case Kind::Last:
        return {last, 0, 0};
    case Kind::Exact:
        return {first, last, date};
    case Kind::FirstLast:
        return {first, last, 0};
    case Kind::FirstDob:
        return {first, date, 0};
    case Kind::LastDob:
        return {last, date, 0};
    }
    return {};
}

int PatientIndex::add(FirstPositions& table, Kind kind, int position) {
    return table.insert(
        position, [this, kind](int at) { return hashOf(keyIn(kind, at)); },
        [this, kind](int a, int b) { return keyIn(kind, a) == keyIn(kind, b); });
}

int PatientIndex::lookup(const FirstPositions& table, Kind kind, const Triple& key) const {
    const int position =
        table.find(hashOf(key), [this, kind, &key](int at) { return keyIn(kind, at) == key; });
    return position < 0 ? INT_MAX : position;
}

void PatientIndex::buildChains(Chains& chains, Kind kind) {
    const size_t count = m_keys.size();
    chains.next.assign(count, -1);
    // The last position of each chain so far, kept at the chain's first position while building.
    std::vector<int> tail(count, -1);
    for (int position = 0; position < int(count); ++position) {
        const int head = add(chains.head, kind, position);
        // If positions 0, 2 and 5 share a key, next becomes 2 at 0, 5 at 2 and stays -1 at 5,
        // while tail[0] moves from 0 to 2 to 5. Keeping the tail avoids walking the chain for each
        // addition.
        if (head != position)
            chains.next[size_t(tail[size_t(head)])] = position;
        tail[size_t(head)] = position;
    }
}

void PatientIndex::collect(const Chains& chains, Kind kind, const Triple& key, std::vector<int>& out) const {
    // Two end marks meet here: lookup() reports a missing key as INT_MAX, and a chain ends with
    // -1.
    for (int position = lookup(chains.head, kind, key); position != INT_MAX && position >= 0;
         position = chains.next[size_t(position)])
        out.push_back(position);
}

// Expects a trimmed number. Both tables are asked even after a hit, because a padded " 17" at
// position 3 must win over a plain "17" at position 8.
int PatientIndex::findByNumber(const QString& number) const {
    const int asStored = m_byId.find(hashOf(number), [&](int at) { return m_patients[at].id == number; });
    const int trimmed = m_byNumber.find(
        hashOf(number), [&](int at) { return QStringView(m_patients[at].id).trimmed() == number; });
    return earlier(asStored, trimmed);
}

// Ids made of digits alone are absent from m_byDigits and come from m_byId. Leading zeros count:
// "0017" meets "X0017" but not "17".
int PatientIndex::findByDigits(const QString& digits) const {
    const int asStored = m_byId.find(hashOf(digits), [&](int at) { return m_patients[at].id == digits; });
    const int within =
        m_byDigits.find(hashOf(digits), [&](int at) { return digitsOf(m_patients[at].id) == digits; });
    return earlier(asStored, within);
}

const Patient* PatientIndex::findById(const QString& id) const {
    const int position = m_byId.find(hashOf(id), [&](int at) { return m_patients[at].id == id; });
    // Points into m_patients, so the pointer must not outlive this index.
    return position < 0 ? nullptr : &m_patients[position];
}

std::optional<Patient> PatientIndex::findMatch(const Patient& query) const {
    if (m_patients.isEmpty())
        return std::nullopt;

    const QString number = query.id.trimmed();
    // A number that finds nobody does not end the search: the query then goes on to its digits and
    // finally to the name.
    if (!number.isEmpty() && number != kNoDob) {
        if (const int position = findByNumber(number); position != INT_MAX)
            return m_patients[position];
        const QString digits = digitsOf(number);
        if (!digits.isEmpty())
            if (const int position = findByDigits(digits); position != INT_MAX)
                return m_patients[position];
    }
    const int position = firstMatchByName(query);
    if (position == INT_MAX)
        return std::nullopt;
    return m_patients[position];
}

int PatientIndex::firstMatchByName(const Patient& query) const {
    const QString lastName = query.lastName.trimmed();
    if (lastName.isEmpty() || lastName == kUnknown)
        return INT_MAX;
    const int last = nameId(patient_match::normalizeName(lastName));
    if (last < 0)
        return INT_MAX;
    const QString queryFirst = query.firstName.trimmed();
    const QString queryDob = query.dob.trimmed();
    const bool dobGiven = isGivenDob(queryDob);
    // A stored patient agrees when its first name equals the query's or is empty (either side empty:
    // no condition), and likewise its birth date or "-". An unknown query value can only meet the
    // stored empty one.
    const int first = queryFirst.isEmpty() ? -1 : nameId(patient_match::normalizeName(queryFirst));
    const int dob = dobGiven ? dobId(queryDob) : -1;
    // The lowest position wins, not the closest agreement: if position 4 has the right names and
    // "-" as birth date while position 9 agrees in everything, the result is 4.
    int best = INT_MAX;
    if (!queryFirst.isEmpty()) {
        for (const int f : {first, m_emptyName}) {
            if (f < 0)
                continue;
            if (dobGiven) {
                // With both values given, up to four keys are probed: the query's first name or
                // the empty one, each with the query's birth date or "-". Stored blank dates need
                // no probe of their own because keyIn files them under "-".
                for (const int d : {dob, m_noDob})
                    if (d >= 0)
                        best =
                            std::min(best, lookup(m_byLastFirstDob, Kind::LastFirstDob, Triple{last, f, d}));
            } else {
                best = std::min(best, lookup(m_byLastFirst, Kind::LastFirst, Triple{last, f, 0}));
            }
        }
    } else if (dobGiven) {
        for (const int d : {dob, m_noDob})
            if (d >= 0)
                best = std::min(best, lookup(m_byLastDob, Kind::LastDobOrNone, Triple{last, d, 0}));
    } else {
        best = lookup(m_byLast, Kind::Last, Triple{last, 0, 0});
    }
    return best;
}

std::optional<Patient> PatientIndex::findExactMatch(const QString& firstName, const QString& lastName,
                                                    const QString& dob) const {
    if (firstName.isEmpty() && lastName.isEmpty())
        return std::nullopt;
    const QString dobTrimmed = dob.trimmed();
    // Only "-" is refused. An empty birth date goes on and can match a patient whose stored one is
    // blank.
    if (dobTrimmed == kNoDob)
        return std::nullopt;
    const int first = nameId(patient_match::normalizeName(firstName));
    const int last = nameId(patient_match::normalizeName(lastName));
    const int dobKey = dateId(dobTrimmed);
    if (first < 0 || last < 0 || dobKey < 0)
        return std::nullopt;
    const int position = lookup(m_exact, Kind::Exact, Triple{first, last, dobKey});
    if (position == INT_MAX)
        return std::nullopt;
    return m_patients[position];
}

QList<Patient> PatientIndex::findPartialMatches(const QString& firstName, const QString& lastName,
                                                const QString& dob) const {
    QList<Patient> result;
    if (firstName.isEmpty() && lastName.isEmpty())
        return result;
    const QString dobTrimmed = dob.trimmed();
    // A key that no stored patient has agrees with nobody.
    const int first = firstName.trimmed().isEmpty() ? -1 : nameId(patient_match::normalizeName(firstName));
    const int last = lastName.trimmed().isEmpty() ? -1 : nameId(patient_match::normalizeName(lastName));
    const int dobKey = isGivenDob(dobTrimmed) ? dateId(dobTrimmed) : -1;
    // Whoever agrees in two keys is on the chain of that pair.
    std::vector<int> candidates;
    if (first >= 0 && last >= 0)
        collect(m_firstLast, Kind::FirstLast, Triple{first, last, 0}, candidates);
    if (first >= 0 && dobKey >= 0)
        collect(m_firstDob, Kind::FirstDob, Triple{first, dobKey, 0}, candidates);
    if (last >= 0 && dobKey >= 0)
        collect(m_lastDob, Kind::LastDob, Triple{last, dobKey, 0}, candidates);
    // The chains are appended one after another, so sorting restores list order and also brings
    // together the repeats that unique() needs to be adjacent.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const int position : candidates) {
        const Triple& keys = m_keys[size_t(position)];
        const int agreeing = int(first >= 0 && keys.a == first) + int(last >= 0 && keys.b == last) +
                             int(dobKey >= 0 && m_dateKeys[size_t(position)] == dobKey);
        // Someone who agrees in all three is on all three chains and is dropped here with a count
        // of 3.
        if (agreeing == 2)
            result.append(m_patients[position]);
    }
    return result;
}

// A candidate without a match is not up to date. For a matched one, only gaps count: a stored
// value that differs from the offered one does not make the result false.
bool PatientIndex::isPatientUpToDate(const Patient& candidate) const {
    const std::optional<Patient> stored = findMatch(candidate);
    if (!stored)
        return false;
    const QString Patient::*fields[] = {&Patient::id,  &Patient::firstName, &Patient::lastName,
                                        &Patient::dob, &Patient::phone,     &Patient::email};
    for (const auto field : fields) {
        const QString offered = (candidate.*field).trimmed();
        // A blank or "-" offers nothing new, so it cannot make the stored patient outdated.
        if (!offered.isEmpty() && offered != kNoDob && (*stored.*field).trimmed().isEmpty())
            return false;
    }
    return true;
}

} // namespace vexo::core
