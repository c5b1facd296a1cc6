#pragma once

#include "modules/forms/pdf/pdf_field_info.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vexo::forms::pdf {

// One completed field's value as the read-back uses it.
struct PdfFieldValue {
    QString name; // fully qualified
    PdfFieldKind kind = PdfFieldKind::Text;
    QString value; // text; "Ja"/"Nein" for check boxes; the chosen option for radio and combo

    bool operator==(const PdfFieldValue&) const = default;
};

// Reads the values of a completed form through qpdf, in page order of the widgets, one entry per
// fully qualified name. Blocking: call it on a worker thread. Raises StorageError for a file that is
// not a PDF.
class PdfFieldReader {
public:
    static QList<PdfFieldValue> read(const QByteArray& pdf);
};

} // namespace vexo::forms::pdf
