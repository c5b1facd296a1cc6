#include "core/database/patient_match.h"

namespace vexo::core::patient_match {

namespace {

const QString kUnknown = QStringLiteral("Unbekannt");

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

} // namespace

QString normalizeName(const QString& name) {
    QString n = name.trimmed().toLower();
    n.replace(QStringLiteral("ß"), QStringLiteral("ss"));
    n.replace(QStringLiteral("ä"), QStringLiteral("ae"));
    n.replace(QStringLiteral("ö"), QStringLiteral("oe"));
    n.replace(QStringLiteral("ü"), QStringLiteral("ue"));
    return n;
}

std::optional<Patient> findMatch(const QList<Patient>& patients, const Patient& query) {
    if (patients.isEmpty())
        return std::nullopt;

    const QString number = query.id.trimmed();
    if (!number.isEmpty() && number != QLatin1String("-")) {
        for (const Patient& p : patients)
            if (p.id.trimmed() == number)
                return p;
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
        if (p.lastName.trimmed().isEmpty() || p.lastName == kUnknown)
            continue;
        if (normalizeName(p.lastName) != wantedLast)
            continue;
        const QString storedFirst = p.firstName.trimmed();
        if (!queryFirst.isEmpty() && !storedFirst.isEmpty() && normalizeName(storedFirst) != wantedFirst)
            continue;
        const QString storedDob = p.dob.trimmed();
        if (isGivenDob(queryDob) && isGivenDob(storedDob) && storedDob != queryDob)
            continue;
        return p;
    }
    return std::nullopt;
}

std::optional<Patient> findExactMatch(const QList<Patient>& patients, const QString& firstName,
                                      const QString& lastName, const QString& dob) {
    if (firstName.isEmpty() && lastName.isEmpty())
        return std::nullopt;
    const QString dobTrimmed = dob.trimmed();
    if (dobTrimmed == QLatin1String("-"))
        return std::nullopt;
    const QString first = normalizeName(firstName);
    const QString last = normalizeName(lastName);
    for (const Patient& p : patients)
        if (normalizeName(p.firstName) == first && normalizeName(p.lastName) == last &&
            p.dob.trimmed() == dobTrimmed)
            return p;
    return std::nullopt;
}

QList<Patient> findPartialMatches(const QList<Patient>& patients, const QString& firstName,
                                  const QString& lastName, const QString& dob) {
    QList<Patient> result;
    if (firstName.isEmpty() && lastName.isEmpty())
        return result;
    const bool firstGiven = !firstName.trimmed().isEmpty();
    const bool lastGiven = !lastName.trimmed().isEmpty();
    const QString dobTrimmed = dob.trimmed();
    const bool dobGiven = isGivenDob(dobTrimmed);
    const QString first = normalizeName(firstName);
    const QString last = normalizeName(lastName);
    for (const Patient& p : patients) {
        const int agreeing = int(firstGiven && normalizeName(p.firstName) == first) +
                             int(lastGiven && normalizeName(p.lastName) == last) +
                             int(dobGiven && p.dob.trimmed() == dobTrimmed);
        if (agreeing == 2)
            result.append(p);
    }
    return result;
}

bool isPatientUpToDate(const QList<Patient>& patients, const Patient& candidate) {
    const std::optional<Patient> stored = findMatch(patients, candidate);
    if (!stored)
        return false;
    const QString Patient::*fields[] = {&Patient::id,  &Patient::firstName, &Patient::lastName,
                                        &Patient::dob, &Patient::phone,     &Patient::email};
    for (const auto field : fields) {
        const QString offered = (candidate.*field).trimmed();
        if (!offered.isEmpty() && offered != QLatin1String("-") && (*stored.*field).trimmed().isEmpty())
            return false;
    }
    return true;
}

} // namespace vexo::core::patient_match
