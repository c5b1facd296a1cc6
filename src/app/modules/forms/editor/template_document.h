#pragma once

#include "modules/forms/editor/pdf_field_info.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <utility>

namespace vexo::forms::editor {

// What the editor reads from a template: its handled fields and its pages rendered for the preview.
// Blocking (poppler): runs on a worker.
struct TemplateDocument {
    QList<PdfFieldInfo> fields; // value: the PDF's own (text, first combo item, "1" for check boxes)
    QList<QImage> pages;
    QList<QSizeF> pageSizes; // points, as shown
    QString error;           // empty when the whole template was read

    // Reads fields in document order until something fails; `fieldValues` overrides the values.
    // dpi: the preview's rendering resolution; 0 renders no pages.
    static TemplateDocument read(const QByteArray& pdf, const QList<std::pair<QString, QString>>& fieldValues,
                                 double dpi);
};

} // namespace vexo::forms::editor
