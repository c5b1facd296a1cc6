/*
 * Checks that a configuration built in the editor works in a form run. The editor controller edits
 * a PdfFormConfig, its JSON form goes into the config file, and the run then fills the template
 * and reads the result back. The viewer is replaced by a save hook that sees the prefilled PDF and
 * returns the completed one.
 */
#include "modules/forms/editor/pdf_editor_controller.h"
#include "modules/forms/pdf_fixture.h"
#include "support/run_sync.h"

namespace vexo::forms::pdf {
namespace {

using json = nlohmann::ordered_json;

// What the editor stores is what the form run works with: mappings, export fields and defaults.
class TemplateEditorRun : public test::FormRunTest {};

TEST_F(TemplateEditorRun, SavedConfigurationDrivesTheRun) {
    test::writeAll(templatePath(QStringLiteral("anamnese")), anamneseTemplate());
    PdfFormConfig config;
    config.customName = QStringLiteral("Anamnese");
    config.aktenFormat = QStringLiteral("Punkte {Ergebnis}");
    editor::PdfEditorController editor(config, templatePath(QStringLiteral("anamnese")), m_files,
                                       logger("Vexoforms"));
    vexo::test::runSync(editor.initialize());
    ASSERT_FALSE(editor.loadFailed());
    editor.updatePatientMapping(QStringLiteral("lastName"), QStringLiteral("Nachname"));
    editor.updatePatientMapping(QStringLiteral("firstName"), QStringLiteral("Vorname"));
    editor.updatePatientMapping(QStringLiteral("dob"), QStringLiteral("Geburtsdatum"));
    editor.addExportField();
    editor.updateExportField(0, QStringLiteral("Summe"));
    editor.addRow();
    editor.setRowFormula(0, QStringLiteral("[Summe] * 2"), -1, -1);
    // Writes the edits into the config object handed to the constructor, so toJson() below has to
    // come after it.
    editor.saveConfig();

    json file = json::object();
    file["pdf_templates_dir"] = "";
    file["anamnese"] = config.toJson();
    writeConfig(file);

    QMap<QString, QString> filled;
    // Plays the user: it keeps the values the run prefilled, then returns the same PDF with Summe
    // set to 12.
    m_viewer->save = [&](const QByteArray& opened) {
        filled = test::fieldValues(opened);
        return test::completed(opened, {{QStringLiteral("Summe"), QStringLiteral("12")}});
    };
    const auto result = runForm(QStringLiteral("anamnese"));
    EXPECT_EQ(filled.value(QStringLiteral("Nachname")), QStringLiteral("Müller"));
    EXPECT_EQ(filled.value(QStringLiteral("Vorname")), QStringLiteral("Jürgen"));
    EXPECT_EQ(filled.value(QStringLiteral("Geburtsdatum")), QStringLiteral("04.03.1970"));
    ASSERT_TRUE(result);
    // The placeholder takes the value of export field 0: "Punkte {Ergebnis}" with Summe = 12 gives
    // "Punkte 12". The formula [Summe] * 2 would be 24 and does not enter the text.
    EXPECT_EQ(result->recordText, QStringLiteral("Punkte 12"));
    EXPECT_EQ(config.formulas, (QList<PdfFormulaDef>{{QStringLiteral("[Summe] * 2"), QString()}}));
}

} // namespace
} // namespace vexo::forms::pdf
