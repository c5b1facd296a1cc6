#pragma once

#include <QMap>
#include <QString>

namespace vexo::forms {

// The outcome of one form run.
struct VexoformResult {
    QString key;                   // template key of the form
    QString pdfFile;               // the completed PDF as archived by the run ("archiv/<key>.pdf")
    QString recordText;            // record line for the practice system; "Nur Druck" for a print-only form
    QMap<QString, QString> phones; // numbers read back from the form, by contact category label
    QString email;
    bool printOnly = false; // filled and printed (or opened for printing); nobody completed it
};

} // namespace vexo::forms
