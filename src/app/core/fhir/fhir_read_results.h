#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/fhir/fhir_json.h"
#include "core/fhir/fhir_patient.h"

namespace vexo::fhir {

// Results of the quiet reads, which report failures instead of raising them.
struct FhirPatientPageResult {
    QList<FhirPatient> patients;
    std::optional<QString> nextUrl;
    std::optional<qint64> total;
    int statusCode = 0; // 0: no answer
    std::optional<QString> error;
};

struct FhirPatientReadResult {
    std::optional<FhirPatient> patient;
    std::optional<Json> raw;
    int statusCode = 0;
    std::optional<QString> error;
};

struct FhirEakteCheckResult {
    int statusCode = 0;
    int entryCount = 0;
    std::optional<qint64> total;
    std::optional<QString> latestDate;
    std::optional<QString> error;
};

// One practitioner or organisation of the practice system.
struct FhirNamedResource {
    QString id;
    QString name;

    bool operator==(const FhirNamedResource&) const = default;
};

} // namespace vexo::fhir
