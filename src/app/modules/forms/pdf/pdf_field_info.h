#pragma once

#include <QRectF>
#include <QString>

namespace vexo::forms::pdf {

enum class PdfFieldKind { Text, CheckBox, RadioButton, PushButton, ComboBox, ListBox, Signature };

// One widget of a form field as poppler lists it: a field with several widgets appears once per widget.
struct PdfFieldInfo {
    QString name; // fully qualified ("Adresse.Strasse")
    PdfFieldKind kind = PdfFieldKind::Text;
    QString text; // text fields: the current text; otherwise empty
    int page = 0; // zero-based
    QRectF rect;  // in page coordinates normalised to 0..1

    bool operator==(const PdfFieldInfo&) const = default;
};

} // namespace vexo::forms::pdf
