/*
 * Runs templates through PdfPrepass::prepare and PdfFormFiller, then examines the result from
 * three sides. PdfFieldReader reads the values back, qpdf shows the raw structure that was
 * written, and a rendered page shows whether the text is really drawn. The stored value alone
 * proves little about the picture, because a font may be unable to show a character that the value
 * holds. The remaining tests cover the listing of fields and the errors for forms that cannot be
 * used.
 */
#include "modules/forms/pdf/pdf_field_reader.h"
#include "modules/forms/pdf/pdf_form_filler.h"
#include "modules/forms/pdf/pdf_prepass.h"
#include "modules/forms/pdf_fixture.h"
#include "platform/app_error.h"
#include "support/test_helpers.h"

#include <QImage>

#include <map>

namespace vexo::forms::pdf {
namespace {

// Returns a marker for an absent field, so that a lost field cannot be mistaken for one with an
// empty value.
QString valueOf(const QList<PdfFieldValue>& values, const QString& name) {
    for (const auto& value : values)
        if (value.name == name)
            return value.value;
    return QStringLiteral("<fehlt>");
}

// Prepares and fills: every text field named in `texts` gets its text, the rest keep theirs.
QByteArray prepareAndFill(const QByteArray& pdf, const std::map<QString, QString>& texts) {
    const QByteArray prepared = PdfPrepass::prepare(pdf);
    // The callback is asked with the full field name, so a sub-field is looked up as
    // "Adresse.Ort". Returning nullopt leaves a field as it is, whereas an empty string would be a
    // text to set.
    return PdfFormFiller::fillTextFields(prepared, [&](const PdfFieldInfo& field) -> std::optional<QString> {
        const auto it = texts.find(field.name);
        if (it == texts.end())
            return std::nullopt;
        return it->second;
    });
}

// Template variants poppler has tripped over: no /DR while a DA names a font, NeedAppearances on,
// a StandardEncoding font, a hybrid XFA form.
struct TemplateCase {
    const char* name;
    bool needAppearances;
    const char* resources; // nullptr: no /DR
    bool hybridXfa;
};

TEST(PdfFill, TemplateVariantsKeepTheirUmlauts) {
    // The second and third variants bring their own /DR with /Helv only, while the field Vorname
    // names /TiRo. So each of the four variants has at least one /DA whose font the template's
    // resources do not define.
    const TemplateCase cases[] = {
        {"no /DR", false, nullptr, false},
        {"NeedAppearances", true,
         "<< /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>", false},
        {"StandardEncoding font", false,
         "<< /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /StandardEncoding "
         ">> >> >>",
         false},
        {"hybrid XFA", false, nullptr, true},
    };
    for (const auto& c : cases) {
        test::PdfFixture fixture;
        fixture.addField("<< /FT /Tx /T (Nachname) /DA (/Helv 10 Tf 0 g) >>");
        fixture.addField("<< /FT /Tx /T (Vorname) /DA (/TiRo 0 Tf 0 g) /V (Alt) >>");
        fixture.addField("<< /FT /Btn /T (Zustimmung) /V /Yes /AS /Yes >>");
        // The kid carries its own /T but no /FT: it is a named sub-field that inherits the text
        // type from "Adresse".
        fixture.addField("<< /FT /Tx /T (Adresse) >>", {"<< /T (Ort) /DA (/Helv 9 Tf 0 g) >>"});
        if (c.needAppearances)
            fixture.acroForm().replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
        if (c.resources)
            fixture.acroForm().replaceKey("/DR", QPDFObjectHandle::parse(c.resources));
        if (c.hybridXfa)
            fixture.acroForm().replaceKey("/XFA", QPDFObjectHandle::parse("[(template) (x)]"));

        // Vorname is left out on purpose and must keep "Alt". Zustimmung is a check box, so the
        // text "Nein" given for it must have no effect, and "Ja" is expected below.
        const QByteArray filled =
            prepareAndFill(fixture.bytes(), {{QStringLiteral("Nachname"), QStringLiteral("Müller")},
                                             {QStringLiteral("Adresse.Ort"), QStringLiteral("Köln")},
                                             {QStringLiteral("Zustimmung"), QStringLiteral("Nein")}});

        const QList<PdfFieldValue> values = PdfFieldReader::read(filled);
        EXPECT_EQ(valueOf(values, QStringLiteral("Nachname")), QStringLiteral("Müller")) << c.name;
        EXPECT_EQ(valueOf(values, QStringLiteral("Vorname")), QStringLiteral("Alt")) << c.name;
        EXPECT_EQ(valueOf(values, QStringLiteral("Adresse.Ort")), QStringLiteral("Köln")) << c.name;
        EXPECT_EQ(valueOf(values, QStringLiteral("Zustimmung")), QStringLiteral("Ja")) << c.name;

        const auto document = test::reopen(filled);
        QPDFObjectHandle acroForm = document->getRoot().getKey("/AcroForm");
        // An absent key passes as well, since qpdf returns a null object for it and isBool() is
        // then false. Only an explicit true fails.
        EXPECT_FALSE(acroForm.getKey("/NeedAppearances").isBool() &&
                     acroForm.getKey("/NeedAppearances").getBoolValue())
            << c.name;
        // With /XFA left in, a viewer that prefers the XFA part could show its data instead of the
        // filled AcroForm values.
        EXPECT_FALSE(acroForm.hasKey("/XFA")) << c.name;
        // Every text widget carries an appearance of its value, the untouched one as well.
        for (QPDFObjectHandle page : document->getAllPages())
            for (auto& annot : page.getKey("/Annots").getArrayAsVector()) {
                // Annotations are widgets, and the one for "Ort" has its /FT on the parent. One
                // step up is enough because the fixture nests no deeper.
                QPDFObjectHandle type =
                    annot.hasKey("/FT") ? annot.getKey("/FT") : annot.getKey("/Parent").getKey("/FT");
                if (type.isName() && type.getName() == "/Tx") {
                    EXPECT_TRUE(annot.getKey("/AP").isDictionary()) << c.name;
                }
            }
    }
}

// Filling takes the standard Helvetica the template's resources name: no font file is embedded, so a
// filled form stays about as small as its template, with or without its own /DR.
TEST(PdfFill, NoFontFileIsEmbedded) {
    // The cast gives both list elements the type const char*; a bare nullptr would keep the
    // compiler from deducing the list's type.
    for (const char* resources :
         {static_cast<const char*>(nullptr),
          "<< /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"}) {
        test::PdfFixture fixture;
        fixture.addField("<< /FT /Tx /T (Nachname) /DA (/Helv 10 Tf 0 g) >>");
        // This field has no /DA at all, so filling it must work without a font being named.
        fixture.addField("<< /FT /Tx /T (Ohne) >>");
        if (resources)
            fixture.acroForm().replaceKey("/DR", QPDFObjectHandle::parse(resources));
        const QByteArray original = fixture.bytes();
        const QByteArray filled =
            prepareAndFill(original, {{QStringLiteral("Nachname"), QStringLiteral("Müller-Lüdenscheidt")},
                                      {QStringLiteral("Ohne"), QStringLiteral("Größe")}});
        const auto document = test::reopen(filled);
        // All objects are searched, since a font program would hang on a font descriptor that is
        // not reachable by a fixed path from the field.
        for (QPDFObjectHandle object : document->getAllObjects()) {
            if (!object.isDictionary())
                continue;
            for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"})
                EXPECT_FALSE(object.hasKey(key)) << (resources ? "with /DR" : "no /DR") << " " << key;
        }
        // Leaves 16 KB for appearances and font dictionaries.
        EXPECT_LT(filled.size(), original.size() + 16 * 1024) << (resources ? "with /DR" : "no /DR");
    }
}

// A filled name renders with its umlaut: "Müller" looks neither like "Muller" nor like "Mller", the
// text a printer shows when the font cannot encode the character and drops it. Also with a template
// whose own font resource is StandardEncoding, which has no "ü".
TEST(PdfFill, UmlautIsRenderedOnThePage) {
    for (const char* resources :
         {static_cast<const char*>(nullptr), "<< /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont "
                                             "/Helvetica /Encoding /StandardEncoding >> "
                                             ">> >>"}) {
        // Each call builds the same template anew, so two pictures can differ only through the
        // name.
        const auto render = [&](const QString& name) {
            test::PdfFixture fixture;
            fixture.addField("<< /FT /Tx /T (Nachname) /DA (/Helv 24 Tf 0 g) /Rect [40 700 400 760] >>");
            if (resources)
                fixture.acroForm().replaceKey("/DR", QPDFObjectHandle::parse(resources));
            const QByteArray filled = prepareAndFill(fixture.bytes(), {{QStringLiteral("Nachname"), name}});
            // At 72 dpi one PDF point is one pixel. PDF counts y from the bottom and the image
            // from the top, so the field's upper edge at 760 on the 842-point page lies at row 82.
            // The crop is 400 - 40 = 360 wide and 760 - 700 = 60 high, exactly the field.
            return PdfFormFiller::renderPage(filled, 0, 72).copy(40, 842 - 760, 360, 60);
        };
        const QImage umlaut = render(QStringLiteral("Müller"));
        ASSERT_FALSE(umlaut.isNull());
        EXPECT_NE(umlaut, render(QStringLiteral("Muller"))) << (resources ? "StandardEncoding" : "no /DR");
        EXPECT_NE(umlaut, render(QStringLiteral("Mller"))) << (resources ? "StandardEncoding" : "no /DR");
        // Covers a third way to lose the character: a replacement sign drawn in its place.
        EXPECT_NE(umlaut, render(QStringLiteral("M?ller"))) << (resources ? "StandardEncoding" : "no /DR");
    }
}

TEST(PdfFill, ListsFieldsWithGeometry) {
    test::PdfFixture fixture;
    fixture.addField("<< /FT /Tx /T (Nachname) /V (Alt) /Rect [59.5 421 297.5 463.1] >>");
    fixture.addPage();
    fixture.addField("<< /FT /Ch /Ff 131072 /T (Wahl) >>");
    const QList<PdfFieldInfo> fields = PdfFormFiller::listFields(PdfPrepass::prepare(fixture.bytes()));
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].name, QStringLiteral("Nachname"));
    EXPECT_EQ(fields[0].kind, PdfFieldKind::Text);
    EXPECT_EQ(fields[0].text, QStringLiteral("Alt"));
    EXPECT_EQ(fields[0].page, 0);
    // Rectangles are fractions of the page, measured from its top left corner. On 595 x 842
    // points, left is 59.5 / 595 = 0.1, top is (842 - 463.1) / 842 = 0.45 and width is (297.5 -
    // 59.5) / 595 = 0.4.
    EXPECT_NEAR(fields[0].rect.left(), 0.1, 0.001);
    EXPECT_NEAR(fields[0].rect.top(), 0.45, 0.001);
    EXPECT_NEAR(fields[0].rect.width(), 0.4, 0.001);
    EXPECT_EQ(fields[1].kind, PdfFieldKind::ComboBox);
    // Page numbers start at 0, so the field added after addPage() is on page 1.
    EXPECT_EQ(fields[1].page, 1);
}

// The form has /XFA and an empty /Fields array, so there is nothing to fill. In the hybrid variant
// above, which has real fields, the same entry is removed and the form is accepted.
TEST(PdfFill, XfaOnlyFormIsRefused) {
    test::PdfFixture fixture;
    fixture.acroForm().replaceKey("/XFA", QPDFObjectHandle::parse("[(template) (x)]"));
    EXPECT_THROW(PdfPrepass::prepare(fixture.bytes()), platform::ConfigurationError);
}

TEST(PdfFill, NotAPdf) {
    // The "%PDF" prefix makes sure that the start of a header alone is not enough to pass. Damaged
    // bytes give a StorageError, distinct from the ConfigurationError for a readable but
    // unsuitable template.
    EXPECT_THROW(PdfFormFiller::listFields(QByteArrayLiteral("%PDF kaputt")), platform::StorageError);
    EXPECT_THROW(PdfPrepass::prepare(QByteArrayLiteral("kaputt")), platform::StorageError);
}

} // namespace
} // namespace vexo::forms::pdf
