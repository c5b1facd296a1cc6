/*
 * Writes small PDFs with PdfFixture and checks the name, kind and value that PdfFieldReader::read
 * reports for their fields. The main table covers the ways a PDF can store a choice: in /V, in the
 * /AS of a widget, as a name or as a string. Further tests cover the order across pages, fields
 * with several widgets, and input that is not a PDF.
 */
#include "modules/forms/pdf/pdf_field_reader.h"
#include "modules/forms/pdf_fixture.h"
#include "platform/app_error.h"
#include "support/test_helpers.h"

namespace vexo::forms::pdf {
namespace {

// Here field and kids are PDF dictionary text for PdfFixture::addField; empty kids make the field
// its own widget.
struct ReadCase {
    const char* name;
    std::string field;
    std::vector<std::string> kids;
    const char* expectedName;
    PdfFieldKind expectedKind;
    const char* expectedValue;
};

// A widget that is switched off; placed first, it shows that the reader goes on to later kids.
constexpr const char* kCheckKid = "<< /AS /Off >>";

TEST(PdfFieldReader, Kinds) {
    // Octal escapes keep a doubled backslash so that the PDF parser decodes them, not the C++
    // compiler. For the radio group with /Opt, /V /1 is a zero-based index, so the second entry is
    // reported. Without /Opt the state name is the value: #C3#BC is valid UTF-8 and gives "ü",
    // while a lone #E4 is not and is read as Latin-1 "ä". The combo box reports the stored value
    // "b", not its label "Berta".
    const ReadCase cases[] = {
        {"text", "<< /FT /Tx /T (Name) /V (M\\374ller) >>", {}, "Name", PdfFieldKind::Text, "Müller"},
        {"text without value", "<< /FT /Tx /T (Leer) >>", {}, "Leer", PdfFieldKind::Text, ""},
        {"check box /Yes", "<< /FT /Btn /T (C) /V /Yes /AS /Yes >>", {}, "C", PdfFieldKind::CheckBox, "Ja"},
        {"check box /Ja", "<< /FT /Btn /T (C) /V /Ja >>", {}, "C", PdfFieldKind::CheckBox, "Ja"},
        {"check box only /AS", "<< /FT /Btn /T (C) /AS /Yes >>", {}, "C", PdfFieldKind::CheckBox, "Ja"},
        {"check box kid /AS",
         "<< /FT /Btn /T (C) >>",
         {kCheckKid, "<< /AS /On >>"},
         "C",
         PdfFieldKind::CheckBox,
         "Ja"},
        {"check box Off as a string",
         "<< /FT /Btn /T (C) /V (Off) >>",
         {},
         "C",
         PdfFieldKind::CheckBox,
         "Nein"},
        {"check box /Off", "<< /FT /Btn /T (C) /V /Off /AS /Off >>", {}, "C", PdfFieldKind::CheckBox, "Nein"},
        {"radio with /Opt",
         "<< /FT /Btn /Ff 32768 /T (R) /V /1 /Opt [(Erste) (Zw\\344ite)] >>",
         {"<< /AS /Off >>", "<< /AS /1 >>"},
         "R",
         PdfFieldKind::RadioButton,
         "Zwäite"},
        {"radio without /Opt, Latin-1 name",
         "<< /FT /Btn /Ff 32768 /T (R) /V /Gr#E4n >>",
         {"<< /AS /Gr#E4n >>", "<< /AS /Off >>"},
         "R",
         PdfFieldKind::RadioButton,
         "Grän"},
        {"radio UTF-8 name",
         "<< /FT /Btn /Ff 32768 /T (R) /V /Gr#C3#BCn >>",
         {"<< /AS /Off >>"},
         "R",
         PdfFieldKind::RadioButton,
         "Grün"},
        {"radio only /AS of a later kid",
         "<< /FT /Btn /Ff 32768 /T (R) >>",
         {"<< /AS /Off >>", "<< /AS /Zwei >>"},
         "R",
         PdfFieldKind::RadioButton,
         "Zwei"},
        {"radio nothing chosen",
         "<< /FT /Btn /Ff 32768 /T (R) /V /Off >>",
         {"<< /AS /Off >>"},
         "R",
         PdfFieldKind::RadioButton,
         ""},
        {"combo",
         "<< /FT /Ch /Ff 131072 /T (K) /V (b) /Opt [[(a) (Anna)] [(b) (Berta)]] >>",
         {},
         "K",
         PdfFieldKind::ComboBox,
         "b"},
        {"combo array", "<< /FT /Ch /Ff 131072 /T (K) /V [(x) (y)] >>", {}, "K", PdfFieldKind::ComboBox, "x"},
        {"list box", "<< /FT /Ch /T (L) /V (z) >>", {}, "L", PdfFieldKind::ListBox, "z"},
        {"hierarchical name",
         "<< /FT /Tx /T (Adresse) >>",
         {"<< /T (Stra\\337e) /V (Hauptweg 1) >>"},
         "Adresse.Straße",
         PdfFieldKind::Text,
         "Hauptweg 1"},
    };
    for (const auto& c : cases) {
        test::PdfFixture fixture;
        fixture.addField(c.field, c.kids);
        const QList<PdfFieldValue> values = PdfFieldReader::read(fixture.bytes());
        // Fatal, because the checks below index the first entry. It also proves that a radio group
        // with two widgets is reported once.
        ASSERT_EQ(values.size(), 1) << c.name;
        EXPECT_EQ(values[0].name, QString::fromUtf8(c.expectedName)) << c.name;
        EXPECT_EQ(values[0].kind, c.expectedKind) << c.name;
        EXPECT_EQ(values[0].value, QString::fromUtf8(c.expectedValue)) << c.name;
    }
}

TEST(PdfFieldReader, PageOrderOncePerName) {
    test::PdfFixture fixture;
    fixture.addField("<< /FT /Tx /T (Erst) /V (1) >>");
    fixture.addPage();
    // Neither kid has a /T, so both are widgets of "Zweit" and must not become entries of their
    // own. The field lies on the second page and therefore has to follow "Erst".
    fixture.addField("<< /FT /Tx /T (Zweit) /V (2) >>", {"<< >>", "<< >>"});
    const QList<PdfFieldValue> values = PdfFieldReader::read(fixture.bytes());
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0].name, QStringLiteral("Erst"));
    EXPECT_EQ(values[1].name, QStringLiteral("Zweit"));
    EXPECT_EQ(values[1].value, QStringLiteral("2"));
}

TEST(PdfFieldReader, NotAPdf) {
    // Unreadable bytes raise an error instead of an empty list, which would look like a form
    // without fields.
    EXPECT_THROW(PdfFieldReader::read(QByteArrayLiteral("kein pdf")), platform::StorageError);
}

} // namespace
} // namespace vexo::forms::pdf
