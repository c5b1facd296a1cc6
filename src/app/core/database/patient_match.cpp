/*
 * Brings names and birth dates into a form in which different spellings compare equal as plain
 * texts. Names are folded by normalizeName; comparableDob lets parseDob try the two date layouts
 * and falls back to the trimmed text when neither gives a real date.
 */
#include "core/database/patient_match.h"

#include <algorithm>
#include <optional>

#include <QDate>

namespace vexo::core::patient_match {

QString normalizeName(const QString& name) {
    // Lower case comes first so that capital umlauts are folded too: "MÜLLER" becomes "müller" and
    // then "mueller".
    QString n = name.trimmed().toLower();
    // Replaced one character at a time: each stands for an ASCII pair, so the order does not matter.
    const bool folds = std::any_of(n.cbegin(), n.cend(),
                                   [](QChar c) { return c == u'ß' || c == u'ä' || c == u'ö' || c == u'ü'; });
    if (folds) {
        n.replace(QChar(u'ß'), QLatin1String("ss"));
        n.replace(QChar(u'ä'), QLatin1String("ae"));
        n.replace(QChar(u'ö'), QLatin1String("oe"));
        n.replace(QChar(u'ü'), QLatin1String("ue"));
    }
    return n;
}

namespace {

// The number of the digits from `at` on, ending at `end`, when there are between min and max of them
// and nothing else.
std::optional<int> digitsBetween(QStringView text, qsizetype at, qsizetype end, int min, int max) {
    const qsizetype count = end - at;
    if (count < min || count > max)
        return std::nullopt;
    int value = 0;
    for (qsizetype i = at; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Callers allow at most four digits, so the value stays within 9999 and cannot overflow.
        value = value * 10 + (c - u'0');
    }
    return value;
}

std::optional<QDate> parseDob(QStringView text) {
    std::optional<int> year, month, day;
    // A dot selects the German layout. Any third dot falls into the year part, which then fails
    // the four-digit check.
    if (const qsizetype firstDot = text.indexOf(QLatin1Char('.')); firstDot >= 0) {
        const qsizetype secondDot = text.indexOf(QLatin1Char('.'), firstDot + 1);
        if (secondDot < 0)
            return std::nullopt;
        day = digitsBetween(text, 0, firstDot, 1, 2);
        month = digitsBetween(text, firstDot + 1, secondDot, 1, 2);
        year = digitsBetween(text, secondDot + 1, text.size(), 4, 4);
    } else if (text.size() == 10 && text[4] == QLatin1Char('-') && text[7] == QLatin1Char('-')) {
        year = digitsBetween(text, 0, 4, 4, 4);
        month = digitsBetween(text, 5, 7, 2, 2);
        day = digitsBetween(text, 8, 10, 2, 2);
    }
    if (!year || !month || !day)
        return std::nullopt;
    // Digits in the right places are not enough: 31.02.1980 is no valid date and stays text.
    const QDate date(*year, *month, *day);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

} // namespace

QString comparableDob(const QString& dob) {
    const QString trimmed = dob.trimmed();
    const std::optional<QDate> date = parseDob(trimmed);
    // Formatting pads with zeros, so "2.1.1980" and "02.01.1980" both give "1980-01-02".
    return date ? date->toString(QStringLiteral("yyyy-MM-dd")) : trimmed;
}

} // namespace vexo::core::patient_match
