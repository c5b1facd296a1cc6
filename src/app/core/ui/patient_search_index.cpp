/*
 * Answers searches and sort orders with positions into a patient list that stays fixed for the
 * life of the index. ordered() sorts all positions once per order and keeps the result; matching()
 * filters a list of positions without changing their sequence, so filtering an ordered list gives
 * sorted hits without another sort. The search runs on joined text keys that prepareKeys() builds
 * in slices, and matching() builds whatever is still absent.
 */
#include "core/ui/patients/patient_search_index.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/database/patient_db_controller.h"

namespace vexo::core::ui::patients {

namespace {

// Never typed: a query without it cannot find a run that crosses from one field into the next.
constexpr QChar kSeparator = QChar(u'\0');

// Gives 0 to count - 1, the list's own order. Positions are int, so the list must not be longer
// than an int can count.
std::vector<int> positions(qsizetype count) {
    std::vector<int> all(size_t(count), 0);
    std::iota(all.begin(), all.end(), 0);
    return all;
}

} // namespace

PatientSearchIndex::PatientSearchIndex(QList<Patient> patients)
    : m_patients(std::move(patients)) {}

// "A-17/3" gives 173, while a number of 20 nines does not fit a qint64 and gives 0.
qint64 PatientSearchIndex::idNumber(const QString& id) {
    QString digits;
    for (const QChar c : id)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    return ok ? number : 0;
}

// Tests each field separately. The joined keys have to give the same answer as this for a query
// without the separator, so a change here belongs in prepareKeys() and matching() too.
bool PatientSearchIndex::matches(const Patient& p, const QString& query) {
    const QString name = PatientDbController::normalizeName(query);
    const QString lower = query.toLower();
    return PatientDbController::normalizeName(p.firstName).contains(name) ||
           PatientDbController::normalizeName(p.lastName).contains(name) || p.id.toLower().contains(lower) ||
           p.dob.toLower().contains(lower) || Patient::formatDob(p.dob).contains(query) ||
           p.phone.toLower().contains(lower) || p.email.toLower().contains(lower);
}

// The returned reference points into m_orders and is valid until the index is assigned or
// destroyed.
const std::vector<int>& PatientSearchIndex::ordered(Order order) {
    std::optional<std::vector<int>>& cached = m_orders[size_t(order)];
    if (cached)
        return *cached;
    std::vector<int> all = positions(m_patients.size());
    if (order == Order::NameAscending || order == Order::NameDescending) {
        // Lower-cased once per patient rather than twice per comparison.
        std::vector<std::pair<QString, QString>> keys;
        keys.reserve(all.size());
        for (const Patient& p : std::as_const(m_patients))
            keys.emplace_back(p.lastName.toLower(), p.firstName.toLower());
        // Compares positions through keys, which has one entry per patient in list order, so a
        // position is also the index of its key.
        const auto less = [&keys](int a, int b) {
            const int last = keys[size_t(a)].first.compare(keys[size_t(b)].first);
            if (last != 0)
                return last < 0;
            return keys[size_t(a)].second.compare(keys[size_t(b)].second) < 0;
        };
        if (order == Order::NameAscending)
            std::stable_sort(all.begin(), all.end(), less);
        else
            std::stable_sort(all.begin(), all.end(), [&less](int a, int b) { return less(b, a); });
    } else {
        std::vector<qint64> numbers;
        numbers.reserve(all.size());
        for (const Patient& p : std::as_const(m_patients))
            numbers.push_back(idNumber(p.id));
        const bool ascending = order == Order::IdAscending;
        std::stable_sort(all.begin(), all.end(), [&numbers, ascending](int a, int b) {
            const qint64 x = numbers[size_t(a)];
            const qint64 y = numbers[size_t(b)];
            return ascending ? x < y : y < x;
        });
    }
    cached = std::move(all);
    return *cached;
}

// The size of m_nameKeys marks how far the work has got, so both key lists must grow together.
// With 5000 patients and a count of 2000, the calls reach 2000, 4000 and 5000 and return false,
// false, true.
bool PatientSearchIndex::prepareKeys(qsizetype count) {
    const qsizetype total = m_patients.size();
    m_nameKeys.reserve(size_t(total));
    m_otherKeys.reserve(size_t(total));
    const qsizetype end = std::min(total, qsizetype(m_nameKeys.size()) + count);
    for (qsizetype i = qsizetype(m_nameKeys.size()); i < end; ++i) {
        const Patient& p = m_patients.at(i);
        m_nameKeys.push_back(PatientDbController::normalizeName(p.lastName) + kSeparator +
                             PatientDbController::normalizeName(p.firstName));
        // The birth date as shown holds only digits, dots and "-" or is the stored text itself, so
        // comparing it in lower case finds exactly what the case-sensitive rule finds.
        m_otherKeys.push_back((p.id + kSeparator + p.dob + kSeparator + Patient::formatDob(p.dob) +
                               kSeparator + p.phone + kSeparator + p.email)
                                  .toLower());
    }
    return end == total;
}

std::vector<int> PatientSearchIndex::matching(const std::vector<int>& candidates, const QString& query) {
    if (query.isEmpty())
        return candidates;
    std::vector<int> found;
    // Such a query could match across two fields of a joined key, so each candidate is tested
    // field by field instead.
    if (query.contains(kSeparator)) {
        for (const int position : candidates)
            if (matches(m_patients.at(position), query))
                found.push_back(position);
        return found;
    }
    // The loop below reads the keys by position without a bounds test, so all of them must exist
    // first.
    prepareKeys(m_patients.size());
    const QString name = PatientDbController::normalizeName(query);
    const QString lower = query.toLower();
    for (const int position : candidates)
        if (m_nameKeys[size_t(position)].contains(name) || m_otherKeys[size_t(position)].contains(lower))
            found.push_back(position);
    return found;
}

} // namespace vexo::core::ui::patients
