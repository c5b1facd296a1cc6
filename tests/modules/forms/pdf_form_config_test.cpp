/*
 * Checks how a form configuration is read from JSON and written back: defaults for missing
 * members, the rules for the result count, which wrong types are refused and which are turned into
 * text. The tests feed a parsed ordered_json to fromJson and compare single members, or the whole
 * object through its equality. The last test closes the circle through toJson, where member order
 * matters because ordered_json keeps insertion order and compares by it.
 */
#include "modules/forms/pdf_form_config.h"
#include "platform/app_error.h"
#include "support/test_helpers.h"

namespace vexo::forms {
namespace {

using nlohmann::ordered_json;

// An empty object must equal a default-constructed config, so a form without stored settings and a
// new one behave alike. The email category is the one text whose default is not empty.
TEST(PdfFormConfig, EmptyObjectGivesTheDefaults) {
    const PdfFormConfig config = PdfFormConfig::fromJson(ordered_json::object());
    EXPECT_EQ(config, PdfFormConfig());
    EXPECT_FALSE(config.printOnly);
    EXPECT_EQ(config.results, 0);
    EXPECT_EQ(config.mappingEmailCategory, QStringLiteral("home"));
    // The exact dump pins the order of the members and shows that empty lists are still written as
    // [] and the empty field values as {}, not left out.
    EXPECT_EQ(
        config.toJson().dump(),
        R"({"print_only":false,"results":0,"custom_name":"","akten_format":"","mapping_last_name":"",)"
        R"("mapping_first_name":"","mapping_dob":"","mapping_patient_id":"","mapping_email":"",)"
        R"("mapping_email_category":"home","mapping_phones":[],"formulas":[],"export_fields":[],"field_values":{}})");
}

// A missing or null count is derived from the export fields that are not blank: "a", " ", "b"
// gives 2. A stored count wins over that, so one field with a stored 3 stays 3. Text is accepted
// if it is a whole number. Anything else becomes 0 and does not fall back to counting.
TEST(PdfFormConfig, ResultsRules) {
    struct Case {
        const char* json;
        int results;
    };
    // Floats are refused by their JSON type, not their value, which is why 2.0 gives 0 just like
    // 2.5. The range is 0 to 100: "-4" parses but is raised to 0.
    const Case cases[] = {
        {R"({"export_fields":["a"," ","b"]})", 2},
        {R"({"export_fields":["a"," ","b"],"results":null})", 2},
        {R"({"export_fields":["a"],"results":3})", 3},
        {R"({"results":"3"})", 3},
        {R"({"results":2.5})", 0},
        {R"({"results":2.0})", 0},
        {R"({"results":"drei"})", 0},
        {R"({"results":true})", 0},
        {R"({"results":2000000000})", 100}, // a hand-edited file: clamped as the dialog does
        {R"({"results":"-4"})", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PdfFormConfig::fromJson(ordered_json::parse(c.json)).results, c.results) << c.json;
}

// Unlike a bad result count, which quietly becomes 0, these types raise a ConfigurationError. The
// rule reaches inside lists too: a phone entry must be an object, and a formula's expression must
// be text.
TEST(PdfFormConfig, WrongKindsRaise) {
    const char* cases[] = {
        R"({"print_only":"true"})",           R"({"custom_name":5})",      R"({"mapping_email_category":[]})",
        R"({"export_fields":"a"})",           R"({"mapping_phones":{}})",  R"({"mapping_phones":["x"]})",
        R"({"formulas":[{"expression":1}]})", R"({"field_values":["a"]})", R"({"akten_format":false})",
    };
    for (const char* json : cases)
        EXPECT_THROW(PdfFormConfig::fromJson(ordered_json::parse(json)), platform::ConfigurationError)
            << json;
}

TEST(PdfFormConfig, TextFormsOfNonTextValues) {
    const PdfFormConfig config = PdfFormConfig::fromJson(ordered_json::parse(
        R"({"export_fields":[1,"b"],"mapping_phones":[{"pdfFieldName":"tel"},{"pdfFieldName":"mobil","category":7}],)"
        R"("field_values":{"z":5,"a":"x"},"formulas":[{"expression":null}]})"));
    // Scalars inside lists are more lenient than the top-level texts: the number 1 becomes "1"
    // here, while a numeric custom_name raises.
    EXPECT_EQ(config.exportFields, (QStringList{"1", "b"}));
    ASSERT_EQ(config.mappingPhones.size(), 2);
    // A phone entry without a category gets this default, while the numeric 7 below is kept as its
    // text.
    EXPECT_EQ(config.mappingPhones[0].category, QStringLiteral("Telefon (beliebig)"));
    EXPECT_EQ(config.mappingPhones[1].category, QStringLiteral("7"));
    // The pairs stay in file order, z before a. A sorted map in between would swap them.
    EXPECT_EQ(config.fieldValues, (QList<std::pair<QString, QString>>{{"z", "5"}, {"a", "x"}}));
    ASSERT_EQ(config.formulas.size(), 1);
    // A null expression reads as if it were missing, so the entry survives as a default formula
    // and is not dropped.
    EXPECT_EQ(config.formulas[0], PdfFormulaDef());
}

// A null in a list or as a fixed value is an empty entry: before core::jsonText it became the text
// "null", counted as a result and read back from a field named "null".
TEST(PdfFormConfig, NullReadsAsEmptyTextNotAsTheWordNull) {
    const PdfFormConfig config = PdfFormConfig::fromJson(
        ordered_json::parse(R"({"export_fields":[null,"Summe"],"field_values":{"Feld":null}})"));
    EXPECT_EQ(config.exportFields, (QStringList{"", "Summe"}));
    // The empty entry keeps its place in the list but is not counted, so two entries give one
    // result.
    EXPECT_EQ(config.results, 1);
    EXPECT_EQ(config.fieldValues, (QList<std::pair<QString, QString>>{{"Feld", ""}}));
}

TEST(PdfFormConfig, RoundTripKeepsEveryMemberAndTheOrder) {
    // The members are stored in the reverse of the written order, with an unknown one added, so a
    // writer that merely echoed its input would fail below.
    const ordered_json stored = ordered_json::parse(R"({
        "field_values": {"zeta": "1", "alpha": "Ä"},
        "suffix": "Punkte",
        "export_fields": ["score", "note"],
        "formulas": [{"targetField": "score", "expression": "[a]+[b]"}],
        "mapping_phones": [{"category": "Mobil", "pdfFieldName": "handy"}],
        "mapping_email_category": "work",
        "mapping_email": "mail",
        "mapping_patient_id": "pid",
        "mapping_dob": "geb",
        "mapping_first_name": "vor",
        "mapping_last_name": "nach",
        "akten_format": "{Ergebnis1} / {Ergebnis2}",
        "custom_name": " Knie ",
        "results": 2,
        "print_only": true
    })");
    const PdfFormConfig config = PdfFormConfig::fromJson(stored);
    EXPECT_EQ(config.customName, QStringLiteral(" Knie ")); // not trimmed
    const ordered_json written = config.toJson();
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"print_only", "results", "custom_name", "akten_format",
                                        "mapping_last_name", "mapping_first_name", "mapping_dob",
                                        "mapping_patient_id", "mapping_email", "mapping_email_category",
                                        "mapping_phones", "formulas", "export_fields", "field_values"}));
    // The two keys were stored the other way round, so nested objects are written in a fixed order
    // as well.
    EXPECT_EQ(written["mapping_phones"].dump(), R"([{"pdfFieldName":"handy","category":"Mobil"}])");
    EXPECT_EQ(written["formulas"].dump(), R"([{"expression":"[a]+[b]","targetField":"score"}])");
    EXPECT_EQ(written["field_values"].dump(), "{\"zeta\":\"1\",\"alpha\":\"\xC3\x84\"}");
    // The count has to be written as an integer, because a float such as 2.0 would be read back as
    // 0.
    EXPECT_TRUE(written["results"].is_number_integer());
    EXPECT_FALSE(written.contains("suffix"));
    EXPECT_EQ(PdfFormConfig::fromJson(written), config);
    EXPECT_EQ(PdfFormConfig::fromJson(written).toJson(), written);
}

} // namespace
} // namespace vexo::forms
