/*
 * Picks one phone or fax number from a patient's telecom entries for a German category label.
 * Label and entries are first normalized so that case, blanks and hyphens do not matter, and
 * entries without a number are dropped. A generic label takes the first phone number; others
 * select a table row, whose aliases, system and use then drive a series of passes from strict to
 * loose. The first pass with a hit decides, and within a pass the earliest entry wins, so both the
 * order of the passes and the order of the entries matter.
 */
#include "modules/forms/telecom_category_matching.h"

#include <QRegularExpression>

#include <array>
#include <initializer_list>

namespace vexo::forms {
namespace {

struct CategoryRow {
    const char* label;
    const char* system;
    const char* use;
    // Compared with normalized ext and extCode texts, so they must be written in lower case
    // without blanks, underscores or hyphens. They do not help to find the row: "Handy" as the
    // asked category gives nothing.
    std::initializer_list<const char*> aliases;
    // Lets the last pass return a number whose use is empty.
    bool emptyUseAllowed;
};

// Searched in this order; the first row whose label key equals the asked key decides.
const std::array<CategoryRow, 12> kCategoryRows{{
    {"Privat", "phone", "home", {"privat", "private", "home"}, true},
    {"Mobil", "phone", "mobile", {"mobil", "mobile", "handy", "cell"}, false},
    {"Arbeit", "phone", "work", {"arbeit", "dienstlich", "work", "business"}, false},
    {"Fax", "fax", "", {"fax", "telefax"}, true},
    {"Mobil privat", "phone", "mobile", {"mobilprivat", "mobilehome", "privatmobile"}, false},
    {"Mobil dienstlich",
     "phone",
     "mobile",
     {"mobildienstlich", "mobilarbeit", "mobilework", "dienstlichmobil"},
     false},
    {"Festnetz privat",
     "phone",
     "home",
     {"festnetzprivat", "landlinehome", "privatfestnetz", "privat"},
     true},
    {"Festnetz dienstlich",
     "phone",
     "work",
     {"festnetzdienstlich", "festnetzarbeit", "landlinework", "dienstlichfestnetz", "dienstlich"},
     false},
    {"Durchwahl dienstlich", "phone", "work", {"durchwahldienstlich", "durchwahl", "directdial"}, false},
    {"Fax privat", "fax", "home", {"faxprivat", "faxhome"}, true},
    {"Fax dienstlich", "fax", "work", {"faxdienstlich", "faxarbeit", "faxwork"}, true},
    {"Sonstiges", "phone", "temp", {"sonstiges", "sonstige", "other", "temp"}, true},
}};

// One telecom entry brought to the form the passes compare.
struct Candidate {
    QString system;
    QString value;
    QString use;
    QString ext;
    QString extCode;
};

// System and use are lower-cased for comparison with the table, and ext and extCode get the same
// normalization as labels. The number is just trimmed, since it is what the caller receives.
Candidate candidateOf(const fhir::TelecomEntry& entry) {
    return {entry.value(QStringLiteral("system")).trimmed().toLower(),
            entry.value(QStringLiteral("value")).trimmed(),
            entry.value(QStringLiteral("use")).trimmed().toLower(),
            normalizePhoneCategoryKey(entry.value(QStringLiteral("ext"))),
            normalizePhoneCategoryKey(entry.value(QStringLiteral("extCode")))};
}

// Takes a copy because it removes the brackets: "Telefon (beliebig)" arrives as
// "telefon(beliebig)" and is compared as "telefonbeliebig".
bool isGenericKey(QString key) {
    key.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    return key == QLatin1String("telefonbeliebig") || key == QLatin1String("beliebig") ||
           key == QLatin1String("standard") || key == QLatin1String("telefon");
}

} // namespace

QString normalizePhoneCategoryKey(const QString& text) {
    // Compiled once and reused. The Unicode option makes \s match blanks outside ASCII too, such
    // as the no-break space.
    static const QRegularExpression separators(QStringLiteral("[\\s_\\-]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return text.trimmed().toLower().remove(separators);
}

std::optional<QString> getPhoneValueForCategory(const QList<fhir::TelecomEntry>& entries,
                                                const QString& category) {
    if (entries.isEmpty())
        return std::nullopt;
    const QString key = normalizePhoneCategoryKey(category);
    if (key.isEmpty())
        return std::nullopt;

    QList<Candidate> candidates;
    candidates.reserve(entries.size());
    for (const auto& entry : entries) {
        Candidate candidate = candidateOf(entry);
        // A blank number never qualifies, whatever else the entry says.
        if (!candidate.value.isEmpty())
            candidates.append(std::move(candidate));
    }

    // Handled before the table, which has no row for these keys. Faxes are passed over, even when
    // no other number exists.
    if (isGenericKey(key)) {
        for (const auto& candidate : candidates)
            if (candidate.system == QLatin1String("phone") || candidate.system == QLatin1String("sms"))
                return candidate.value;
        return std::nullopt;
    }

    const CategoryRow* row = nullptr;
    for (const auto& candidateRow : kCategoryRows) {
        if (normalizePhoneCategoryKey(QString::fromUtf8(candidateRow.label)) == key) {
            row = &candidateRow;
            break;
        }
    }
    if (!row)
        return std::nullopt;

    const QString system = QString::fromUtf8(row->system);
    const QString use = QString::fromUtf8(row->use);
    // An sms entry counts as a phone, but not the other way round for a fax row.
    const auto fitsSystem = [&](const Candidate& c) {
        return c.system == system || (system == QLatin1String("phone") && c.system == QLatin1String("sms"));
    };
    const auto isAlias = [&](const QString& text) {
        if (text.isEmpty())
            return false;
        for (const char* alias : row->aliases)
            if (text == QLatin1String(alias))
                return true;
        return false;
    };
    const auto carriesAlias = [&](const Candidate& c) {
        return isAlias(c.ext) || isAlias(c.extCode);
    };
    const auto firstWhere = [&](const auto& predicate) -> std::optional<QString> {
        for (const auto& candidate : candidates)
            if (predicate(candidate))
                return candidate.value;
        return std::nullopt;
    };

    // Strictest pass: alias and use must both fit. For "Mobil", an entry with ext "Handy" and use
    // "mobile" beats an earlier one with ext "Handy" and use "work". The row "Fax" has no use, so
    // its alias is enough.
    if (auto found = firstWhere([&](const Candidate& c) {
            return fitsSystem(c) && carriesAlias(c) && (use.isEmpty() || c.use == use);
        }))
        return found;
    // The alias still wins when the use disagrees: for "Mobil", ext "Handy" with use "home" comes
    // before an entry that merely has use "mobile".
    if (auto found = firstWhere([&](const Candidate& c) { return fitsSystem(c) && carriesAlias(c); }))
        return found;
    // Without an alias the use decides alone. "Mobil privat" and "Mobil dienstlich" share the use
    // "mobile", so one untagged mobile number can answer both.
    if (!use.isEmpty()) {
        if (auto found = firstWhere([&](const Candidate& c) { return fitsSystem(c) && c.use == use; }))
            return found;
    } else if (system == QLatin1String("fax")) {
        if (auto found = firstWhere([](const Candidate& c) { return c.system == QLatin1String("fax"); }))
            return found;
    }
    // The use "temp" was tried above. Next come old, other or empty uses, and then the first phone
    // or sms entry of whatever use.
    if (key == QLatin1String("sonstiges")) {
        if (auto found = firstWhere([&](const Candidate& c) {
                return fitsSystem(c) &&
                       (c.use == QLatin1String("old") || c.use == QLatin1String("other") || c.use.isEmpty());
            }))
            return found;
        if (auto found = firstWhere(fitsSystem))
            return found;
    }
    // A fax of the wrong kind is better than none: "Fax privat" returns a work fax when no better
    // one was found.
    if (system == QLatin1String("fax")) {
        if (auto found = firstWhere([](const Candidate& c) { return c.system == QLatin1String("fax"); }))
            return found;
    }
    // "Privat" can end with a number that states no use. For "Mobil" or "Arbeit" such a number, if
    // it carries no alias either, is not returned.
    if (row->emptyUseAllowed)
        return firstWhere([&](const Candidate& c) { return fitsSystem(c) && c.use.isEmpty(); });
    return std::nullopt;
}

} // namespace vexo::forms
