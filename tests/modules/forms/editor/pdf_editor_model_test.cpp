/*
 * Drives PdfEditorController through a whole editing session: a template is loaded, fields and
 * formula rows are changed, and the configuration is saved. The test and the controller work on
 * the same m_config, so what is set there before load() seeds the editor, and later checks read
 * the results from it. Field values and rows reach it through saveConfig(), while mappings and
 * export fields are written at once. Fields are addressed by their index after loading, which
 * field() looks up by name, and a change to a value or formula recalculates the rows.
 */
#include "modules/forms/pdf_editor_fixture.h"
#include "support/blocking_file_layer.h"
#include "support/run_sync.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace vexo::forms::editor::test {
namespace {

TEST_F(TemplateEditorTest, LoadsHandledFieldsWithValuesAndGeometry) {
    // Just two fields have a stored value; the others must show what the PDF itself holds, such as
    // "1" for A.
    m_config.fieldValues = {{QStringLiteral("U"), QString()},
                            {QStringLiteral("Wahl"), QStringLiteral("gruen")}};
    const auto controller = load();
    ASSERT_FALSE(controller->isLoading());
    QStringList names;
    for (const auto& f : controller->fields())
        names << f.name;
    // The radio button is no handled kind.
    EXPECT_EQ(names, (QStringList{"A", "B", "T", "U", "Box1", "Wahl", "Seite3"}));
    EXPECT_EQ(valueOf(*controller, "A"), "1");
    EXPECT_EQ(valueOf(*controller, "U"), ""); // a stored empty text wins over the PDF's own
    EXPECT_EQ(valueOf(*controller, "Box1"), "1");
    EXPECT_EQ(valueOf(*controller, "Wahl"), "gruen");
    // The indexes follow the name list above: 0 is A, 4 is Box1, 5 is Wahl and 6 is Seite3.
    const PdfFieldInfo& a = controller->fields()[0];
    EXPECT_EQ(a.type, PdfFieldType::textBox);
    EXPECT_EQ(controller->fields()[4].type, PdfFieldType::checkBox);
    EXPECT_EQ(controller->fields()[5].type, PdfFieldType::comboBox);
    EXPECT_EQ(pdfFieldTypeText(PdfFieldType::comboBox), "PdfFieldType.comboBox");
    EXPECT_EQ(a.pageIndex, 0);
    EXPECT_NEAR(a.pageSize.width(), 595, 0.01);
    EXPECT_NEAR(a.pageSize.height(), 842, 0.01);
    // [50 780 300 800] in PDF space: from the top-left, 42 points down.
    EXPECT_NEAR(a.bounds.left(), 50, 0.01);
    EXPECT_NEAR(a.bounds.top(), 42, 0.01);
    EXPECT_NEAR(a.bounds.right(), 300, 0.01);
    // PDF y grows upwards, so the lower edge at 780 becomes the larger value: 842 - 780 = 62.
    EXPECT_NEAR(a.bounds.bottom(), 62, 0.01);
    const PdfFieldInfo& third = controller->fields()[6];
    EXPECT_EQ(third.pageIndex, 2);
    // Measured from the top of its own page, not through the whole document; two pages of 842
    // points would already add 1684.
    EXPECT_NEAR(third.bounds.top(), 122, 0.01);
}

// The default applies when nothing is stored; in the test above the stored "gruen" wins over it.
TEST_F(TemplateEditorTest, ComboWithoutStoredValueShowsItsFirstItem) {
    const auto controller = load();
    EXPECT_EQ(valueOf(*controller, "Wahl"), "rot");
}

TEST_F(TemplateEditorTest, RotatedAndCroppedPagesGiveBoundsAsShown) {
    pdf::test::PdfFixture fixture;
    fixture.addField("<< /FT /Tx /T (A) /Rect [50 780 300 800] >>");
    QPDFObjectHandle page = fixture.document().getAllPages().front();
    // This crop box starts at the origin and shifts nothing, so the numbers below come from the
    // rotation alone.
    page.replaceKey("/CropBox", QPDFObjectHandle::parse("[0 0 595 842]"));
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    const auto controller = load(fixture.bytes());
    // Must stop the test on failure, because the next line reads the first field without a further
    // check.
    ASSERT_EQ(controller->fields().size(), 1);
    const PdfFieldInfo& a = controller->fields()[0];
    // Turned a quarter clockwise: the page is landscape, the PDF's y runs to the right.
    EXPECT_NEAR(a.pageSize.width(), 842, 0.01);
    EXPECT_NEAR(a.pageSize.height(), 595, 0.01);
    // The sides swap: the width is 800 - 780 = 20 and the height 300 - 50 = 250. The left edge is
    // the old y of 780, the top the old x of 50.
    EXPECT_NEAR(a.bounds.width(), 20, 0.01);
    EXPECT_NEAR(a.bounds.height(), 250, 0.01);
    EXPECT_NEAR(a.bounds.left(), 780, 0.01);
    EXPECT_NEAR(a.bounds.top(), 50, 0.01);
}

TEST_F(TemplateEditorTest, CropBoxMovesTheBounds) {
    pdf::test::PdfFixture fixture;
    fixture.addField("<< /FT /Tx /T (A) /Rect [50 780 300 800] >>");
    QPDFObjectHandle first = fixture.document().getAllPages().front();
    // The visible page is 555 - 40 = 515 wide and 822 - 400 = 422 high. Bounds count from its
    // top-left corner: left is 50 - 40 = 10, top is 822 - 800 = 22.
    first.replaceKey("/CropBox", QPDFObjectHandle::parse("[40 400 555 822]"));
    const auto controller = load(fixture.bytes());
    const PdfFieldInfo& a = controller->fields()[0];
    EXPECT_NEAR(a.pageSize.width(), 515, 0.01);
    EXPECT_NEAR(a.pageSize.height(), 422, 0.01);
    EXPECT_NEAR(a.bounds.left(), 10, 0.01);
    EXPECT_NEAR(a.bounds.top(), 22, 0.01);
}

// How a value counts in a formula and what the target then shows.
TEST_F(TemplateEditorTest, NumberFormats) {
    struct Case {
        const char* value;
        const char* formula;
        double result;
        const char* target;
    };
    // B holds 2 in the template, so "1,5" gives 3.5. Text that is no finite number counts as 0:
    // "ja" leaves 0 + 2 = 2, and "nan" leaves 0 + 1 = 1. The target shows a whole result without
    // decimals and any other with two places and a comma, which turns 1e-7 into "0,00" although
    // the row keeps the exact result.
    const Case cases[] = {
        {"1,5", "[A] + [B]", 3.5, "3,50"},
        {" 2,5 ", "[A] + [B]", 4.5, "4,50"},
        {"1", "[A] + [B]", 3, "3"},
        {"ja", "[A] + [B]", 2, "2"},
        {"", "[A] + [B]", 2, "2"},
        {"+4", "[A]", 4, "4"},
        {"1e21", "[A]", 1e21, "1000000000000000000000"},
        // Fixed notation: 1e-7 must not read back as the digit run "1".
        {"1e-7", "[A] * 10000000", 1, "1"},
        {"1e-7", "[A]", 1e-7, "0,00"},
        {"-2", "-[A]", 2, "2"},
        {"-2", "[A] * [A]", 4, "4"},
        {"-2,5", "[A]", -2.5, "-2,50"},
        {"nan", "[A] + 1", 1, "1"},
        {"inf", "[A] + 1", 1, "1"},
        {"1.2.3", "[A] + 1", 1, "1"},
        {"-3", "[A]", -3, "-3"},
    };
    const auto controller = load();
    controller->addRow();
    for (const auto& c : cases) {
        controller->setFieldValue(field(*controller, "A"), QString::fromUtf8(c.value));
        // One row serves all cases, so value, target and formula are set anew each time. The
        // formula comes last, so the checks see a result made from this case alone.
        controller->setRowTarget(0, field(*controller, "T"));
        controller->setRowFormula(0, QString::fromUtf8(c.formula), -1, -1);
        EXPECT_DOUBLE_EQ(controller->rows()[0].result, c.result) << c.value << " " << c.formula;
        EXPECT_EQ(valueOf(*controller, "T"), QString::fromUtf8(c.target)) << c.value << " " << c.formula;
    }
}

TEST_F(TemplateEditorTest, CheckBoxCountsItsValueOnlyWhenTicked) {
    struct Case {
        bool ticked;
        const char* value;
        double result;
    };
    // Without its tick the box counts 0 whatever its value. With it, a number counts as itself and
    // other text as 1, unlike a text box, where "ja" counts 0.
    const Case cases[] = {
        {false, "1", 0}, {true, "1", 1}, {true, "2,5", 2.5}, {true, "ja", 1}, {false, "ja", 0}};
    const auto controller = load();
    controller->addRow();
    // The row has no target; its result is calculated all the same.
    controller->setRowFormula(0, QStringLiteral("[Box1]"), -1, -1);
    const int box = field(*controller, "Box1");
    for (const auto& c : cases) {
        // Value and tick are both set in each case, since the box keeps its state from the case
        // before.
        controller->setFieldValue(box, QString::fromUtf8(c.value));
        controller->setFieldTicked(box, c.ticked);
        EXPECT_DOUBLE_EQ(controller->rows()[0].result, c.result) << c.ticked << " " << c.value;
    }
}

TEST_F(TemplateEditorTest, ResultWithoutNumberLeavesTargetUnchanged) {
    const auto controller = load();
    controller->addRow();
    controller->setRowTarget(0, field(*controller, "T"));
    controller->setRowFormula(0, QStringLiteral("[A] * 10"), -1, -1);
    // The starting point for the check at the end: A is 1, so T holds "10" before the overflow.
    ASSERT_EQ(valueOf(*controller, "T"), "10");
    // 1e308 * 10 exceeds the largest double and becomes infinity. The row reports that result, but
    // T keeps its last finite text.
    controller->setFieldValue(field(*controller, "A"), QStringLiteral("1e308"));
    EXPECT_TRUE(std::isinf(controller->rows()[0].result));
    EXPECT_EQ(valueOf(*controller, "T"), "10");
}

TEST_F(TemplateEditorTest, RowsFeedEachOtherInOrder) {
    const auto controller = load();
    controller->addRow();
    controller->addRow();
    controller->setRowTarget(0, field(*controller, "T"));
    controller->setRowFormula(0, QStringLiteral("[A] + [B]"), -1, -1);
    controller->setRowTarget(1, field(*controller, "U"));
    controller->setRowFormula(1, QStringLiteral("[T] * 2"), -1, -1);
    EXPECT_EQ(valueOf(*controller, "T"), "3");
    EXPECT_EQ(valueOf(*controller, "U"), "6");
    controller->setFieldValue(field(*controller, "A"), QStringLiteral("2"));
    // Row 0 writes 2 + 2 = 4 to T before row 1 reads it, giving 4 * 2 = 8. If row 1 ran first, it
    // would still see the old 3.
    EXPECT_EQ(valueOf(*controller, "U"), "8");
    // Clearing a formula empties its target at the next recalculation.
    controller->setRowFormula(0, QStringLiteral("  "), -1, -1);
    EXPECT_EQ(valueOf(*controller, "T"), "");
    // Row 1 still has a formula, so it reads the emptied T as 0 and writes "0", not an empty text.
    EXPECT_EQ(valueOf(*controller, "U"), "0");
}

TEST_F(TemplateEditorTest, UnknownPlaceholderEndsTheFormula) {
    const auto controller = load();
    controller->addRow();
    controller->setRowFormula(0, QStringLiteral("[X] + 5"), -1, -1);
    EXPECT_EQ(controller->rows()[0].result, 0);
    // An unknown name is not replaced by 0, which would give 5 + 0 + 1 = 6. The expression breaks
    // off at the bracket, the missing operand reads as 0, and the rest is ignored.
    controller->setRowFormula(0, QStringLiteral("5 + [X] + 1"), -1, -1);
    EXPECT_EQ(controller->rows()[0].result, 5);
}

TEST_F(TemplateEditorTest, InsertingPlaceholders) {
    struct Case {
        const char* formula;
        // The selection in the formula text, as passed to setRowFormula(). With -1 for both ends
        // there is no cursor and the placeholder goes to the end.
        int start;
        int end;
        const char* expected;
    };
    // A plus sign is added when the text before the insertion point ends in "]", trailing blanks
    // not counted. These blanks stay, so "[A] " becomes "[A]  + [B]" with two spaces. After ")" or
    // an operator the placeholder follows directly.
    const Case cases[] = {
        {"", -1, -1, "[B]"},
        {"[A]", -1, -1, "[A] + [B]"},
        {"[A] ", -1, -1, "[A]  + [B]"},
        {"MAX([A], 1)", -1, -1, "MAX([A], 1)[B]"},
        {"5 * ", -1, -1, "5 * [B]"},
        {"[A]", 0, 0, "[B][A]"},            // at the very start no plus sign
        {"1 + 2", 0, 1, "[B] + 2"},         // over a selection
        {"[A] * 3", 3, 3, "[A] + [B] * 3"}, // right after "]"
        {"[A] * 3", 7, 3, "[A] + [B]"},     // a selection made backwards
        {"12", 99, 99, "12[B]"},            // a cursor beyond the text counts as its end
    };
    const auto controller = load();
    controller->addRow();
    for (const auto& c : cases) {
        controller->setRowFormula(0, QString::fromUtf8(c.formula), c.start, c.end);
        // Takes no row index: the placeholder goes into the active row, here the only one.
        controller->insertFieldIntoFormula(field(*controller, "B"));
        EXPECT_EQ(controller->rows()[0].formula, QString::fromUtf8(c.expected)) << c.formula;
    }
    // Two clicks into an empty row build a sum.
    controller->setRowFormula(0, QString(), -1, -1);
    controller->insertFieldIntoFormula(field(*controller, "A"));
    // Without a new setRowFormula() call, this insertion must land behind the first one, where the
    // closing bracket brings in the plus sign. The row is also recalculated: 1 + 2 = 3.
    controller->insertFieldIntoFormula(field(*controller, "B"));
    EXPECT_EQ(controller->rows()[0].formula, "[A] + [B]");
    EXPECT_EQ(controller->rows()[0].result, 3);
}

TEST_F(TemplateEditorTest, InsertingWithoutRowsChangesNothing) {
    const auto controller = load();
    // Attached after loading, so that signals from the load do not count.
    QSignalSpy changed(controller.get(), &PdfEditorController::changed);
    controller->insertFieldIntoFormula(field(*controller, "A"));
    EXPECT_TRUE(controller->rows().isEmpty());
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TemplateEditorTest, RemovingRowsKeepsTheActiveRowInRange) {
    const auto controller = load();
    controller->addRow();
    controller->addRow();
    // A new row becomes the active one.
    EXPECT_EQ(controller->activeRowIndex(), 1);
    controller->removeRow(1);
    EXPECT_EQ(controller->activeRowIndex(), 0);
    controller->removeRow(0);
    // The index stays 0 even without rows, not -1, so it may be used on rows() only after checking
    // that the list is not empty.
    EXPECT_EQ(controller->activeRowIndex(), 0);
    // An index outside the list is ignored.
    controller->removeRow(5);
    EXPECT_TRUE(controller->rows().isEmpty());
}

TEST_F(TemplateEditorTest, StoredFormulasBecomeRowsWithTheirTargets) {
    // The configuration stores targets by field name, the rows hold them as field indexes. "Weg"
    // names no field of the template and becomes -1.
    m_config.formulas = {{QStringLiteral("[A] + [B]"), QStringLiteral("T")},
                         {QStringLiteral("[A]"), QStringLiteral("Weg")}};
    const auto controller = load();
    ASSERT_EQ(controller->rows().size(), 2);
    EXPECT_EQ(controller->rows()[0].target, field(*controller, "T"));
    EXPECT_EQ(controller->rows()[0].result, 0); // not evaluated on load
    EXPECT_EQ(controller->rows()[1].target, -1);
    controller->saveConfig();
    // A target of -1 is saved as an empty name, so saving replaces the stored "Weg". The formula
    // itself stays.
    EXPECT_EQ(m_config.formulas[1].targetField, "");
}

TEST_F(TemplateEditorTest, SaveConfig) {
    m_config.results = 2;
    // Blank names only: saving drops the whole list and sets results back to 0.
    m_config.exportFields = {QStringLiteral(" "), QString()};
    const auto controller = load();
    controller->addRow();
    controller->setRowFormula(0, QStringLiteral("  [A] * 2 "), -1, -1);
    controller->setRowTarget(0, field(*controller, "T"));
    controller->addRow();
    // A formula of blanks is not saved, so the third row moves up to index 1 in the stored list.
    controller->setRowFormula(1, QStringLiteral("   "), -1, -1);
    controller->addRow();
    controller->setRowFormula(2, QStringLiteral("1"), -1, -1);
    controller->saveConfig();
    ASSERT_EQ(m_config.formulas.size(), 2);
    // The blanks around the formula are trimmed on saving.
    EXPECT_EQ(m_config.formulas[0], (PdfFormulaDef{QStringLiteral("[A] * 2"), QStringLiteral("T")}));
    EXPECT_EQ(m_config.formulas[1], (PdfFormulaDef{QStringLiteral("1"), QString()}));
    EXPECT_EQ(m_config.results, 0);
    EXPECT_TRUE(m_config.exportFields.isEmpty());
    QStringList keys;
    for (const auto& [key, value] : m_config.fieldValues)
        keys << key;
    EXPECT_EQ(keys, (QStringList{"A", "B", "T", "U", "Box1", "Wahl", "Seite3"}));
    // Index 2 is T, which holds the calculated 1 * 2 and not the value from the PDF.
    EXPECT_EQ(m_config.fieldValues[2].second, "2");
    EXPECT_EQ(m_config.fieldValues[6].second, ""); // empty values are stored too
}

TEST_F(TemplateEditorTest, SaveKeepsNamedExportFields) {
    const auto controller = load();
    controller->addExportField();
    controller->addExportField();
    controller->updateExportField(1, QStringLiteral("T"));
    controller->saveConfig();
    EXPECT_EQ(m_config.results, 2);
    // One named entry keeps the whole list. The unnamed one before it stays as well, so "T" keeps
    // its position.
    EXPECT_EQ(m_config.exportFields, (QStringList{"", "T"}));
    controller->removeExportField(0);
    // Removing works on m_config directly, without another saveConfig().
    EXPECT_EQ(m_config.exportFields, (QStringList{"T"}));
    controller->removeExportField(0);
    controller->removeExportField(0); // nothing while results is 0
    EXPECT_EQ(m_config.results, 0);
    // An index beyond the end extends the list: from empty to three entries, the first two of them
    // blank.
    controller->updateExportField(2, QStringLiteral("A"));
    EXPECT_EQ(m_config.exportFields, (QStringList{"", "", "A"}));
}

TEST_F(TemplateEditorTest, SaveAfterFailedLoadKeepsStoredFormulasAndValues) {
    m_config.formulas = {{QStringLiteral("[A] + 1"), QStringLiteral("T")}};
    m_config.fieldValues = {{QStringLiteral("A"), QStringLiteral("7")}};
    // A copy, because saveConfig() works on m_config itself and the comparison needs the state
    // before it.
    const PdfFormConfig stored = m_config;
    const auto controller = load(QByteArray("%PDF-1.4 kaputt"));
    EXPECT_FALSE(controller->isLoading());
    EXPECT_TRUE(controller->loadFailed());
    EXPECT_TRUE(controller->rows().isEmpty());
    // The failed load left no rows. Writing that state out would replace the stored formulas with
    // an empty list, so both formulas and values must be left alone.
    controller->saveConfig();
    EXPECT_EQ(m_config.formulas, stored.formulas);
    EXPECT_EQ(m_config.fieldValues, stored.fieldValues);
    EXPECT_TRUE(logLines().join('\n').contains("Fehler beim Laden des PDFs: "));
}

TEST_F(TemplateEditorTest, MissingTemplateEndsLoading) {
    // Built by hand, so that the path names no existing file and the spy is attached before
    // initialize() runs.
    auto controller = std::make_unique<PdfEditorController>(m_config, m_dir.filePath("fehlt.pdf"), m_files,
                                                            logger("Vexoforms"));
    QSignalSpy changed(controller.get(), &PdfEditorController::changed);
    vexo::test::runSync(controller->initialize());
    EXPECT_FALSE(controller->isLoading());
    EXPECT_TRUE(controller->loadFailed());
    // The end of loading and the failure arrive together in a single signal.
    EXPECT_EQ(changed.count(), 1);
}

// The editor closed while its template is still being read: the read ends into nothing, nothing is
// reported as failed, and the worker and the template serve the next editor.
TEST_F(TemplateEditorTest, DestroyedWhileLoadingIsSafe) {
    auto layer = std::make_shared<vexo::test::BlockingFileLayer>();
    // Has to be replaced before the controller is created, so that its read goes through the layer
    // that can be held.
    m_files = std::make_shared<platform::FileWorker>(layer);
    const QString path = writeTemplate(templateBytes());
    auto controller = std::make_unique<PdfEditorController>(m_config, path, m_files, logger("Vexoforms"));
    QSignalSpy changed(controller.get(), &PdfEditorController::changed);
    // Closed after the template is written; from here on a read is held until open().
    layer->close();
    QCoro::Task<> loading = controller->initialize(72);
    // Destroying the controller earlier might miss the case, because the read might not have
    // started yet.
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return layer->held() == 1; })) << "the read reached the disk";
    controller.reset();
    layer->open();
    // The task outlives its controller. It must resume after the read and finish without using the
    // destroyed object.
    vexo::test::runSync(std::move(loading), "the load of an editor that is gone");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(layer->passed("read"), 1);
    EXPECT_FALSE(logLines().join('\n').contains(QStringLiteral("Fehler beim Laden")));
    // Uses the same worker and the same path, so a worker left stuck or a damaged template would
    // show here.
    auto next = std::make_unique<PdfEditorController>(m_config, path, m_files, logger("Vexoforms"));
    vexo::test::runSync(next->initialize(72), "the next editor's load");
    EXPECT_FALSE(next->loadFailed());
    // Finding a field by name shows that the template was really read, beyond the missing failure
    // flag.
    EXPECT_GE(field(*next, "Seite3"), 0);
}

