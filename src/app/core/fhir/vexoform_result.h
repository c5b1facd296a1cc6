#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace vexo::fhir {

// Phone numbers by contact category label, in the order they were entered: the write-back handles
// them in that order.
using PhoneNumbersByLabel = QList<QPair<QString, QString>>;

// The outcome of one form run; the forms module builds it, the treatment-session writers send it.
struct VexoformResult {
    QString key;                // template key of the form
    QString pdfFile;            // the completed PDF as archived by the run ("archiv/<key>.pdf")
    QString recordText;         // record line for the practice system; "Nur Druck" for a print-only form
    PhoneNumbersByLabel phones; // numbers read back from the form, by contact category label
    QString email;
    bool printOnly = false; // filled and printed (or opened for printing); nobody completed it
};

} // namespace vexo::fhir
