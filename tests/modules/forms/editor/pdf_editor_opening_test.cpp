/*
 * Drives the whole path from the forms settings to config.json through the real widgets. A module
 * is built on a temporary folder holding one PDF template and a config with one entry for it. The
 * settings dialog opened from the forms screen launches the editor, a patient mapping is set
 * through the editor's controller, and a click on its save button must end in the file on disk.
 * Loading and saving run asynchronously, so each stage is polled for before the next one starts.
 */
#include "modules/forms/editor/pdf_editor_ui.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/pdf_fixture.h"
#include "modules/forms/ui/forms_screen.h"
#include "modules/forms/ui/forms_settings_dialog.h"
#include "modules/forms/vexoforms_controller.h"
#include "modules/forms/vexoforms_module.h"
#include "platform/clock.h"
#include "platform/network_interfaces.h"
#include "support/fakes.h"
#include "support/fits_screen.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

#include <QPushButton>
#include <QTest>

namespace vexo::forms {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// "PDF & Formeln bearbeiten" in the forms settings opens the editor over the template, and the
// editor's "Speichern" stores that form's object in config.json.
class TemplateEditorOpening : public test::LoggedTest {};

TEST_F(TemplateEditorOpening, SettingsOpenTheEditorAndItsSaveStoresTheForm) {
    const QString root = m_paths.root();
    pdf::test::PdfFixture fixture;
    // The only field in the template, so the stored field_values object at the end has exactly one
    // key.
    fixture.addField("<< /FT /Tx /T (Nachname) >>");
    pdf::test::writeAll(root + "/vorlagen/Anamnese.pdf", fixture.bytes());
    // The entry's key is the template's file name without its extension, and the edit button's
    // object name is built on the same name.
    test_files::writeFile(root + "/share/config.json",
                          R"({"pdf_templates_dir": ")" + (root + "/vorlagen").toUtf8() +
                              R"(", "Anamnese": {"custom_name": "Anamnese-Bogen"}})");
    // Declared before the controller, which gets it through a lambda that captures it by
    // reference: locals are destroyed in reverse order, so the settings outlive the controller.
    FormsCoreSettings settings;
    settings.vexoformsConfigPath = root + "/share";
    auto files = std::make_shared<platform::FileWorker>();
    test::MemorySecretStore secrets;
    test::FakeDialogService dialogs;
    VexoformsController controller(
        m_paths.paths(), [&settings]() { return settings; }, files, std::make_shared<platform::SystemClock>(),
        logger("Vexoforms"), 60000ms);
    controller.tablets().setServices({&secrets, std::make_shared<platform::SystemNetworkInterfaces>(), {}});
    vexo::test::runSync(controller.initialize());
    test::FakeProcessRunner processes;
    VexoformsModule module(controller, processes);
    core::AppContext context{logger(core::kSystemModule)};
    context.dialogs = &dialogs;
    QWidget window;
    const core::AppModule::Screen screen = module.createScreen(context, &window);
    auto* forms = qobject_cast<ui::FormsScreen*>(screen.widget);
    ASSERT_NE(forms, nullptr);

    Q_EMIT forms->settingsRequested();
    ui::FormsSettingsDialog* dialog = forms->findChild<ui::FormsSettingsDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The dialog fills itself asynchronously, so the template's button is looked up only after
    // loading has ended.
    ASSERT_TRUE(test::waitUntil([dialog]() { return !dialog->isLoading(); }));
    auto* edit = dialog->findChild<QPushButton*>(QStringLiteral("editTemplate_Anamnese"));
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    editor::PdfEditorUI* editorScreen = nullptr;
    // The editor does not exist right after the click. The lookup gives null until then, and the
    // short circuit keeps isLoading() from being called on null.
    ASSERT_TRUE(test::waitUntil([&]() {
        editorScreen = dialog->findChild<editor::PdfEditorUI*>();
        return editorScreen && !editorScreen->isLoading();
    }));
    test::expectFitsItsScreen(*editorScreen);
    editorScreen->controller().updatePatientMapping(QStringLiteral("lastName"), QStringLiteral("Nachname"));
    // A QPointer turns null when its object is destroyed, which makes the closing observable. The
    // raw editorScreen dangles from then on and must not be used after the wait.
    QPointer<editor::PdfEditorUI> watched(editorScreen);
    QTest::mouseClick(editorScreen->findChild<QPushButton*>(QStringLiteral("saveButton")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&]() { return !watched; })); // closed and gone

    QFile file(root + "/share/config.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const json written = json::parse(file.readAll().toStdString());
    // The controller's key lastName ends up as mapping_last_name in the file.
    EXPECT_EQ(written["Anamnese"]["mapping_last_name"], "Nachname");
    // The custom name was in the file beforehand and must survive a save that did not touch it.
    EXPECT_EQ(written["Anamnese"]["custom_name"], "Anamnese-Bogen");
    EXPECT_EQ(written["Anamnese"]["field_values"], json::parse(R"({"Nachname": ""})"));
}

} // namespace
} // namespace vexo::forms
