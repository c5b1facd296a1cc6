#pragma once

#include <QString>

namespace vexo::forms::editor {

// The kinds of template fields the editor handles; other kinds are neither shown nor handled.
enum class PdfFieldType { textBox, checkBox, comboBox };

inline QString pdfFieldTypeText(PdfFieldType type) {
    switch (type) {
    case PdfFieldType::textBox:
        return QStringLiteral("PdfFieldType.textBox");
    case PdfFieldType::checkBox:
        return QStringLiteral("PdfFieldType.checkBox");
    case PdfFieldType::comboBox:
        return QStringLiteral("PdfFieldType.comboBox");
    }
    return {};
}

} // namespace vexo::forms::editor
