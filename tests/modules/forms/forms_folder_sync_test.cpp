/*
 * Applies folder-structure documents through SyncService and checks what reaches the core settings
 * and the forms module's config.json. The tests share real settings, a real forms controller and
 * the module's sync part, wired into one SyncContext, while secrets, preferences, dialogs and
 * processes are in-memory or fake. applySyncData takes a document into both places, and the tests
 * read the result back from the objects and from disk. The cases cover a fallback location, a
 * malformed section, an unparsable config.json and keys that must survive.
 */
#include <QDir>
#include <QFile>
#include <QWidget>

#include "core/core_settings_controller.h"
#include "core/data/sync_service.h"
#include "core/ui/shell/message_bar.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/vexoforms_controller.h"
#include "modules/forms/vexoforms_module.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::forms {
namespace {

using core::data::SyncService;
using test::runSync;
using Json = nlohmann::ordered_json;

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder-structure document with the forms module taking part as it does in the program: the
// forms controller reads the real core settings, and its module brings the "vexoforms" object.
class FormsFolderSyncTest : public test::LoggedTest {
protected:
    // The order matters: the controller's callback dereferences m_settings, so the settings are
    // created and loaded before the controller is initialized, and the module needs the finished
    // controller. The context comes last because it takes pointers to these objects and the
    // module's sync part.
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets,
                                                                    std::make_shared<platform::FileWorker>(),
                                                                    logger(core::kSystemModule));
        runSync(m_settings->load());
        m_controller = std::make_unique<VexoformsController>(
            m_paths.paths(), [this]() { return FormsCoreSettings::of(*m_settings); }, m_files,
            std::make_shared<platform::SystemClock>(), logger("Vexoforms"));
        runSync(m_controller->initialize());
        m_module = std::make_unique<VexoformsModule>(*m_controller, m_processes);
        m_context.settings = m_settings.get();
        m_context.preferences = &m_preferences;
        m_context.dialogs = &m_dialogs;
        m_context.screen = &m_screen;
        m_context.messages = &m_messages;
        m_context.parts = {m_module->folderSyncPart()};
    }
    // Runs in reverse order of construction, because the module refers to the controller and the
    // controller's callback reads m_settings. The base class goes last, after the users of its
    // paths and logger.
    void TearDown() override {
        m_module.reset();
        m_controller.reset();
        m_settings.reset();
        LoggedTest::TearDown();
    }
    // Creates the folder as well as naming it, so the documents below point at folders that exist.
    QString under(const QString& rel) const {
        const QString path = m_paths.root() + QLatin1Char('/') + rel;
        QDir().mkpath(path);
        return path;
    }
    // Asks the catalog on each call instead of fixing a path, because the location depends on the
    // configured forms folder.
    QString configFile() const { return runSync(m_controller->catalog().getConfigFile()); }

    test::MemorySecretStore m_secrets;
    test::MemoryPreferences m_preferences;
    test::FakeDialogService m_dialogs;
    test::FakeProcessRunner m_processes;
    QWidget m_screen;
    core::ui::shell::MessageBar m_messages;
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>();
    std::unique_ptr<core::CoreSettingsController> m_settings;
    std::unique_ptr<VexoformsController> m_controller;
    std::unique_ptr<VexoformsModule> m_module;
    core::data::SyncContext m_context{logger(core::kSystemModule), std::make_shared<core::data::PathProbe>(
                                                                       core::data::PathProbe::isReachable)};
};

