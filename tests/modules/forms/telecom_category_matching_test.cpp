/*
 * Checks how a German phone category label picks one value from a list of telecom entries. The
 * label is first reduced to a key without case, spaces, hyphens or underscores; entries are then
 * tried in passes, from the closest match to looser fallbacks. A table of small entry lists fixes
 * the order of those passes, and a second test fixes the key itself.
 */
#include "modules/forms/telecom_category_matching.h"
#include "support/test_helpers.h"

#include <optional>

namespace vexo::forms {
namespace {

// system, value, use, ext, extCode; nullptr leaves the key out.
fhir::TelecomEntry entry(const char* system, const char* value, const char* use = nullptr,
                         const char* ext = nullptr, const char* extCode = nullptr) {
    fhir::TelecomEntry result;
    const std::pair<const char*, const char*> keys[] = {
        {"system", system}, {"value", value}, {"use", use}, {"ext", ext}, {"extCode", extCode}};
    // entry("phone", "1") yields a map with two keys only, so the lookup meets a use that is
    // absent, not merely empty.
    for (const auto& [key, text] : keys)
        if (text)
            result.insert(QString::fromUtf8(key), QString::fromUtf8(text));
    return result;
}

struct MatchCase {
    const char* name;
    // Order matters: within one pass the earlier entry wins, while a better pass beats an earlier
    // position.
    QList<fhir::TelecomEntry> entries;
    const char* category;
    const char* expected; // nullptr: nothing
};

TEST(TelecomCategoryMatching, Cases) {
    // Several cases put a weaker candidate first, so a plain front-to-back search would fail. For
    // "Privat" the list is "1" without use, then "2" with use home: the home pass runs first and
    // gives "2". With "2" at work instead, that pass finds nothing and the entry without use gives
    // "1". "Sonstiges" works alike: use old is looked for before any phone is accepted. The
    // category " _ " normalises to nothing and so matches nothing, even with a usable entry in the
    // list.
    const MatchCase cases[] = {
        {"empty list", {}, "Mobil", nullptr},
        {"empty category", {entry("phone", "1", "mobile")}, " _ ", nullptr},
        {"label outside the table", {entry("phone", "1", "mobile")}, "Pager", nullptr},
        {"mobil privat passes over a dienstlich category but takes it by use",
         {entry("phone", "1", "mobile", "Mobil dienstlich")},
         "Mobil privat",
         "1"},
        {"mobil privat prefers its own category",
         {entry("phone", "1", "mobile", "Mobil dienstlich"), entry("phone", "2", "home", "Mobil-Privat")},
         "Mobil privat",
         "2"},
        {"privat: use home beats an earlier entry without use",
         {entry("phone", "1"), entry("phone", "2", "home")},
         "Privat",
         "2"},
        {"privat: entry without use when no home",
         {entry("phone", "1"), entry("phone", "2", "work")},
         "Privat",
         "1"},
        {"fax privat falls back to a work fax",
         {entry("phone", "1", "home"), entry("fax", "9", "work")},
         "Fax privat",
         "9"},
        {"mobil takes an sms entry", {entry("sms", "5", "mobile")}, "Mobil", "5"},
        {"mobil does not take an entry without use", {entry("phone", "5")}, "Mobil", nullptr},
        {"sonstiges: use old in its own pass",
         {entry("phone", "1", "home"), entry("phone", "2", "old")},
         "Sonstiges",
         "2"},
        {"sonstiges: any phone at last", {entry("phone", "1", "home")}, "Sonstiges", "1"},
        {"generic with parentheses",
         {entry("email", "a@b.de"), entry("phone", "1", "work"), entry("phone", "2", "home")},
         "Telefon (beliebig)",
         "1"},
        {"generic without parentheses", {entry("sms", " 3 ", "mobile")}, "telefon beliebig", "3"},
        {"generic with underscore", {entry("phone", "4")}, "Telefon_beliebig", "4"},
        {"generic standard", {entry("phone", "4", "temp")}, "Standard", "4"},
        {"generic telefon", {entry("phone", "4", "old")}, "Telefon", "4"},
        {"generic finds no fax", {entry("fax", "4")}, "Telefon", nullptr},
        {"label with hyphen and other case", {entry("phone", "7", "work")}, "FESTNETZ-dienstlich", "7"},
        {"label with underscore", {entry("phone", "7", "work")}, "festnetz_dienstlich", "7"},
        {"non-breaking space in the label", {entry("phone", "7", "mobile")}, "Mobil\u00a0privat", "7"},
        {"blank value never qualifies",
         {entry("phone", "  ", "mobile", "mobil"), entry("phone", "8", "mobile")},
         "Mobil",
         "8"},
        {"missing keys count as empty",
         {entry(nullptr, "1"), entry("phone", nullptr, "home")},
         "Privat",
         nullptr},
        {"system and use in other case, value trimmed",
         {entry(" PHONE ", " 030 1 ", " Mobile ")},
         "Mobil",
         "030 1"},
        {"alias through extCode",
         {entry("phone", "1", "home"), entry("phone", "2", "work", nullptr, "Durch_Wahl")},
         "Durchwahl dienstlich",
         "2"},
        {"fax by any fax without use", {entry("fax", "6", "home")}, "Fax", "6"},
        {"fax privat without use allowed", {entry("fax", "6")}, "Fax privat", "6"},
        {"arbeit needs the work use", {entry("phone", "1")}, "Arbeit", nullptr},
    };
    for (const auto& c : cases) {
        // The label goes in unnormalised, since reducing it to a key is part of what is tested.
        const std::optional<QString> found =
            getPhoneValueForCategory(c.entries, QString::fromUtf8(c.category));
        // A missing match must be nullopt; an empty string would be a found value and fail here.
        if (c.expected)
            EXPECT_EQ(found, std::optional<QString>(QString::fromUtf8(c.expected))) << c.name;
        else
            EXPECT_EQ(found, std::nullopt) << c.name;
    }
}

TEST(TelecomCategoryMatching, KeyNormalisation) {
    EXPECT_EQ(normalizePhoneCategoryKey(QStringLiteral(" Mobil - privat ")), QStringLiteral("mobilprivat"));
    EXPECT_EQ(normalizePhoneCategoryKey(QStringLiteral("MOBIL_PRIVAT")), QStringLiteral("mobilprivat"));
    // A non-breaking space, as a label copied from a web page carries it.
    EXPECT_EQ(normalizePhoneCategoryKey(QString::fromUtf8("Mobil\u00A0privat")),
              QStringLiteral("mobilprivat"));
    // The same label goes through the whole lookup here, with a list of one entry built from three
    // key-value pairs.
    EXPECT_EQ(getPhoneValueForCategory({{{QStringLiteral("system"), QStringLiteral("phone")},
                                         {QStringLiteral("value"), QStringLiteral("7")},
                                         {QStringLiteral("use"), QStringLiteral("mobile")}}},
                                       QString::fromUtf8("Mobil\u00A0privat")),
              std::optional<QString>(QStringLiteral("7")));
    // Parentheses survive, so "Telefon (beliebig)" and "telefon beliebig" give two different keys.
    // The lookup has to know both, which the generic cases above check.
    EXPECT_EQ(normalizePhoneCategoryKey(QStringLiteral("Telefon (beliebig)")),
              QStringLiteral("telefon(beliebig)"));
}

} // namespace
} // namespace vexo::forms
