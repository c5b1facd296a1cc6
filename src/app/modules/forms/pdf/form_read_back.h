#pragma once

#include "core/fhir/vexoform_result.h"
#include "modules/forms/pdf/pdf_field_reader.h"
#include "modules/forms/pdf_form_config.h"

#include <QString>
#include <QStringList>

namespace vexo::forms::pdf {

// What a completed form yields by its configuration.
struct FormReadBackValues {
    fhir::PhoneNumbersByLabel phones; // category label → entered number, first appearance order
    QString email;
    bool resultsRead = false; // results configured and at least one export field named
    QStringList exportNames;  // one per result, as stored (empty when the list is shorter)
    QStringList values;       // one per result

    bool operator==(const FormReadBackValues&) const = default;
};

// Reads phones, e-mail and result values out of a form's field values. Field names are compared
// trimmed; the first field of a name decides.
FormReadBackValues readFormValues(const PdfFormConfig& config, const QList<PdfFieldValue>& fields);

// The prompt for a result value the form did not yield.
QString missingResultPrompt(const QString& exportName);

// The record text: the display name (`config.customName`, already defaulted), or the result values in
// `akten_format` / after the display name. Placeholders are replaced in one pass, values literally.
QString composeRecordText(const PdfFormConfig& config, const QString& formKey,
                          const FormReadBackValues& values);

} // namespace vexo::forms::pdf
