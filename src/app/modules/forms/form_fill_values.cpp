/*
 * Decides which text a form run puts into each text field. prepare gathers the patient's data
 * once, including phone numbers by category and the numbers for mapped fields; textFor then
 * answers for one field at a time from these values. Explicit mappings come first, then phone
 * mappings, then well-known field names, and last the value stored in the configuration. An empty
 * text clears a field, while no result keeps its text, and the code holds these two apart
 * throughout.
 */
#include "modules/forms/form_fill_values.h"

#include "modules/forms/format_dob.h"
#include "modules/forms/telecom_category_matching.h"

namespace vexo::forms {
namespace {

// The order of the categories is their priority: the first one that yields a value ends the
// search. No match gives an empty string.
QString phoneFor(const QList<fhir::TelecomEntry>& telecom, std::initializer_list<const char*> categories) {
    for (const char* category : categories)
        if (auto value = getPhoneValueForCategory(telecom, QString::fromUtf8(category)))
            return *value;
    return {};
}

// The patient's own address wins; otherwise the first telecom entry with system "email", in any
// case, and a non-blank value is used. Results are trimmed.
QString firstEmail(const fhir::VexoformPatientFields& patient) {
    const QString given = patient.email.trimmed();
    if (!given.isEmpty())
        return given;
    for (const auto& entry : patient.telecom) {
        const QString value = entry.value(QStringLiteral("value")).trimmed();
        if (entry.value(QStringLiteral("system"))
                    .trimmed()
                    .compare(QLatin1String("email"), Qt::CaseInsensitive) == 0 &&
            !value.isEmpty())
            return value;
    }
    return {};
}

// No entry gives nothing, while an entry with an empty value gives an empty text; textFor passes
// this difference on.
std::optional<QString> fieldValue(const PdfFormConfig& config, const QString& storedName) {
    for (const auto& [name, value] : config.fieldValues)
        if (name == storedName)
            return value;
    return std::nullopt;
}

} // namespace

FormFillValues FormFillValues::prepare(const PdfFormConfig& config,
                                       const fhir::VexoformPatientFields& patient, const QDate& today) {
    FormFillValues values;
    values.patientId = patient.id;
    values.lastName = patient.lastName;
    values.firstName = patient.firstName;
    values.dob = formatDob(patient.dob);
    values.email = firstEmail(patient);
    values.today = today.toString(QStringLiteral("dd.MM.yyyy"));
    // The phone on the patient record goes before the telecom entries.
    values.generalPhone =
        patient.phone.isEmpty() ? phoneFor(patient.telecom, {"Telefon (beliebig)"}) : patient.phone;
    values.mobilePhone = phoneFor(patient.telecom, {"Mobil", "Mobil privat"});
    values.privatePhone = phoneFor(patient.telecom, {"Privat", "Festnetz privat"});
    values.workPhone = phoneFor(patient.telecom, {"Arbeit", "Festnetz dienstlich"});
    values.fax = phoneFor(patient.telecom, {"Fax"});

    for (const auto& mapping : config.mappingPhones) {
        const QString name = mapping.pdfFieldName.trimmed();
        if (name.isEmpty())
            continue;
        QString value = getPhoneValueForCategory(patient.telecom, mapping.category).value_or(QString());
        // A GDT patient brings one phone from the local table and no telecom entries: it serves every
        // non-fax mapping.
        if (value.isEmpty() && patient.telecom.isEmpty() && !patient.phone.isEmpty() &&
            !mapping.category.toLower().contains(QLatin1String("fax")))
            value = patient.phone;
        // Several mappings may name the same field. The first one creates the entry, even without
        // a number, and a later one replaces it only if the entry is empty and it has a number.
        // Results "", "123", "456" for one field leave "123".
        if (!values.phoneMapped.contains(name) ||
            (values.phoneMapped.value(name).isEmpty() && !value.isEmpty()))
            values.phoneMapped.insert(name, value);
    }
    return values;
}

std::optional<QString> FormFillValues::conventional(const QString& name) const {
    // Maps field names to a kind for the switch below; several spellings share one number. The
    // lookup is case-sensitive, so textFor asks a second time with the trimmed, lower-case name.
    static const QHash<QString, int> kinds = {
        {QStringLiteral("geburtsdatum"), 0},
        {QStringLiteral("geburtstag"), 0},
        {QStringLiteral("geb_datum"), 0},
        {QStringLiteral("dob"), 0},
        {QStringLiteral("Geburtsdatum"), 0},
        {QStringLiteral("nachname"), 1},
        {QStringLiteral("name"), 1},
        {QStringLiteral("Nachname"), 1},
        {QStringLiteral("vorname"), 2},
        {QStringLiteral("Vorname"), 2},
        {QStringLiteral("datum"), 3},
        {QStringLiteral("email"), 4},
        {QStringLiteral("e-mail"), 4},
        {QStringLiteral("e_mail"), 4},
        {QStringLiteral("telefon"), 5},
        {QStringLiteral("telefonnummer"), 6},
        {QStringLiteral("tel"), 6},
        {QStringLiteral("telefon_privat"), 7},
        {QStringLiteral("telefonprivat"), 7},
        {QStringLiteral("festnetz"), 7},
        {QStringLiteral("mobil"), 8},
        {QStringLiteral("handy"), 8},
        {QStringLiteral("mobilnummer"), 8},
        {QStringLiteral("telefon_arbeit"), 9},
        {QStringLiteral("telefon_dienstlich"), 9},
        {QStringLiteral("fax"), 10},
        {QStringLiteral("telefax"), 10},
    };
    const auto it = kinds.constFind(name);
    if (it == kinds.constEnd())
        return std::nullopt;
    QString value;
    switch (*it) {
    case 0:
        value = dob;
        break;
    case 1:
        value = lastName;
        break;
    case 2:
        value = firstName;
        break;
    case 3:
        value = today;
        break;
    case 4:
        value = email;
        break;
    case 5:
        // "telefon" prefers the private number and falls back to the general one, as "mobil" does
        // with the mobile number. The private, work and fax kinds have no fallback, so a specific
        // field never shows a number of another kind.
        value = privatePhone.isEmpty() ? generalPhone : privatePhone;
        break;
    case 6:
        value = generalPhone;
        break;
    case 7:
        value = privatePhone;
        break;
    case 8:
        value = mobilePhone.isEmpty() ? generalPhone : mobilePhone;
        break;
    case 9:
        value = workPhone;
        break;
    default:
        value = fax;
        break;
    }
    // A known name without a patient value counts as no match, so the caller can go on to the
    // stored value instead of clearing the field.
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> FormFillValues::textFor(const PdfFormConfig& config, const QString& storedName) const {
    const QString trimmed = storedName.trimmed();
    // Exact comparison with the untrimmed name. An unset mapping must not match, or a field with
    // an empty name would take the patient's ID.
    const auto explicitly = [&](const QString& mapping) {
        return !mapping.isEmpty() && mapping == storedName;
    };
    // Explicit mappings return even an empty value: a field mapped to a missing date of birth is
    // cleared and does not fall back to the stored text.
    if (explicitly(config.mappingPatientId))
        return patientId;
    if (explicitly(config.mappingLastName))
        return lastName;
    if (explicitly(config.mappingFirstName))
        return firstName;
    if (explicitly(config.mappingDob))
        return dob;
    // Unlike the mappings above, this one also matches when the names differ only in surrounding
    // spaces.
    if (explicitly(config.mappingEmail) ||
        (!config.mappingEmail.isEmpty() && trimmed == config.mappingEmail.trimmed()))
        return email;
    // A formula's result is entered when the form is completed; a value the template editor computed
    // for its test data must not stand there as if it were the patient's. The patient's own value does.
    const bool formulaTarget =
        !trimmed.isEmpty() && std::any_of(config.formulas.cbegin(), config.formulas.cend(),
                                          [&trimmed](const PdfFormulaDef& formula) {
                                              return formula.targetField.trimmed() == trimmed;
                                          });
    const auto stored = [&]() -> std::optional<QString> {
        // An empty string, not nothing: the field must be cleared, since nothing would leave the
        // old text in place.
        if (formulaTarget)
            return QString();
        return fieldValue(config, storedName);
    };
    // A field with a phone mapping ends here. Without a number it takes the stored value and skips
    // the conventional names, so "telefon" mapped to a missing work number does not get the
    // private one.
    if (phoneMapped.contains(trimmed)) {
        const QString number = phoneMapped.value(trimmed);
        if (!number.isEmpty())
            return number;
        return stored();
    }
    // The exact name is tried first, then the normalised one: " VORNAME " fails here and is found
    // as "vorname" below.
    if (auto value = conventional(storedName))
        return value;
    if (auto value = conventional(trimmed.toLower()))
        return value;
    return stored();
}

} // namespace vexo::forms
