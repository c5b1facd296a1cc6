/*
 * Turns the field values of a completed form into phones, an e-mail address and result values, and
 * those into the text of a record. readFormValues looks fields up by the names in the
 * configuration and fills one FormReadBackValues; composeRecordText then takes that struct with
 * the same configuration and branches on resultsRead. exportNames and values grow together, so one
 * index pairs a value with the name it was looked up by.
 */
#include "modules/forms/pdf/form_read_back.h"

#include <QRegularExpression>

namespace vexo::forms::pdf {
namespace {

// Points into `fields`, so the list must outlive the result. With textOnly, a check box of the
// same name is passed over and a later text field can still match.
const PdfFieldValue* firstNamed(const QList<PdfFieldValue>& fields, const QString& trimmedName,
                                bool textOnly) {
    if (trimmedName.isEmpty())
        return nullptr;
    for (const auto& field : fields)
        if ((!textOnly || field.kind == PdfFieldKind::Text) && field.name.trimmed() == trimmedName)
            return &field;
    return nullptr;
}

const PdfFieldValue* firstTextNamedAnyOf(const QList<PdfFieldValue>& fields, const QStringList& lowerNames) {
    for (const auto& field : fields)
        if (field.kind == PdfFieldKind::Text && lowerNames.contains(field.name.trimmed().toLower()))
            return &field;
    return nullptr;
}

// A category mapped twice keeps its first position but takes the later number.
void storePhone(fhir::PhoneNumbersByLabel& phones, const QString& label, const QString& number) {
    for (auto& entry : phones) {
        if (entry.first == label) {
            entry.second = number;
            return;
        }
    }
    phones.append({label, number});
}

QString exportValue(const PdfFieldValue* field) {
    if (!field)
        return {};
    switch (field->kind) {
    case PdfFieldKind::Text:
    case PdfFieldKind::CheckBox:
    case PdfFieldKind::ComboBox:
    case PdfFieldKind::RadioButton:
        return field->value;
    // List boxes end here too, so their value is not exported even though the reader fills it in.
    default:
        return {};
    }
}

} // namespace

FormReadBackValues readFormValues(const PdfFormConfig& config, const QList<PdfFieldValue>& fields) {
    FormReadBackValues result;
    for (const auto& mapping : config.mappingPhones) {
        const PdfFieldValue* field = firstNamed(fields, mapping.pdfFieldName.trimmed(), true);
        if (!field)
            continue;
        const QString number = field->value.trimmed();
        // A blank field must not overwrite a number that an earlier mapping stored under the same
        // category.
        if (!number.isEmpty())
            storePhone(result.phones, mapping.category, number);
    }

    const QString emailName = config.mappingEmail.trimmed();
    // The usual names are tried only while no e-mail field is configured; a configured name that
    // matches nothing leaves the e-mail empty.
    const PdfFieldValue* emailField =
        emailName.isEmpty() ? firstTextNamedAnyOf(fields, {QStringLiteral("email"), QStringLiteral("e-mail"),
                                                           QStringLiteral("e_mail")})
                            : firstNamed(fields, emailName, true);
    if (emailField)
        result.email = emailField->value.trimmed();

    bool anyExportName = false;
    for (const auto& name : config.exportFields)
        anyExportName = anyExportName || !name.trimmed().isEmpty();
    if (config.results < 1 || !anyExportName)
        return result;

    result.resultsRead = true;
    for (int i = 0; i < config.results; ++i) {
        // Missing names become empty strings, which firstNamed answers with null and exportValue
        // with an empty value. With results = 3 and one name "A", exportNames is "A", "", "" and
        // values has three entries as well.
        const QString stored = i < config.exportFields.size() ? config.exportFields[i] : QString();
        result.exportNames.append(stored);
        result.values.append(exportValue(firstNamed(fields, stored.trimmed(), false)));
    }
    return result;
}

QString missingResultPrompt(const QString& exportName) {
    return QStringLiteral("Ergebnis für '") + exportName +
           QStringLiteral("' konnte nicht automatisch gelesen werden.\nBitte Wert manuell eingeben:");
}

QString composeRecordText(const PdfFormConfig& config, const QString& formKey,
                          const FormReadBackValues& values) {
    const QString displayName = config.customName.trimmed();
    if (!values.resultsRead) {
        if (!displayName.isEmpty())
            return displayName;
        // The key is made readable: "a_b-c" gives "a b c".
        QString name = formKey;
        return name.replace(QLatin1Char('_'), QLatin1Char(' '))
            .replace(QLatin1Char('-'), QLatin1Char(' '))
            .trimmed();
    }

    QStringList nonBlank;
    for (const auto& value : values.values)
        if (!value.trimmed().isEmpty())
            nonBlank.append(value);
    // With nothing but blank values the format is not applied, so no text with gaps in it arises.
    if (nonBlank.isEmpty())
        return displayName;
    // For the display name "Test" and the values 4 and 7 this gives "Test: 4 und 7".
    if (config.aktenFormat.trimmed().isEmpty())
        return displayName + QStringLiteral(": ") + nonBlank.join(QStringLiteral(" und "));

    // One pass over the format: a value that itself looks like a placeholder stays as it is.
    static const QRegularExpression placeholder(QStringLiteral("\\{Ergebnis\\s*(\\d*)\\}"),
                                                QRegularExpression::CaseInsensitiveOption);
    const int results = static_cast<int>(values.values.size());
    QString text;
    qsizetype last = 0;
    auto matches = placeholder.globalMatch(config.aktenFormat);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        text += QStringView(config.aktenFormat).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        // Numbers are compared as text, so "01" matches nothing. With values 4 and 7,
        // "{Ergebnis1}/{Ergebnis 2}" gives "4/7"; a placeholder without a matching number, such as
        // {Ergebnis3} here, or {Ergebnis} when there are several results, is dropped.
        const QString number = match.captured(1);
        if (results == 1 && (number.isEmpty() || number == QLatin1String("1"))) {
            text += values.values[0];
            continue;
        }
        if (results > 1) {
            for (int i = 1; i <= results; ++i) {
                if (number == QString::number(i)) {
                    text += values.values[i - 1];
                    break;
                }
            }
        }
    }
    text += QStringView(config.aktenFormat).mid(last);
    return text.trimmed();
}

} // namespace vexo::forms::pdf
