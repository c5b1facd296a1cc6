// A 10-page form with 200 fields: prepared, filled and saved, then read back, beside the same work done
// in-process with libqpdf alone (the floor): every text field's value set, its appearance generated,
// the file written, opened again and every value read.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include <string>

#include "modules/forms/pdf/pdf_field_reader.h"
#include "modules/forms/pdf/pdf_form_filler.h"
#include "modules/forms/pdf/pdf_prepass.h"
#include "modules/forms/pdf/qpdf_bytes.h"
#include "modules/forms/pdf/qpdf_include.h"

namespace {

using namespace vexo::forms::pdf;

// Builds the fixture in memory: ten pages of twenty text fields, named by page and position from
// Feld_0_0 to Feld_9_19.
QByteArray tenPagesOfFields() {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle acroForm = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Fields [] >>"));
    pdf.getRoot().replaceKey("/AcroForm", acroForm);
    for (int p = 0; p < 10; ++p) {
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << >> /Annots [] >>"));
        // False appends the page at the end, so the page number in a field's name follows the page
        // order.
        pdf.addPage(page, false);
        for (int f = 0; f < 20; ++f) {
            // Fields are 20 points high and start 40 apart: f = 0 spans 800 to 820 and f = 19
            // spans 40 to 60, so all twenty fit on the 842-point page.
            const int top = 820 - 40 * f;
            // Field and widget share one dictionary, which is why the same object goes into both
            // the page's /Annots and the form's /Fields below.
            QPDFObjectHandle field = pdf.makeIndirectObject(
                QPDFObjectHandle::parse("<< /FT /Tx /T (Feld_" + std::to_string(p) + "_" + std::to_string(f) +
                                        ") /DA (/Helv 10 Tf 0 g) /Type /Annot /Subtype /Widget /Rect [50 " +
                                        std::to_string(top - 20) + " 300 " + std::to_string(top) + "] >>"));
            field.replaceKey("/P", page);
            page.getKey("/Annots").appendItem(field);
            acroForm.getKey("/Fields").appendItem(field);
        }
    }
    return writeQpdf(pdf);
}

// Built on the first call and kept, so both benchmarks work from the same bytes.
const QByteArray& form() {
    static const QByteArray bytes = tenPagesOfFields();
    return bytes;
}

void BM_FillAndReadBack(benchmark::State& state) {
    for (auto _ : state) {
        const QByteArray prepared = PdfPrepass::prepare(form());
        const QByteArray filled = PdfFormFiller::fillTextFields(
            prepared, [](const PdfFieldInfo&) -> std::optional<QString> { return QStringLiteral("Müller"); });
        const QList<PdfFieldValue> values = PdfFieldReader::read(filled);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_FillAndReadBack)->Unit(benchmark::kMillisecond);

void BM_QpdfFillFloor(benchmark::State& state) {
    for (auto _ : state) {
        // Opened anew in each round because setting the values changes the document.
        const std::shared_ptr<QPDF> document = openQpdf(form());
        QPDFAcroFormDocumentHelper forms(*document);
        for (QPDFFormFieldObjectHelper& field : forms.getFormFields())
            if (field.getFieldType() == "/Tx")
                field.setV(QPDFObjectHandle::newUnicodeString("Müller"), true);
        // Acts only while the form's /NeedAppearances is true, which the true passed to setV above
        // sees to.
        forms.generateAppearancesIfNeeded();
        const QByteArray filled = writeQpdf(*document);
        // Parsed again from the written bytes, so the values read come from the saved file and not
        // from the objects just filled.
        const std::shared_ptr<QPDF> reopened = openQpdf(filled);
        QPDFAcroFormDocumentHelper read(*reopened);
        QList<std::string> values;
        for (QPDFFormFieldObjectHelper& field : read.getFormFields())
            values.append(field.getValueAsString());
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_QpdfFillFloor)->Unit(benchmark::kMillisecond);

} // namespace