TEST_F(FormsFolderSyncTest, ImportWithAnUnmakeableFormsFolderAppliesEverySectionAndReloadsTheTemplates) {
    // The configured forms folder lies below a file: it can't be made, config.json goes to the
    // application-support folder as for every other reader and writer.
    const QString blocker = m_paths.root() + "/datei";
    test_files::writeFile(blocker, "x");
    runSync(m_settings->update(
        [blocker](core::CoreSettings& s) { s.vexoforms_config_path = blocker + "/forms"; }));
    const QString gdt = under("praxis/gdt");
    const QString templates = under("praxis/vorlagen");
    test_files::writeFile(templates + "/Anamnese.pdf", "%PDF-1.4");
    const Json doc = {
        {"core", {{"gdtImportDir", gdt.toStdString()}}},
        {"vexoforms", {{"templates", templates.toStdString()}, {"transfer", gdt.toStdString()}}}};

    SyncService sync(m_context);
    EXPECT_TRUE(runSync(sync.applySyncData(doc))) << logLines().join("\n").toStdString();

    EXPECT_EQ(m_settings->values().gdt_import_dir, gdt);
    EXPECT_EQ(configFile(), QDir(m_paths.paths().appSupport).filePath("config.json"));
    const Json written = Json::parse(readFile(configFile()).toStdString());
    EXPECT_EQ(written["pdf_templates_dir"], templates.toStdString());
    EXPECT_EQ(written["tablet_transfer_dir"], gdt.toStdString());
    // The catalog must show the new folder without a second initialize. Anamnese.pdf was put there
    // before the sync and is listed without its extension.
    EXPECT_EQ(m_controller->catalog().templatesDir(), templates);
    EXPECT_TRUE(m_controller->catalog().templates().contains("Anamnese"));
}

TEST_F(FormsFolderSyncTest, ASectionThatCannotBeAppliedChangesNothing) {
    const QString gdt = under("praxis/gdt");
    const QString templates = under("praxis/vorlagen");
    const QString before = m_settings->values().gdt_import_dir;
    // The first two sections are valid and only databases is wrong, a string where an object is
    // expected. Neither valid section may leave a trace, so a bad section at the end has to hold
    // back those before it.
    const Json doc = {{"core", {{"gdtImportDir", gdt.toStdString()}}},
                      {"vexoforms", {{"templates", templates.toStdString()}}},
                      {"databases", "kein Objekt"}};
    SyncService sync(m_context);
    EXPECT_THROW(runSync(sync.applySyncData(doc)), platform::StorageError);
    EXPECT_EQ(m_settings->values().gdt_import_dir, before);
    EXPECT_FALSE(QFile::exists(configFile()));
}

TEST_F(FormsFolderSyncTest, InvalidFormsConfigIsLeftUntouchedAndOtherSectionsApply) {
    test_files::writeFile(configFile(), "{ kaputt");
    const QString templates = under("vorlagen");
    const QString gdt = under("gdt");
    // The vexoforms section comes first, so its refusal must not stop core, which follows. The
    // call still returns true, and the broken file keeps its exact bytes.
    const Json doc = {{"vexoforms", {{"templates", templates.toStdString()}}},
                      {"core", {{"gdtExportDir", gdt.toStdString()}}}};
    SyncService sync(m_context);
    EXPECT_TRUE(runSync(sync.applySyncData(doc)));
    EXPECT_EQ(readFile(configFile()), "{ kaputt");
    EXPECT_EQ(m_settings->values().gdt_export_dir, gdt);
    EXPECT_TRUE(logLines().contains("System|Ordner-Sync: " + configFile() +
                                    " ist kein gültiges JSON-Objekt und bleibt unverändert."));
}

TEST_F(FormsFolderSyncTest, FormsConfigKeepsItsOtherKeysAndExportsItsFolders) {
    // The file starts with a UTF-8 byte order mark, which the reader has to accept. The forms
    // object is not part of the document and must survive, while pdf_templates_dir changes from
    // "alt" to the new folder.
    test_files::writeFile(configFile(), "\xEF\xBB\xBF{\"forms\":{\"a\":1},\"pdf_templates_dir\":\"alt\"}");
    const QString templates = under("vorlagen");
    SyncService sync(m_context);
    EXPECT_TRUE(runSync(sync.applySyncData(Json{{"vexoforms", {{"templates", templates.toStdString()}}}})));
    const Json written = Json::parse(readFile(configFile()).toStdString());
    EXPECT_EQ(written["forms"]["a"], 1);
    EXPECT_EQ(written["pdf_templates_dir"], templates.toStdString());

    const Json exported = runSync(sync.buildDocument());
    // No transfer folder was ever set, so it is exported as an empty string and not left out. The
    // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(exported["vexoforms"], (Json{{"templates", templates.toStdString()}, {"transfer", ""}}));
}

} // namespace
} // namespace vexo::forms
