#include "core/ui/patients/patient_search_index.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/database/patient_db_controller.h"

namespace vexo::core::ui::patients {

namespace {

// Never typed: a query without it cannot find a run that crosses from one field into the next.
constexpr QChar kSeparator = QChar(u'\0');

std::vector<int> positions(qsizetype count) {
    std::vector<int> all(size_t(count), 0);
    std::iota(all.begin(), all.end(), 0);
    return all;
}

bool isAscii(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// Compares as QString::compare does the lower-cased texts, for texts that are either ASCII or
// lower-cased already.
int compareLowered(const QString& a, const QString& b) {
    const qsizetype common = std::min(a.size(), b.size());
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t cx = asciiLower(x[i].unicode());
        const char16_t cy = asciiLower(y[i].unicode());
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The first eight letters of a name as compareLowered sees them, in an order that compares as they do
// (a shorter name padded with zeros), and the patient's position.
struct NameHead {
    std::pair<quint64, quint64> head;
    int position = 0;
};

NameHead headOf(const QString& name, int position) {
    quint64 words[2] = {0, 0};
    const qsizetype count = std::min<qsizetype>(name.size(), 8);
    for (qsizetype i = 0; i < count; ++i)
        words[i / 4] |= quint64(asciiLower(name.at(i).unicode())) << (16 * (3 - i % 4));
    return {{words[0], words[1]}, position};
}

} // namespace

PatientSearchIndex::PatientSearchIndex(QList<Patient> patients)
    : m_patients(std::move(patients)) {}

qint64 PatientSearchIndex::idNumber(const QString& id) {
    QString digits;
    for (const QChar c : id)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    return ok ? number : 0;
}

bool PatientSearchIndex::matches(const Patient& p, const QString& query) {
    const QString name = PatientDbController::normalizeName(query);
    const QString lower = query.toLower();
    return PatientDbController::normalizeName(p.firstName).contains(name) ||
           PatientDbController::normalizeName(p.lastName).contains(name) || p.id.toLower().contains(lower) ||
           p.dob.toLower().contains(lower) || Patient::formatDob(p.dob).contains(query) ||
           p.phone.toLower().contains(lower) || p.email.toLower().contains(lower);
}

const std::vector<int>& PatientSearchIndex::ordered(Order order) {
    std::optional<std::vector<int>>& cached = m_orders[size_t(order)];
    if (cached)
        return *cached;
    std::vector<int> all = positions(m_patients.size());
    if (order == Order::NameAscending || order == Order::NameDescending) {
        // Compared as lower-cased text. Most names are plain ASCII and are lowered per character while
        // comparing; only the others are lowered once ahead (a lowered copy of every name costs more
        // than the whole sort). The first letters of the last name, packed into two numbers, decide most
        // comparisons without reaching the texts.
        std::vector<std::pair<QString, QString>> keys(all.size());
        std::vector<NameHead> heads(all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            const Patient& p = m_patients.at(qsizetype(i));
            keys[i].first = isAscii(p.lastName) ? p.lastName : p.lastName.toLower();
            keys[i].second = isAscii(p.firstName) ? p.firstName : p.firstName.toLower();
            heads[i] = headOf(keys[i].first, int(i));
        }
        const auto less = [&keys](const NameHead& a, const NameHead& b) {
            if (a.head != b.head)
                return a.head < b.head;
            const auto& x = keys[size_t(a.position)];
            const auto& y = keys[size_t(b.position)];
            const int last = compareLowered(x.first, y.first);
            if (last != 0)
                return last < 0;
            return compareLowered(x.second, y.second) < 0;
        };
        if (order == Order::NameAscending)
            std::stable_sort(heads.begin(), heads.end(), less);
        else
            std::stable_sort(heads.begin(), heads.end(),
                             [&less](const NameHead& a, const NameHead& b) { return less(b, a); });
        for (size_t i = 0; i < heads.size(); ++i)
            all[i] = heads[i].position;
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
    if (query.contains(kSeparator)) {
        for (const int position : candidates)
            if (matches(m_patients.at(position), query))
                found.push_back(position);
        return found;
    }
    prepareKeys(m_patients.size());
    const QString name = PatientDbController::normalizeName(query);
    const QString lower = query.toLower();
    for (const int position : candidates)
        if (m_nameKeys[size_t(position)].contains(name) || m_otherKeys[size_t(position)].contains(lower))
            found.push_back(position);
    return found;
}

} // namespace vexo::core::ui::patients
