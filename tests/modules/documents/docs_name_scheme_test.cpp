/*
 * Checks the rules that turn a document's file name and metadata into fields, and fields back into
 * a file name. The static functions work on values passed in, so no files are needed. parseName
 * splits the name, parse lays the metadata over that result, documentDate picks a date and
 * formatFilename builds the name. "Unbekannt" stands for an unknown last name and "-" for an
 * unknown birth date or patient id.
 */
#include <QTimeZone>

#include <gtest/gtest.h>

#include "modules/documents/vexo_docs_name_scheme.h"
#include "support/test_helpers.h"

namespace vexo::documents {
namespace {

using json = nlohmann::ordered_json;

// An input name and the parts expected from it, as UTF-8 literals that the loop converts.
struct GrammarCase {
    const char* fileName;
    const char* lastName;
    const char* firstName;
    const char* dob;
    const char* title;
};

TEST(DokuNameScheme, FileNameGrammar) {
    // A date in second place leaves the first name empty, and what follows it is the title with
    // its underscores: "Mustermann_01.01.1990_Brief_Hausarzt" gives "Brief_Hausarzt". A hyphen can
    // split last and first name, so "fax-20240102_Mustermann" reads as "fax" and "20240102". Names
    // that don't fit, such as a leading bracket, go whole into the title. Behind a date one
    // underscore is the separator, so "__Befund_" leaves "_Befund_".
    const GrammarCase cases[] = {
        {"Mustermann_Max_01.01.1990_Befund.pdf", "Mustermann", "Max", "01.01.1990", "Befund"},
        {"Mustermann_01.01.1990_Brief_Hausarzt.pdf", "Mustermann", "", "01.01.1990", "Brief_Hausarzt"},
        {"Mustermann_Max.pdf", "Mustermann", "Max", "-", ""},
        {"Mustermann-Max_Befund.pdf", "Mustermann", "Max", "-", "Befund"},
        {"Mustermann_-_-_Befund.pdf", "Mustermann", "", "-", "Befund"},
        {"Mustermann_Max_-_Befund.pdf", "Mustermann", "Max", "-", "Befund"},
        {"Scan 0001.pdf", "Unbekannt", "", "-", "Scan 0001"},
        {"[Labor]_Blutbild.pdf", "Unbekannt", "", "-", "[Labor]_Blutbild"},
        {"01.02.2024.pdf", "01.02.2024", "", "-", ""},
        {"Meyer-Lüdenscheidt_01.01.1990_Brief.pdf", "Meyer", "Lüdenscheidt", "01.01.1990", "Brief"},
        {"Mustermann_Unbekannt_01.01.1990_Befund.pdf", "Mustermann", "", "01.01.1990", "Befund"},
        {"fax-20240102_Mustermann.pdf", "fax", "20240102", "-", "Mustermann"},
        {"fax-20240102103000.pdf", "Unbekannt", "", "-", "fax-20240102103000"},
        {"unbekannt_Max_Brief.pdf", "Unbekannt", "Max", "-", "Brief"},
        {"Mustermann_Max_01.01.1990__Befund_.pdf", "Mustermann", "Max", "01.01.1990", "_Befund_"},
        {"  [x].pdf", "Unbekannt", "", "-", "[x]"},
        {"Ohne Endung", "Unbekannt", "", "-", "Ohne Endung"},
    };
    for (const GrammarCase& c : cases) {
        const DokuNameScheme::NameParts parts = DokuNameScheme::parseName(QString::fromUtf8(c.fileName));
        EXPECT_EQ(parts.lastName, QString::fromUtf8(c.lastName)) << c.fileName;
        EXPECT_EQ(parts.firstName, QString::fromUtf8(c.firstName)) << c.fileName;
        EXPECT_EQ(parts.dob, QString::fromUtf8(c.dob)) << c.fileName;
        EXPECT_EQ(parts.title, QString::fromUtf8(c.title)) << c.fileName;
    }
}

TEST(DokuNameScheme, MetaOverTheName) {
    const QString name = QStringLiteral("Mustermann_Max_01.01.1990_Befund.pdf");
    // With empty metadata the name supplies everything, and the patient id becomes "-".
    DokuFile file = DokuNameScheme::parse(name, json::object(), {});
    EXPECT_EQ(file.patientId, QStringLiteral("-"));
    EXPECT_FALSE(file.manuallyRenamed);

    // Placeholders in the metadata count as absent, so "unbekannt" and "-" don't override the
    // name. Real values are trimmed, and a numeric id becomes text.
    file = DokuNameScheme::parse(
        name, json{{"lastName", "unbekannt"}, {"firstName", " Erika "}, {"dob", "-"}, {"patientId", 123}},
        {});
    EXPECT_EQ(file.lastName, QStringLiteral("Mustermann"));
    EXPECT_EQ(file.firstName, QStringLiteral("Erika"));
    EXPECT_EQ(file.dob, QStringLiteral("01.01.1990"));
    EXPECT_EQ(file.patientId, QStringLiteral("123"));

    // Unlike the names, a patient id keeps its blanks. The flag has to be a JSON boolean; the
    // string "true" does not set it.
    file = DokuNameScheme::parse(name, json{{"patientId", " 7 "}, {"manuallyRenamed", "true"}}, {});
    EXPECT_EQ(file.patientId, QStringLiteral(" 7 "));
    EXPECT_FALSE(file.manuallyRenamed);

    // An empty description stands only if the user renamed the file; without the flag, the title
    // from the name takes its place.
    file = DokuNameScheme::parse(name, json{{"description", ""}, {"manuallyRenamed", true}}, {});
    EXPECT_TRUE(file.manuallyRenamed);
    EXPECT_EQ(file.description, QString());
    file = DokuNameScheme::parse(name, json{{"description", ""}}, {});
    EXPECT_EQ(file.description, QStringLiteral("Befund"));
    // An id of nothing but blanks counts as missing.
    file = DokuNameScheme::parse(name, json{{"description", " Arztbrief "}, {"patientId", "  "}}, {});
    EXPECT_EQ(file.description, QStringLiteral("Arztbrief"));
    EXPECT_EQ(file.patientId, QStringLiteral("-"));
}

TEST(DokuNameScheme, DocumentDates) {
    const QDateTime modified(QDate(2023, 5, 6), QTime(7, 8, 9));
    // A fax stamp in the name goes before emailDate, and that before the modification time. A "Z"
    // makes the time UTC, without it it is local. Month 13 in 20241301 rolls over to January 2025.
    // Of ten digits the first eight count, and a full 14-digit stamp beats an 8-digit one that
    // comes earlier in the name.
    const struct {
        const char* fileName;
        json meta;
        QDateTime expected;
    } cases[] = {
        {"Brief.pdf", json::object(), modified},
        {"Brief.pdf", json{{"emailDate", nullptr}}, modified},
        {"Brief.pdf", json{{"emailDate", "kein Datum"}}, modified},
        {"Brief.pdf", json{{"emailDate", "2024-03-04T10:11:12Z"}},
         QDateTime(QDate(2024, 3, 4), QTime(10, 11, 12), QTimeZone::utc())},
        {"Brief.pdf", json{{"emailDate", "2024-03-04T10:11:12"}},
         QDateTime(QDate(2024, 3, 4), QTime(10, 11, 12))},
        {"FAX-20240102103045_x.pdf", json{{"emailDate", "2024-03-04T10:11:12Z"}},
         QDateTime(QDate(2024, 1, 2), QTime(10, 30, 45))},
        {"fax-20240102.pdf", json::object(), QDateTime(QDate(2024, 1, 2), QTime(0, 0))},
        {"fax-20241301.pdf", json::object(), QDateTime(QDate(2025, 1, 1), QTime(0, 0))},
        {"fax-2024010225_fax-20230101.pdf", json::object(), QDateTime(QDate(2024, 1, 2), QTime(0, 0))},
        {"fax-20240102_fax-20230101120000.pdf", json::object(), QDateTime(QDate(2023, 1, 1), QTime(12, 0))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DokuNameScheme::documentDate(QString::fromUtf8(c.fileName), c.meta, modified), c.expected)
            << c.fileName << " " << c.meta.dump();
    // Taken before the call: with no date from any source the result is the current time, which
    // cannot be earlier.
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_GE(DokuNameScheme::documentDate(QStringLiteral("Brief.pdf"), json::object(), {}), now);
}

TEST(DokuNameScheme, FormatFilenameUnderTheIncludeFlags) {
    DokuFile file;
    // Blanks and ", " each become one hyphen, so "Hans Peter" gives "Hans-Peter".
    file.fileName = QStringLiteral("scan.PDF");
    file.lastName = QStringLiteral("Müller");
    file.firstName = QStringLiteral("Hans Peter");
    file.dob = QStringLiteral("01.02.1960");
    file.description = QStringLiteral("Brief, Kardiologie");
    // With every part switched off, the name falls back to "Dokument".
    const struct {
        bool last, first, dob, desc;
        const char* expected;
    } cases[] = {
        {true, true, true, true, "Müller_Hans-Peter_01.02.1960_Brief-Kardiologie.pdf"},
        {false, false, false, false, "Dokument.pdf"},
        {true, false, false, false, "Müller.pdf"},
        {false, true, true, false, "Hans-Peter_01.02.1960.pdf"},
        {false, false, false, true, "Brief-Kardiologie.pdf"},
    };
    for (const auto& c : cases) {
        VexoDocsSettings settings;
        settings.defaultIncludeLastName = c.last;
        settings.defaultIncludeFirstName = c.first;
        settings.defaultIncludeDob = c.dob;
        settings.defaultIncludeDesc = c.desc;
        EXPECT_EQ(DokuNameScheme::formatFilename(file, settings), QString::fromUtf8(c.expected))
            << c.expected;
    }
    // Default settings; the draft's unset names and date add nothing to the result.
    const VexoDocsSettings all;
    DokuFile draft;
    draft.fileName = QStringLiteral("x");
    // Underscores at the ends are stripped, so none dangle beside a missing part.
    draft.description = QStringLiteral("_Entwurf_");
    EXPECT_EQ(DokuNameScheme::formatFilename(draft, all), QStringLiteral("Entwurf.pdf"));
    // Slashes are dropped while dots stay, giving "x....y": no path separator is left in the name.
    draft.description = QStringLiteral("x/../../y");
    EXPECT_EQ(DokuNameScheme::formatFilename(draft, all), QStringLiteral("x....y.pdf"));
    // A manual name is returned as it is, without even an added extension.
    draft.manuallyRenamed = true;
    EXPECT_EQ(DokuNameScheme::formatFilename(draft, all), QStringLiteral("x"));
}

} // namespace
} // namespace vexo::documents
