/*
 * Turns PDF bytes into the field list, page sizes and optional page images that the editor works
 * with. It walks the pages in order, keeps text boxes, combo boxes and check boxes, and converts
 * their positions from fractions of the page to page units. Values given by the caller win over
 * those in the PDF. On an unreadable page it stops with an error text, and what was collected from
 * earlier pages stays in the result.
 */
#include "modules/forms/editor/template_document.h"

#include <poppler/qt6/poppler-form.h>
#include <poppler/qt6/poppler-qt6.h>

#include <memory>
#include <optional>

namespace vexo::forms::editor {
namespace {

std::optional<PdfFieldType> typeOf(const Poppler::FormField& field) {
    switch (field.type()) {
    case Poppler::FormField::FormText:
        return PdfFieldType::textBox;
    case Poppler::FormField::FormChoice:
        // The casts to the derived class rely on the type checked by the switch. List boxes end up
        // without a type, as do push and radio buttons below, and read skips them.
        if (static_cast<const Poppler::FormFieldChoice&>(field).choiceType() ==
            Poppler::FormFieldChoice::ComboBox)
            return PdfFieldType::comboBox;
        return std::nullopt;
    case Poppler::FormField::FormButton:
        if (static_cast<const Poppler::FormFieldButton&>(field).buttonType() ==
            Poppler::FormFieldButton::CheckBox)
            return PdfFieldType::checkBox;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The first entry with exactly this name wins. The pointer refers into the caller's list and is
// valid only as long as that list is unchanged; null means no entry, which differs from an empty
// value.
const QString* storedValue(const QList<std::pair<QString, QString>>& values, const QString& name) {
    for (const auto& [key, value] : values)
        if (key == name)
            return &value;
    return nullptr;
}

} // namespace

TemplateDocument TemplateDocument::read(const QByteArray& pdf,
                                        const QList<std::pair<QString, QString>>& fieldValues, double dpi) {
    TemplateDocument result;
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    // A document that still needs a password loads successfully but stays locked, so it needs its
    // own test.
    if (!document || document->isLocked()) {
        result.error = QStringLiteral("keine lesbare PDF-Datei");
        return result;
    }
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    for (int index = 0; index < document->numPages(); ++index) {
        const std::unique_ptr<Poppler::Page> page = document->page(index);
        if (!page) {
            result.error = QStringLiteral("Seite %1 ist nicht lesbar").arg(index + 1);
            return result;
        }
        // pageSizeF and the fields' normalised rectangles both describe the crop box as shown,
        // rotation applied, so the preview image and the field outlines agree.
        const QSizeF size = page->pageSizeF();
        // Sizes are recorded even when dpi is 0 and no image is rendered, so pages may be empty
        // while pageSizes is not.
        result.pageSizes.append(size);
        if (dpi > 0)
            result.pages.append(page->renderToImage(dpi, dpi));
        for (const auto& field : page->formFields()) {
            const std::optional<PdfFieldType> type = typeOf(*field);
            if (!type)
                continue;
            PdfFieldInfo info;
            info.name = field->fullyQualifiedName();
            info.type = *type;
            // Swaps edges where width or height would be negative, so the bounds below have a
            // positive extent.
            const QRectF normalised = field->rect().normalized();
            // The rectangle holds fractions of the page: a left edge of 0.1 on a page 600 points
            // wide becomes 60.
            info.bounds = QRectF(normalised.left() * size.width(), normalised.top() * size.height(),
                                 normalised.width() * size.width(), normalised.height() * size.height());
            info.pageSize = size;
            info.pageIndex = index;
            // Taken before the append, so the key equals the field's index in the result, starting
            // at 0 and counting across pages without the skipped fields.
            info.listKey = static_cast<int>(result.fields.size());
            // A stored value counts even when it is empty; the PDF's own value is used only if
            // there is no entry.
            if (const QString* stored = storedValue(fieldValues, info.name)) {
                info.value = *stored;
            } else if (*type == PdfFieldType::textBox) {
                info.value = static_cast<const Poppler::FormFieldText&>(*field).text();
            } else if (*type == PdfFieldType::checkBox) {
                info.value = QStringLiteral("1");
            } else {
                // Combo box is the one type left here, which makes the cast valid. Without choices
                // the value stays empty.
                const QStringList choices = static_cast<const Poppler::FormFieldChoice&>(*field).choices();
                info.value = choices.isEmpty() ? QString() : choices.first();
            }
            result.fields.append(info);
        }
    }
    return result;
}

} // namespace vexo::forms::editor
