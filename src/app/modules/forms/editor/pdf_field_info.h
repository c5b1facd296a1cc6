#pragma once

#include "modules/forms/editor/pdf_field_type.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

namespace vexo::forms::editor {

// One editable field of a template as the editor shows it.
struct PdfFieldInfo {
    QString name;
    PdfFieldType type = PdfFieldType::textBox;
    QString value;       // a check box: the number it stands for when ticked
    bool ticked = false; // check boxes only; never stored
    QRectF bounds;       // PDF points from the top-left of the page as shown (crop box, rotation)
    QSizeF pageSize;     // points, as shown
    int pageIndex = 0;
    int listKey = 0; // position in the editor's field list

    bool operator==(const PdfFieldInfo&) const = default;
};

} // namespace vexo::forms::editor
