#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QStringList>

#include "core/database/patient.h"

namespace vexo::core::csv {

// Patient lists as CSV: the six exported columns, and the import that finds its columns by the
// header names so files from other programs (other orders, names, extra columns) read as well.
class PatientCsv {
public:
    static constexpr const char* kExportFileName = "vexooffice_patients_export.csv";

    // Column index per patient field, -1 when the header has none.
    struct Columns {
        int id = -1;
        int firstName = -1;
        int lastName = -1;
        int dob = -1;
        int phone = -1;
        int email = -1;
        bool operator==(const Columns&) const = default;
    };
    static Columns findColumns(const QStringList& header);

    struct Records {
        QList<Patient> withId;  // file order
        QList<Patient> missing; // no patient number (empty or "-"), file order
    };
    // rows[0] is the header; fewer than two rows give nothing. Every value is trimmed, quoted ones
    // as well.
    static Records readRecords(const QList<QStringList>& rows);

    // The whole file: header and one row per patient, dob as stored.
    static QByteArray exportBytes(const QList<Patient>& patients);
};

} // namespace vexo::core::csv
