#pragma once

#include <QList>
#include <QMap>
#include <QString>

namespace vexo::fhir {

// One contact point of a practice-system patient: system, value, use, ext and extCode.
using TelecomEntry = QMap<QString, QString>;

// The patient data handed into a form run; a missing value is an empty text. Never changed once built.
struct VexoformPatientFields {
    QString id; // the practice system's patient number
    QString lastName;
    QString firstName;
    QString dob; // as delivered; the form run normalises it with formatDob
    QString phone;
    QString email;
    QList<TelecomEntry> telecom; // empty for a GDT request

    bool operator==(const VexoformPatientFields&) const = default;
};

} // namespace vexo::fhir
