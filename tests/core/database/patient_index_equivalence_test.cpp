// The match index against the plain scan it replaced: random tables and queries drawn from small pools
// of look-alike values (case, blanks, umlauts, "-", "Unbekannt", numbers with and without digits), so
// that every rule meets ties, near misses and the first-in-order choice many times over.
#include <algorithm>
#include <random>

#include <QDate>
#include <QRegularExpression>

#include "core/database/patient_index.h"
#include "core/database/patient_match.h"
#include "support/test_helpers.h"

using vexo::core::Patient;
using vexo::core::PatientIndex;

namespace {

// The scan, rule for rule as the program ran it before the index (birth dates of the exact and partial
// rules compared as days where both are written as one).
namespace scan {

// Compared case-sensitively and without folding. A stored "unbekannt" or " Unbekannt" is therefore
// not this placeholder and takes part in name matching like an ordinary last name.
const QString kUnknown = QStringLiteral("Unbekannt");

// Takes just the ASCII digits, so "12-3", "12 3" and "123" agree, and "A1/2" agrees with "12".
// Leading zeros stay, which keeps "0012" apart from "12".
QString digitsOf(const QString& text) {
    QString digits;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    return digits;
}

// A birth date that says something: neither blank nor the "-" placeholder.
bool isGivenDob(const QString& trimmedDob) {
    return !trimmedDob.isEmpty() && trimmedDob != QLatin1String("-");
}

// A birth date as a day when it is written as one (D.M.YYYY with one or two digits, or YYYY-MM-DD),
// else the trimmed text.
QString dobForm(const QString& dob) {
    // The prefixes keep days and texts from ever comparing equal. "02.01.1980", "2.1.1980" and
    // "1980-01-02" all give "date:1980-01-02". "31.02.1980" fits the German pattern but makes an
    // invalid QDate, so it falls back to "text:31.02.1980", just like a text that fits neither
    // pattern.
    static const QRegularExpression german(QStringLiteral("^([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{4})$"));
    static const QRegularExpression iso(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QString trimmed = dob.trimmed();
    QDate date;
    if (const QRegularExpressionMatch m = german.match(trimmed); m.hasMatch())
        date = QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    else if (const QRegularExpressionMatch m = iso.match(trimmed); m.hasMatch())
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return date.isValid() ? QStringLiteral("date:") + date.toString(Qt::ISODate)
                          : QStringLiteral("text:") + trimmed;
}

// Lower-casing has to come before the replacements, which list the small umlauts only: "MÄRTA"
// becomes "märta", then "maerta". Blanks inside the name and other accents stay as they are.
QString normalizeName(const QString& name) {
    QString n = name.trimmed().toLower();
    n.replace(QStringLiteral("ß"), QStringLiteral("ss"));
    n.replace(QStringLiteral("ä"), QStringLiteral("ae"));
    n.replace(QStringLiteral("ö"), QStringLiteral("oe"));
    n.replace(QStringLiteral("ü"), QStringLiteral("ue"));
    return n;
}

// Tries the number first, then the names; a number without a hit does not end the search. Within
// each rule the first patient in stored order wins, which is the choice the index has to
// reproduce.
std::optional<Patient> findMatch(const QList<Patient>& patients, const Patient& query) {
    if (patients.isEmpty())
        return std::nullopt;

    const QString number = query.id.trimmed();
    if (!number.isEmpty() && number != QLatin1String("-")) {
        // Runs over the whole table before digits are looked at, so a later equal number beats an
        // earlier one that merely shares its digits. With "12-3" stored ahead of "123", the query
        // "123" finds the second.
        for (const Patient& p : patients)
            if (p.id.trimmed() == number)
                return p;
        // Without the check for empty digits, a query such as "X" would match the first stored
        // number that has no digits either.
        const QString digits = digitsOf(number);
        if (!digits.isEmpty())
            for (const Patient& p : patients)
                if (digitsOf(p.id) == digits)
                    return p;
    }

    const QString lastName = query.lastName.trimmed();
    if (lastName.isEmpty() || lastName == kUnknown)
        return std::nullopt;
    const QString wantedLast = normalizeName(lastName);
    const QString queryFirst = query.firstName.trimmed();
    const QString wantedFirst = normalizeName(queryFirst);
    const QString queryDob = query.dob.trimmed();
    for (const Patient& p : patients) {
        // The stored name is compared with the placeholder untrimmed, while the query's was
        // trimmed before its check. The query "unbekannt" thus skips a stored "Unbekannt" but can
        // hit a stored " Unbekannt".
        if (p.lastName.trimmed().isEmpty() || p.lastName == kUnknown)
            continue;
        if (normalizeName(p.lastName) != wantedLast)
            continue;
        const QString storedFirst = p.firstName.trimmed();
        // A blank first name on either side counts as no contradiction, so the patient stays in
        // the running on the last name.
        if (!queryFirst.isEmpty() && !storedFirst.isEmpty() && normalizeName(storedFirst) != wantedFirst)
            continue;
        const QString storedDob = p.dob.trimmed();
        // Dates are compared as trimmed texts here, not through dobForm: "1980-01-02" against
        // "02.01.1980" rules the patient out although both mean the same day. A blank or "-" on
        // either side rules nothing out.
        if (isGivenDob(queryDob) && isGivenDob(storedDob) && storedDob != queryDob)
            continue;
        return p;
    }
    return std::nullopt;
}

std::optional<Patient> findExactMatch(const QList<Patient>& patients, const QString& firstName,
                                      const QString& lastName, const QString& dob) {
    // Tested without trimming, so a name of blanks gets past this guard. It then normalises to
    // empty text and equals a stored blank name.
    if (firstName.isEmpty() && lastName.isEmpty())
        return std::nullopt;
    // A "-" ends the search at once, even if a stored patient carries "-" too. A blank date goes
    // on and matches a stored blank one, both having the form "text:".
    const QString dobTrimmed = dob.trimmed();
    if (dobTrimmed == QLatin1String("-"))
        return std::nullopt;
    const QString first = normalizeName(firstName);
    const QString last = normalizeName(lastName);
    for (const Patient& p : patients)
        if (normalizeName(p.firstName) == first && normalizeName(p.lastName) == last &&
            dobForm(p.dob) == dobForm(dobTrimmed))
            return p;
    return std::nullopt;
}

QList<Patient> findPartialMatches(const QList<Patient>& patients, const QString& firstName,
                                  const QString& lastName, const QString& dob) {
    QList<Patient> result;
    if (firstName.isEmpty() && lastName.isEmpty())
        return result;
    // Names count as given by their trimmed text, so "  " passes the guard above yet can't add to
    // the agreement. Two blank fields therefore do not count as agreeing, unlike in
    // findExactMatch.
    const bool firstGiven = !firstName.trimmed().isEmpty();
    const bool lastGiven = !lastName.trimmed().isEmpty();
    const QString dobTrimmed = dob.trimmed();
    const bool dobGiven = isGivenDob(dobTrimmed);
    const QString first = normalizeName(firstName);
    const QString last = normalizeName(lastName);
    for (const Patient& p : patients) {
        const int agreeing = int(firstGiven && normalizeName(p.firstName) == first) +
                             int(lastGiven && normalizeName(p.lastName) == last) +
                             int(dobGiven && dobForm(p.dob) == dobForm(dobTrimmed));
        // Three agreements are left out because they belong to findExactMatch. Hits are collected
        // in stored order, and the test compares that order as well.
        if (agreeing == 2)
            result.append(p);
    }
    return result;
}

// Looks the patient up through findMatch, so its rules decide which stored record is judged. A
// candidate nobody matches is not up to date.
bool isPatientUpToDate(const QList<Patient>& patients, const Patient& candidate) {
    const std::optional<Patient> stored = findMatch(patients, candidate);
    if (!stored)
        return false;
    const QString Patient::*fields[] = {&Patient::id,  &Patient::firstName, &Patient::lastName,
                                        &Patient::dob, &Patient::phone,     &Patient::email};
    for (const auto field : fields) {
        const QString offered = (candidate.*field).trimmed();
        // Only a gap in the stored record counts, not a differing value: another phone number
        // still leaves the patient up to date. A stored "-" is not blank, so a real birth date
        // offered against it doesn't count as new.
        if (!offered.isEmpty() && offered != QLatin1String("-") && (*stored.*field).trimmed().isEmpty())
            return false;
    }
    return true;
}

} // namespace scan

// Several entries share the digits 12 or 123 in different spellings, so the trimmed-number rule
// and the digits rule often compete within one table.
const QStringList kIds = {"", "-", " 12 ", "12", "12-3", "123", "A1/2", "X", "0012", "12 3"};
const QStringList kFirst = {"", "  ", "Max", "max", " MAX ", "Märta", "Maerta", "MÄRTA", "Jürgen", "Ida"};
const QStringList kLast = {"",          "  ",         "Müller", "MUELLER", " mueller ", "Unbekannt",
                           "unbekannt", " Unbekannt", "Strauß", "STRAUSS", "Öz",        "Alt"};
// Mixes spellings of one day with texts that stay texts under dobForm: "1980-1-2" lacks the zeros,
// "31.02.1980" is no real day and "09.09.99" has a two-digit year.
const QStringList kDob = {"",           "-",          " - ",        "1980-01-02", " 1980-01-02 ",
                          "02.01.1980", " 2.1.1980",  "2.01.1980",  "1980-1-2",   "1980-01-03",
                          "3.1.1980",   "31.02.1980", "1999-09-09", "9.9.1999",   "09.09.99"};

// Holds one generator whose state moves on with each draw. Adding, dropping or reordering draws
// changes every table and query that follows.
class Draw {
public:
    explicit Draw(unsigned seed)
        : m_random(seed) {}
    // Both bounds of the distribution are inclusive, hence the size minus one; the pool must not
    // be empty.
    const QString& from(const QStringList& pool) {
        return pool[int(std::uniform_int_distribution<int>(0, int(pool.size()) - 1)(m_random))];
    }
    Patient patient() {
        // Braced initialisers are evaluated left to right, so the six draws happen in a fixed
        // order. The last two reuse the date and id pools, which makes them blank or "-" at times,
        // as isPatientUpToDate needs.
        return Patient{from(kIds), from(kFirst), from(kLast), from(kDob), from(kDob), from(kIds)};
    }

private:
    std::mt19937 m_random;
};

// Keeps the list order, so comparing two results also checks the sequence of the hits. Phone and
// email are left out of the rows.
QStringList rowsOf(const QList<Patient>& patients) {
    QStringList ids;
    for (const Patient& p : patients)
        ids << p.id + "|" + p.firstName + "|" + p.lastName + "|" + p.dob;
    return ids;
}

QString idOf(const std::optional<Patient>& p) {
    return p ? p->id + "|" + p->firstName + "|" + p->lastName + "|" + p->dob : QStringLiteral("<none>");
}

// The fixed seed makes a failure repeatable with the same standard library, and the message names
// the table and query. Index and scan get identical raw arguments, blanks included, because
// trimming is part of the rules being compared.
TEST(PatientIndexEquivalence, SameAnswersAsTheScanOnRandomTables) {
    Draw draw(20240611);
    for (int table = 0; table < 60; ++table) {
        QList<Patient> stored;
        // Every third table is small, growing from 0 to 19 patients, which covers the empty table
        // and those with hardly a tie. The others run from 9 (table 1) to 241 (table 59), where
        // duplicates are plentiful.
        const int size = table % 3 == 0 ? table / 3 : 5 + table * 4;
        for (int i = 0; i < size; ++i)
            stored.append(draw.patient());
        const PatientIndex index(stored);
        ASSERT_EQ(index.patients(), stored);
        for (int q = 0; q < 300; ++q) {
            const Patient query = draw.patient();
            const std::string where = "table " + std::to_string(table) + ", query " + std::to_string(q);
            ASSERT_EQ(idOf(index.findMatch(query)), idOf(scan::findMatch(stored, query))) << where;
            ASSERT_EQ(idOf(index.findExactMatch(query.firstName, query.lastName, query.dob)),
                      idOf(scan::findExactMatch(stored, query.firstName, query.lastName, query.dob)))
                << where;
            ASSERT_EQ(rowsOf(index.findPartialMatches(query.firstName, query.lastName, query.dob)),
                      rowsOf(scan::findPartialMatches(stored, query.firstName, query.lastName, query.dob)))
                << where;
            ASSERT_EQ(index.isPatientUpToDate(query), scan::isPatientUpToDate(stored, query)) << where;
            // The exact id, as stored (blanks count): the first patient with it.
            const auto byId = std::find_if(stored.cbegin(), stored.cend(),
                                           [&query](const Patient& p) { return p.id == query.id; });
            const Patient* found = index.findById(query.id);
            ASSERT_EQ(found ? idOf(*found) : QStringLiteral("<none>"),
                      byId != stored.cend() ? idOf(*byId) : QStringLiteral("<none>"))
                << where;
            ASSERT_EQ(vexo::core::patient_match::normalizeName(query.lastName),
                      scan::normalizeName(query.lastName))
                << where;
        }
    }
}

} // namespace