TEST_F(TemplateEditorTest, Mappings) {
    const auto controller = load();
    controller->updatePatientMapping(QStringLiteral("lastName"), QStringLiteral("A"));
    controller->updatePatientMapping(QStringLiteral("dob"), QStringLiteral("B"));
    controller->updatePatientMapping(QStringLiteral("patientId"), QStringLiteral("T"));
    controller->updatePatientMapping(QStringLiteral("email"), QStringLiteral("U"));
    // Several entries may point to the same field; A already serves the last name and keeps doing
    // so.
    controller->updatePatientMapping(QStringLiteral("firstName"), QStringLiteral("A"));
    // An unknown key is ignored, and the mappings set before keep their values.
    controller->updatePatientMapping(QStringLiteral("unbekannt"), QStringLiteral("B"));
    EXPECT_EQ(m_config.mappingLastName, "A");
    EXPECT_EQ(m_config.mappingFirstName, "A");
    EXPECT_EQ(m_config.mappingDob, "B");
    EXPECT_EQ(m_config.mappingPatientId, "T");
    EXPECT_EQ(m_config.mappingEmail, "U");
    controller->addPhoneMapping();
    controller->updatePhoneMappingField(0, QStringLiteral("T"));
    controller->updatePhoneMappingCategory(0, QStringLiteral("Mobil"));
    // There is no entry 3. Unlike updateExportField(), this call does not extend the list.
    controller->updatePhoneMappingField(3, QStringLiteral("A"));
    EXPECT_EQ(m_config.mappingPhones[0].pdfFieldName, "T");
    EXPECT_EQ(m_config.mappingPhones[0].category, "Mobil");
    // No category means any phone number: the entry falls back to the general text instead of
    // becoming empty.
    controller->updatePhoneMappingCategory(0, std::nullopt);
    EXPECT_EQ(m_config.mappingPhones[0].category, "Telefon (beliebig)");
    // A negative index removes nothing; the following call with 0 takes out the single entry.
    controller->removePhoneMapping(-1);
    controller->removePhoneMapping(0);
    EXPECT_TRUE(m_config.mappingPhones.isEmpty());
}

} // namespace
} // namespace vexo::forms::editor::test
