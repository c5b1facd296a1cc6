#pragma once

#include "core/fhir/vexoform_patient_fields.h"
#include "modules/forms/pdf_form_config.h"

#include <QDate>
#include <QHash>
#include <QString>

#include <optional>

namespace vexo::forms {

// The patient's values as a form run fills them in, and the decision per text field.
struct FormFillValues {
    QString patientId;
    QString lastName;
    QString firstName;
    QString dob; // DD.MM.YYYY where recognisable
    QString email;
    QString today;
    QString generalPhone;
    QString mobilePhone;
    QString privatePhone;
    QString workPhone;
    QString fax;
    QHash<QString, QString> phoneMapped; // trimmed field name → number (empty: mapped, no number)

    static FormFillValues prepare(const PdfFormConfig& config, const fhir::VexoformPatientFields& patient,
                                  const QDate& today);

    // The new text of a text field named `storedName`, or nothing to keep its text.
    std::optional<QString> textFor(const PdfFormConfig& config, const QString& storedName) const;

private:
    std::optional<QString> conventional(const QString& name) const;
};

} // namespace vexo::forms
