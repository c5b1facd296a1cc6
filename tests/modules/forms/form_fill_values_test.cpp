#include "modules/forms/form_fill_values.h"
#include "support/test_helpers.h"

namespace vexo::forms {
namespace {

fhir::TelecomEntry phone(const char* system, const char* value, const char* use) {
    return {{QStringLiteral("system"), QString::fromUtf8(system)},
            {QStringLiteral("value"), QString::fromUtf8(value)},
            {QStringLiteral("use"), QString::fromUtf8(use)}};
}

PdfFormConfig mappedConfig() {
    PdfFormConfig config;
    config.mappingLastName = QStringLiteral("Patient_Name");
    config.mappingPatientId = QStringLiteral("PatID");
    config.mappingEmail = QStringLiteral("Mail");
    config.mappingPhones = {{QStringLiteral(" Handy1 "), QStringLiteral("Mobil")},
                            {QStringLiteral("Fax1"), QStringLiteral("Fax")},
                            {QStringLiteral("Handy1"), QStringLiteral("Privat")}};
    config.fieldValues = {{QStringLiteral("Fax1"), QStringLiteral("kein Fax")},
                          {QStringLiteral("Praxis"), QStringLiteral("Dr. Ärztin")},
                          {QStringLiteral("Leeren"), QString()},
                          {QStringLiteral("mobil"), QStringLiteral("fest")},
                          {QStringLiteral("Summe"), QStringLiteral("17")},
                          {QStringLiteral("telefon"), QStringLiteral("99")}};
    // The editor computed 17 and 99 for its test data.
    config.formulas = {{QStringLiteral("a + b"), QStringLiteral("Summe")},
                       {QStringLiteral("a * 2"), QStringLiteral(" telefon ")}};
    return config;
}

struct FillCase {
    const char* field;
    const char* expected; // nullptr: keeps its text
};

TEST(FormFillValues, Rules) {
    fhir::VexoformPatientFields patient;
    patient.lastName = QStringLiteral("Müller");
    patient.firstName = QStringLiteral("Jörg");
    patient.dob = QStringLiteral("1980-03-07");
    patient.telecom = {phone("phone", "0171 1", "mobile"), phone("email", " j@m.de ", "home"),
                       phone("phone", "030 2", "home")};
    const PdfFormConfig config = mappedConfig();
    const FormFillValues values = FormFillValues::prepare(config, patient, QDate(2026, 1, 5));

    const FillCase cases[] = {
        {"Patient_Name", "Müller"},
        {" Patient_Name", nullptr}, // explicit mappings need the stored name as it is
        {"PatID", ""},              // no id: cleared
        {" Mail ", "j@m.de"},       // the e-mail mapping also matches the trimmed name
        {"Handy1", "0171 1"},       // first mapping with a number wins
        {"Fax1", "kein Fax"},       // phone-mapped without number: its field value
        {" Nachname ", "Müller"},
        {"Geburtsdatum", "07.03.1980"},
        {"GEB_DATUM", "07.03.1980"},
        {"datum", "05.01.2026"},
        {"Vorname", "Jörg"},
        {"telefon", "030 2"}, // a formula's target keeps the patient's value
        {"Summe", ""},        // but not the editor's test value
        {"handy", "0171 1"},
        {"fax", nullptr}, // no fax: conventional value empty, no field value
        {"Praxis", "Dr. Ärztin"},
        {"Leeren", ""},
        {"Unbekannt", nullptr},
        {"Formular.Feld", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QString> text = values.textFor(config, QString::fromUtf8(c.field));
        if (c.expected)
            EXPECT_EQ(text, std::optional<QString>(QString::fromUtf8(c.expected))) << c.field;
        else
            EXPECT_EQ(text, std::nullopt) << c.field;
    }
}

TEST(FormFillValues, GdtPatientPhoneServesNonFaxMappings) {
    fhir::VexoformPatientFields patient;
    patient.phone = QStringLiteral("0221 5");
    const PdfFormConfig config = mappedConfig();
    const FormFillValues values = FormFillValues::prepare(config, patient, QDate(2026, 1, 5));
    EXPECT_EQ(values.textFor(config, QStringLiteral("Handy1")),
              std::optional<QString>(QStringLiteral("0221 5")));
    EXPECT_EQ(values.textFor(config, QStringLiteral("Fax1")),
              std::optional<QString>(QStringLiteral("kein Fax")));
    // The conventional mobile value is empty without telecom, so the general phone stands in;
    // but "mobil" has a field value only after the conventional names.
    EXPECT_EQ(values.textFor(config, QStringLiteral("mobil")),
              std::optional<QString>(QStringLiteral("0221 5")));
    EXPECT_EQ(values.textFor(config, QStringLiteral("telefonnummer")),
              std::optional<QString>(QStringLiteral("0221 5")));
}

TEST(FormFillValues, EmptyConventionalValueFallsToFieldValue) {
    const PdfFormConfig config = mappedConfig();
    const FormFillValues values = FormFillValues::prepare(config, {}, QDate(2026, 1, 5));
    EXPECT_EQ(values.textFor(config, QStringLiteral("mobil")),
              std::optional<QString>(QStringLiteral("fest")));
}

} // namespace
} // namespace vexo::forms
