/*
 * Lists the form fields of a PDF, writes text into its text fields and renders single pages, using
 * poppler. Each call opens its own document from the bytes and keeps nothing afterwards, so
 * filling returns new bytes that have to be passed on to be listed or rendered. infoOf describes a
 * widget in the same way for the listing and for the caller's decision during filling, so a
 * decision can rely on what listFields showed.
 */
#include "modules/forms/pdf/pdf_form_filler.h"

#include "platform/app_error.h"

#include <poppler/qt6/poppler-form.h>
#include <poppler/qt6/poppler-qt6.h>

#include <QBuffer>

#include <memory>

namespace vexo::forms::pdf {
namespace {

std::unique_ptr<Poppler::Document> openDocument(const QByteArray& pdf) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    // A file that needs a password does load but stays locked; it is refused here like an
    // unreadable one.
    if (!document || document->isLocked())
        throw platform::StorageError(QStringLiteral("Die Formularvorlage ist keine lesbare PDF-Datei."));
    return document;
}

PdfFieldKind kindOf(const Poppler::FormField& field) {
    switch (field.type()) {
    case Poppler::FormField::FormText:
        return PdfFieldKind::Text;
    case Poppler::FormField::FormChoice: {
        const auto& choice = static_cast<const Poppler::FormFieldChoice&>(field);
        // The cast is sound because type() has already said which subclass this is; the button
        // case below relies on the same.
        return choice.choiceType() == Poppler::FormFieldChoice::ComboBox ? PdfFieldKind::ComboBox
                                                                         : PdfFieldKind::ListBox;
    }
    case Poppler::FormField::FormButton: {
        const auto& button = static_cast<const Poppler::FormFieldButton&>(field);
        switch (button.buttonType()) {
        case Poppler::FormFieldButton::CheckBox:
            return PdfFieldKind::CheckBox;
        case Poppler::FormFieldButton::Radio:
            return PdfFieldKind::RadioButton;
        case Poppler::FormFieldButton::Push:
            return PdfFieldKind::PushButton;
        }
        // Reached when buttonType() gives a value outside the cases above; the inner switch has no
        // default.
        return PdfFieldKind::PushButton;
    }
    case Poppler::FormField::FormSignature:
        return PdfFieldKind::Signature;
    }
    return PdfFieldKind::Signature;
}

PdfFieldInfo infoOf(const Poppler::FormField& field, int page) {
    PdfFieldInfo info;
    info.name = field.fullyQualifiedName();
    info.kind = kindOf(field);
    // The text accessor exists on text fields alone, so the kind has to be settled before the
    // cast.
    if (info.kind == PdfFieldKind::Text)
        info.text = static_cast<const Poppler::FormFieldText&>(field).text();
    info.page = page;
    info.rect = field.rect();
    return info;
}

} // namespace

QList<PdfFieldInfo> PdfFormFiller::listFields(const QByteArray& pdf) {
    const auto document = openDocument(pdf);
    QList<PdfFieldInfo> fields;
    for (int index = 0; index < document->numPages(); ++index) {
        const std::unique_ptr<Poppler::Page> page = document->page(index);
        // A page poppler cannot load is skipped, while index still counts it, so later page
        // numbers stay right.
        if (!page)
            continue;
        for (const auto& field : page->formFields())
            fields.append(infoOf(*field, index));
    }
    return fields;
}

QByteArray PdfFormFiller::fillTextFields(const QByteArray& pdf, const TextDecision& decide) {
    const auto document = openDocument(pdf);
    for (int index = 0; index < document->numPages(); ++index) {
        // Pages and their fields refer to the document's data and must not outlive it, which their
        // scope inside the loop ensures.
        const std::unique_ptr<Poppler::Page> page = document->page(index);
        if (!page)
            continue;
        for (const auto& field : page->formFields()) {
            if (field->type() != Poppler::FormField::FormText)
                continue;
            auto& textField = static_cast<Poppler::FormFieldText&>(*field);
            const PdfFieldInfo info = infoOf(textField, index);
            const std::optional<QString> decided = decide(info);
            // An empty string is a decision too and clears the field; only nullopt falls back to
            // the text read above.
            textField.setText(decided.value_or(info.text));
        }
    }
    // The buffer writes straight into `saved`, so it holds the file as soon as convert() succeeds.
    QByteArray saved;
    QBuffer buffer(&saved);
    buffer.open(QIODevice::WriteOnly);
    const std::unique_ptr<Poppler::PDFConverter> converter = document->pdfConverter();
    converter->setOutputDevice(&buffer);
    // Without WithChanges the converter would write the document as it was loaded, and the texts
    // set above would be lost.
    converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
    if (!converter->convert())
        throw platform::StorageError(
            QStringLiteral("Das ausgefüllte Formular konnte nicht gespeichert werden."));
    return saved;
}

QImage PdfFormFiller::renderPage(const QByteArray& pdf, int page, double dpi) {
    const auto document = openDocument(pdf);
    // The range is checked first, so a negative or too large page gives the null image instead of
    // reaching poppler.
    const std::unique_ptr<Poppler::Page> shown =
        page >= 0 && page < document->numPages() ? document->page(page) : nullptr;
    if (!shown)
        return {};
    return shown->renderToImage(dpi, dpi);
}

} // namespace vexo::forms::pdf
