/*
 * Matches a birth date against a year-first, a day-first and an eight-digit pattern in turn and
 * rewrites the first match. Only the eight-digit form looks at ranges, to choose between its two
 * readings.
 */
#include "modules/forms/format_dob.h"

#include <QRegularExpression>

namespace vexo::forms {

namespace {

// Pads day and month to two digits: "5", "3" and "1980" become "05.03.1980".
QString dotted(const QString& day, const QString& month, const QString& year) {
    return day.rightJustified(2, QLatin1Char('0')) + QLatin1Char('.') +
           month.rightJustified(2, QLatin1Char('0')) + QLatin1Char('.') + year;
}

// A rough range check that lets 31 February pass; it only helps to choose a reading.
bool plausible(int day, int month, int year) {
    return day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 1800 && year <= 2100;
}

} // namespace

QString formatDob(const QString& text) {
    const QString s = text.trimmed();
    if (s.isEmpty() || s == QLatin1String("-"))
        return s;

    // A time after "T" or a blank is dropped: "1980-03-05T10:00" gives "05.03.1980". The option
    // lets that tail contain line breaks.
    static const QRegularExpression yearFirst(
        QStringLiteral(R"(^([0-9]{4})[-./]([0-9]{1,2})[-./]([0-9]{1,2})(?:[T ].*)?$)"),
        QRegularExpression::DotMatchesEverythingOption);
    if (const auto m = yearFirst.match(s); m.hasMatch())
        return dotted(m.captured(3), m.captured(2), m.captured(1));

    static const QRegularExpression dayFirst(
        QStringLiteral(R"(^([0-9]{1,2})[./-]([0-9]{1,2})[./-]([0-9]{4})$)"));
    if (const auto m = dayFirst.match(s); m.hasMatch())
        return dotted(m.captured(1), m.captured(2), m.captured(3));

    QString digits = s;
    // Leftover separators are ignored, so "0503.1980" is read as 05031980.
    digits.remove(QRegularExpression(QStringLiteral("[./-]")));
    static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
    if (eightDigits.match(digits).hasMatch()) {
        const bool dayFirstPlausible =
            plausible(digits.mid(0, 2).toInt(), digits.mid(2, 2).toInt(), digits.mid(4, 4).toInt());
        const bool yearFirstPlausible =
            plausible(digits.mid(6, 2).toInt(), digits.mid(4, 2).toInt(), digits.mid(0, 4).toInt());
        // 19800305 read day first has month 80, so the year-first reading wins and gives
        // "05.03.1980". When neither reading is plausible, day first is used.
        if (dayFirstPlausible || !yearFirstPlausible)
            return dotted(digits.mid(0, 2), digits.mid(2, 2), digits.mid(4, 4));
        return dotted(digits.mid(6, 2), digits.mid(4, 2), digits.mid(0, 4));
    }
    return s;
}

} // namespace vexo::forms
