/*
 * Builds field values and a form configuration in memory, passes them through readFormValues, and
 * checks what that returns or what composeRecordText makes of it. No PDF is opened, so a failure
 * here lies in name matching, value selection or text composition and not in parsing. The record
 * text is tested as a table of cases, while phone numbers, e-mail, padding of missing results and
 * the manual prompt have tests of their own.
 */
#include "modules/forms/pdf/form_read_back.h"
#include "support/test_helpers.h"

namespace vexo::forms::pdf {
namespace {

PdfFieldValue field(const char* name, PdfFieldKind kind, const char* value) {
    return {QString::fromUtf8(name), kind, QString::fromUtf8(value)};
}

// The custom name is fixed, so a case that expects just "Schmerz Bogen" is one where no result
// reached the text and the display name stands alone.
PdfFormConfig resultsConfig(int results, QStringList exportFields, const char* format) {
    PdfFormConfig config;
    config.customName = QStringLiteral("Schmerz Bogen");
    config.results = results;
    config.exportFields = std::move(exportFields);
    config.aktenFormat = QString::fromUtf8(format);
    return config;
}

struct RecordCase {
    const char* name;
    int results;
    QStringList exportFields;
    const char* format;
    QList<PdfFieldValue> fields;
    const char* expected;
};

TEST(FormReadBack, RecordText) {
    using K = PdfFieldKind;
    // Placeholders match in any letter case and may hold a blank before the number; number 1 and
    // no number mean the same result. In the third case {Ergebnis3} has no result, so it is
    // removed and the blank left before it is trimmed. A blank format gives the display name, a
    // colon and the non-empty values joined with "und".
    const RecordCase cases[] = {
        {"one result", 1, {"Summe"}, ": {Ergebnis} Punkte ", {field("Summe", K::Text, "12")}, ": 12 Punkte"},
        {"other case, number 1, blanks",
         1,
         {"Summe"},
         "{ergebnis 1}/{ERGEBNIS}",
         {field("Summe", K::Text, "12")},
         "12/12"},
        {"two results, a third removed",
         2,
         {"A", "B"},
         ": {Ergebnis1} Punkte und {Ergebnis2} Punkte {Ergebnis3}",
         {field("A", K::Text, "3"), field("B", K::Text, "4")},
         ": 3 Punkte und 4 Punkte"},
        {"empty export name, empty format", 2, {"A", ""}, "", {field("A", K::Text, "3")}, "Schmerz Bogen: 3"},
        {"values joined",
         2,
         {"A", "B"},
         " ",
         {field("A", K::Text, "3"), field("B", K::CheckBox, "Nein")},
         "Schmerz Bogen: 3 und Nein"},
        {"value inserted literally",
         2,
         {"A", "B"},
         "{Ergebnis1}-{Ergebnis2}",
         {field("A", K::Text, "{Ergebnis2}"), field("B", K::Text, "\\1$1")},
         "{Ergebnis2}-\\1$1"},
        {"no export name", 1, {" "}, "{Ergebnis}", {field("A", K::Text, "3")}, "Schmerz Bogen"},
        {"results 0", 0, {"A"}, "{Ergebnis}", {field("A", K::Text, "3")}, "Schmerz Bogen"},
        {"all blank", 1, {"A"}, "{Ergebnis}", {field("A", K::Text, "  ")}, "Schmerz Bogen"},
        {"radio, combo, check box kinds",
         3,
         {"R", "K", "C"},
         "{Ergebnis1},{Ergebnis2},{Ergebnis3}",
         {field("R", K::RadioButton, "Zwei"), field("K", K::ComboBox, "b"), field("C", K::CheckBox, "Ja")},
         "Zwei,b,Ja"},
        {"push button gives nothing", 1, {"P"}, "", {field("P", K::PushButton, "x")}, "Schmerz Bogen"},
        {"trimmed names, first field wins",
         1,
         {" A "},
         "",
         {field(" A", K::Text, "1"), field("A", K::Text, "2")},
         "Schmerz Bogen: 1"},
    };
    for (const auto& c : cases) {
        const PdfFormConfig config = resultsConfig(c.results, c.exportFields, c.format);
        const FormReadBackValues values = readFormValues(config, c.fields);
        // The key differs from the custom name in its letter case, so an expected "Schmerz Bogen"
        // also proves that the custom name is preferred to the key.
        EXPECT_EQ(composeRecordText(config, QStringLiteral("schmerz_bogen"), values),
                  QString::fromUtf8(c.expected))
            << c.name;
    }
}

// Three results with two export names: both lists are padded to three entries, so index i means
// the same result in each. B is named but has no field and reads as empty too, and resultsRead
// stays true although values are missing.
TEST(FormReadBack, ThirdResultWithoutNameIsReadEmpty) {
    const PdfFormConfig config = resultsConfig(3, {"A", "B"}, "");
    const FormReadBackValues values = readFormValues(config, {field("A", PdfFieldKind::Text, "1")});
    EXPECT_TRUE(values.resultsRead);
    EXPECT_EQ(values.exportNames, (QStringList{"A", "B", ""}));
    EXPECT_EQ(values.values, (QStringList{"1", "", ""}));
}

TEST(FormReadBack, DisplayNameFallsBackToFormKey) {
    PdfFormConfig config;
    // A custom name of blanks counts as not set. The form key then serves as display name, with
    // "-" and "_" turned into spaces.
    config.customName = QStringLiteral("  ");
    EXPECT_EQ(composeRecordText(config, QStringLiteral("anamnese-bogen_2"), readFormValues(config, {})),
              QStringLiteral("anamnese bogen 2"));
}

TEST(FormReadBack, PhonesAndEmail) {
    PdfFormConfig config;
    // Two fields feed "Mobil", and the later mapping wins, giving "0171 3". The name " Tel2 " is
    // trimmed before the lookup, the blank "Leer" adds no entry, and the check box is not taken as
    // a phone number although it has a value.
    config.mappingPhones = {{QStringLiteral("Tel1"), QStringLiteral("Mobil")},
                            {QStringLiteral(" Tel2 "), QStringLiteral("Privat")},
                            {QStringLiteral("Tel3"), QStringLiteral("Mobil")},
                            {QStringLiteral("Leer"), QStringLiteral("Fax")},
                            {QStringLiteral("Box"), QStringLiteral("Arbeit")}};
    const QList<PdfFieldValue> fields = {
        field("Tel1", PdfFieldKind::Text, "0171 1"), field("Tel2", PdfFieldKind::Text, " 030 2 "),
        field("Tel3", PdfFieldKind::Text, "0171 3"), field("Leer", PdfFieldKind::Text, " "),
        field("Box", PdfFieldKind::CheckBox, "Ja"),  field("E-Mail ", PdfFieldKind::Text, " a@b.de "),
    };
    const FormReadBackValues values = readFormValues(config, fields);
    const fhir::PhoneNumbersByLabel expected = {{QStringLiteral("Mobil"), QStringLiteral("0171 3")},
                                                {QStringLiteral("Privat"), QStringLiteral("030 2")}};
    EXPECT_EQ(values.phones, expected);
    EXPECT_EQ(values.email, QStringLiteral("a@b.de"));

    // A configured e-mail field that the form lacks gives an empty address; the field "E-Mail "
    // found before is not used as a substitute.
    config.mappingEmail = QStringLiteral("Mail");
    EXPECT_EQ(readFormValues(config, fields).email, QString());
}

// The export name goes into the prompt as given, so its leading blank stays visible between the
// quotes.
TEST(FormReadBack, Prompt) {
    EXPECT_EQ(
        missingResultPrompt(QStringLiteral(" Summe")),
        QStringLiteral(
            "Ergebnis für ' Summe' konnte nicht automatisch gelesen werden.\nBitte Wert manuell eingeben:"));
}

} // namespace
} // namespace vexo::forms::pdf
