#include "core/database/patient_index.h"

#include <algorithm>
#include <climits>

#include "core/database/patient_match.h"

namespace vexo::core {

namespace {

const QString kUnknown = QStringLiteral("Unbekannt");
const QString kNoDob = QStringLiteral("-");

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

QString digitsOf(const QString& text) {
    // Most numbers are digits only: then the text itself, without a copy.
    if (std::all_of(text.cbegin(), text.cend(), isDigit))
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
    const int id = int(ids.size());
    ids.insert(text, id);
    return id;
}

// Keeps the first position: the list is walked in order.
template <typename Key> void keepFirst(QHash<Key, int>& table, const Key& key, int position) {
    const qsizetype before = table.size();
    int& slot = table[key];
    if (table.size() != before)
        slot = position;
}

template <typename Key> int lookup(const QHash<Key, int>& table, const Key& key) {
    return table.value(key, INT_MAX);
}

} // namespace

size_t qHash(const PatientIndex::Pair& key, size_t seed) noexcept {
    return qHashMulti(seed, key.a, key.b);
}

size_t qHash(const PatientIndex::Triple& key, size_t seed) noexcept {
    return qHashMulti(seed, key.a, key.b, key.c);
}

void PatientIndex::Chains::build(const std::vector<Pair>& keys) {
    next.assign(keys.size(), -1);
    head.reserve(qsizetype(keys.size()));
    // Backwards, so every chain runs in list order.
    for (int position = int(keys.size()) - 1; position >= 0; --position) {
        const auto it = head.find(keys[size_t(position)]);
        if (it == head.end()) {
            head.insert(keys[size_t(position)], position);
        } else {
            next[size_t(position)] = *it;
            *it = position;
        }
    }
}

void PatientIndex::Chains::collect(const Pair& key, std::vector<int>& out) const {
    for (int position = head.value(key, -1); position >= 0; position = next[size_t(position)])
        out.push_back(position);
}

PatientIndex::PatientIndex()
    : PatientIndex(QList<Patient>()) {}

PatientIndex::PatientIndex(QList<Patient> patients)
    : m_patients(std::move(patients)) {
    m_emptyName = intern(m_names, QString());
    m_noDob = intern(m_dobs, kNoDob);
    const qsizetype count = m_patients.size();
    m_keys.reserve(size_t(count));
    m_names.reserve(count);
    m_dobs.reserve(count);
    m_byId.reserve(count);
    m_byNumber.reserve(count);
    m_byDigits.reserve(count);
    m_byLastFirstDob.reserve(count);
    m_byLastFirst.reserve(count);
    m_byLastDob.reserve(count);
    m_byLast.reserve(count);
    m_exact.reserve(count);
    std::vector<Pair> firstLast, firstDob, lastDob;
    firstLast.reserve(size_t(count));
    firstDob.reserve(size_t(count));
    lastDob.reserve(size_t(count));
    for (int position = 0; position < int(count); ++position) {
        const Patient& p = m_patients[position];
        const int first = intern(m_names, patient_match::normalizeName(p.firstName));
        const int last = intern(m_names, patient_match::normalizeName(p.lastName));
        const QString dobText = p.dob.trimmed();
        const int dob = intern(m_dobs, dobText);
        m_keys.push_back({first, last, dob});

        keepFirst(m_byId, p.id, position);
        keepFirst(m_byNumber, p.id.trimmed(), position);
        const QString digits = digitsOf(p.id);
        if (!digits.isEmpty())
            keepFirst(m_byDigits, digits, position);

        if (!p.lastName.trimmed().isEmpty() && p.lastName != kUnknown) {
            const int dobOrNone = isGivenDob(dobText) ? dob : m_noDob;
            keepFirst(m_byLastFirstDob, Triple{last, first, dobOrNone}, position);
            keepFirst(m_byLastFirst, Pair{last, first}, position);
            keepFirst(m_byLastDob, Pair{last, dobOrNone}, position);
            keepFirst(m_byLast, last, position);
        }
        keepFirst(m_exact, Triple{first, last, dob}, position);
        firstLast.push_back({first, last});
        firstDob.push_back({first, dob});
        lastDob.push_back({last, dob});
    }
    m_firstLast.build(firstLast);
    m_firstDob.build(firstDob);
    m_lastDob.build(lastDob);
}

const Patient* PatientIndex::findById(const QString& id) const {
    const auto it = m_byId.constFind(id);
    return it == m_byId.constEnd() ? nullptr : &m_patients[*it];
}

std::optional<Patient> PatientIndex::findMatch(const Patient& query) const {
    if (m_patients.isEmpty())
        return std::nullopt;

    const QString number = query.id.trimmed();
    if (!number.isEmpty() && number != kNoDob) {
        if (const auto it = m_byNumber.constFind(number); it != m_byNumber.constEnd())
            return m_patients[*it];
        const QString digits = digitsOf(number);
        if (const auto it = m_byDigits.constFind(digits); !digits.isEmpty() && it != m_byDigits.constEnd())
            return m_patients[*it];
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
    int best = INT_MAX;
    if (!queryFirst.isEmpty()) {
        for (const int f : {first, m_emptyName}) {
            if (f < 0)
                continue;
            if (dobGiven) {
                for (const int d : {dob, m_noDob})
                    if (d >= 0)
                        best = std::min(best, lookup(m_byLastFirstDob, Triple{last, f, d}));
            } else {
                best = std::min(best, lookup(m_byLastFirst, Pair{last, f}));
            }
        }
    } else if (dobGiven) {
        for (const int d : {dob, m_noDob})
            if (d >= 0)
                best = std::min(best, lookup(m_byLastDob, Pair{last, d}));
    } else {
        best = lookup(m_byLast, last);
    }
    return best;
}

std::optional<Patient> PatientIndex::findExactMatch(const QString& firstName, const QString& lastName,
                                                    const QString& dob) const {
    if (firstName.isEmpty() && lastName.isEmpty())
        return std::nullopt;
    const QString dobTrimmed = dob.trimmed();
    if (dobTrimmed == kNoDob)
        return std::nullopt;
    const int first = nameId(patient_match::normalizeName(firstName));
    const int last = nameId(patient_match::normalizeName(lastName));
    const int dobKey = dobId(dobTrimmed);
    if (first < 0 || last < 0 || dobKey < 0)
        return std::nullopt;
    const auto it = m_exact.constFind(Triple{first, last, dobKey});
    if (it == m_exact.constEnd())
        return std::nullopt;
    return m_patients[*it];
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
    const int dobKey = isGivenDob(dobTrimmed) ? dobId(dobTrimmed) : -1;
    // Whoever agrees in two keys is on the chain of that pair.
    std::vector<int> candidates;
    if (first >= 0 && last >= 0)
        m_firstLast.collect(Pair{first, last}, candidates);
    if (first >= 0 && dobKey >= 0)
        m_firstDob.collect(Pair{first, dobKey}, candidates);
    if (last >= 0 && dobKey >= 0)
        m_lastDob.collect(Pair{last, dobKey}, candidates);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const int position : candidates) {
        const Triple& keys = m_keys[size_t(position)];
        const int agreeing = int(first >= 0 && keys.a == first) + int(last >= 0 && keys.b == last) +
                             int(dobKey >= 0 && keys.c == dobKey);
        if (agreeing == 2)
            result.append(m_patients[position]);
    }
    return result;
}

bool PatientIndex::isPatientUpToDate(const Patient& candidate) const {
    const std::optional<Patient> stored = findMatch(candidate);
    if (!stored)
        return false;
    const QString Patient::*fields[] = {&Patient::id,  &Patient::firstName, &Patient::lastName,
                                        &Patient::dob, &Patient::phone,     &Patient::email};
    for (const auto field : fields) {
        const QString offered = (candidate.*field).trimmed();
        if (!offered.isEmpty() && offered != kNoDob && (*stored.*field).trimmed().isEmpty())
            return false;
    }
    return true;
}

} // namespace vexo::core
