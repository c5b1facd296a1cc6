#pragma once

#include "modules/forms/pdf/pdf_field_info.h"

#include <QByteArray>
#include <QImage>
#include <QList>

#include <functional>
#include <optional>

namespace vexo::forms::pdf {

// Lists and fills the form fields of a PDF through poppler. Blocking: call it on a worker thread.
// Bytes should have gone through PdfPrepass first (appearances, fonts, XFA).
class PdfFormFiller {
public:
    // The new text of a text field, or nothing to keep the text it has.
    using TextDecision = std::function<std::optional<QString>(const PdfFieldInfo&)>;

    // Raises StorageError when the bytes are not a readable PDF.
    static QList<PdfFieldInfo> listFields(const QByteArray& pdf);

    // Sets every text field to the decided text or back to its own, so that every text field gets an
    // appearance of its value; other kinds keep theirs. Nothing is flattened. Returns the saved file.
    static QByteArray fillTextFields(const QByteArray& pdf, const TextDecision& decide);

    // One page (zero-based) as an image, the form fields' appearances included; a null image when the
    // page does not exist. Raises StorageError when the bytes are not a readable PDF.
    static QImage renderPage(const QByteArray& pdf, int page, double dpi);
};

} // namespace vexo::forms::pdf
