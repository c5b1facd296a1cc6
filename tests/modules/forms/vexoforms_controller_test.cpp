/*
 * Runs the forms controller and its catalog on a temporary folder tree and checks where the
 * configuration is found, which templates are listed and when they are read again. The settings
 * come from a callback that reads m_settings at each use, so a test can change them under a living
 * controller. Reloads happen on request, after a store write, after coreSettingsChanged(), or when
 * the timed watch finds a newer modification time on config.json. The asynchronous calls are run
 * to their end through runSync, and effects that come later by themselves are awaited.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "modules/forms/forms_catalog.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::forms {
namespace {

using namespace std::chrono_literals;
using test_files::writeFile;

// A file that can't be opened and an empty one both give an empty array, so comparing with real
// content also proves that the file exists.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Moves the modification time forward so the watch sees a change regardless of timer resolution.
void touchLater(const QString& path, int seconds) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        f.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime));
}

// Each test has its own folder tree. Controllers are locals of the tests, so they are gone before
// the settings and the file worker they use.
class VexoformsControllerTest : public test::LoggedTest {
protected:
    const platform::AppPaths& paths() const { return m_paths.paths(); }
    QString under(const QString& rel) const { return m_paths.root() + QLatin1Char('/') + rel; }

    // A controller reading its core settings from m_settings (the values at each use).
    std::unique_ptr<VexoformsController> initialized(FormsCoreSettings settings,
                                                     std::chrono::milliseconds interval = 5000ms) {
        // Stored before the controller is built, because the callback may be asked at once. A
        // second call in the same test changes the values that earlier controllers see as well.
        m_settings = std::move(settings);
        auto controller = std::make_unique<VexoformsController>(
            paths(), [this]() { return m_settings; }, m_files, std::make_shared<platform::SystemClock>(),
            logger("Vexoforms"), interval);
        // The first load is complete on return, so tests can look at folders and templates right
        // away.
        test::runSync(controller->initialize());
        return controller;
    }
    static QString configDirectory(const VexoformsController& controller) {
        return test::runSync(controller.catalog().getConfigDirectory());
    }
    static QString configFile(const VexoformsController& controller) {
        return test::runSync(controller.catalog().getConfigFile());
    }

    // Both folders lie in the test's tree. They are not created here, which lets tests check that
    // the controller does it.
    FormsCoreSettings gdtSettings() const {
        FormsCoreSettings s;
        s.gdtImportDir = under(QStringLiteral("gdt/import"));
        s.gdtExportDir = under(QStringLiteral("gdt/export"));
        return s;
    }

    FormsCoreSettings m_settings;
    // Shared by the controllers of a test.
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>();
};

TEST_F(VexoformsControllerTest, ConfigurationFolderFallbacks) {
    // Built without a settings callback and never initialized: the folders must have defaults even
    // then.
    VexoformsController bare(paths(), {}, m_files, std::make_shared<platform::SystemClock>(),
                             logger("Vexoforms"));
    EXPECT_EQ(bare.catalog().baseDir(), paths().executableDir);
    EXPECT_EQ(configDirectory(bare), paths().appSupport);
    // The names are the practice system's view: what it imports is the module's answer, and what
    // it exports is the module's request.
    EXPECT_EQ(bare.catalog().gdtAnswerDir(), QDir(paths().executableDir).filePath("import"));
    EXPECT_EQ(bare.catalog().gdtRequestDir(), QDir(paths().executableDir).filePath("export"));

    FormsCoreSettings settings = gdtSettings();
    auto controller = initialized(settings);
    EXPECT_EQ(configDirectory(*controller), paths().appSupport);
    EXPECT_EQ(configFile(*controller), QDir(paths().appSupport).filePath("config.json"));
    EXPECT_EQ(controller->catalog().gdtAnswerDir(), settings.gdtImportDir);

    // Blanks around a configured path are cut off before it is used.
    settings.customDbPath = QStringLiteral("  ") + under("db") + QStringLiteral(" ");
    EXPECT_EQ(configDirectory(*initialized(settings)), under("db"));

    // The shared database path is still set, so this also shows that the module's own path wins
    // over it.
    settings.vexoformsConfigPath = under("share/forms");
    EXPECT_EQ(configDirectory(*initialized(settings)), under("share/forms"));
    EXPECT_TRUE(QFileInfo(under("share/forms")).isDir());

    // A path that can neither be found nor created (a file stands in its way).
    writeFile(under("blocked"), "x");
    // The parent is a plain file, so the folder can't be created. The fallback is application
    // support, not the database folder that is still configured.
    settings.vexoformsConfigPath = under("blocked/forms");
    EXPECT_EQ(configDirectory(*initialized(settings)), paths().appSupport);
    EXPECT_TRUE(
        logLines("Vexoforms")
            .contains(
                "System|Vexoforms: Netzwerkpfad nicht erreichbar (Ordner konnte nicht angelegt werden: " +
                under("blocked/forms") + "). Wechsle auf lokalen Speicher."))
        << logLines("Vexoforms").join('\n').toStdString();
}

TEST_F(VexoformsControllerTest, InstalledProgramCopiesLegacyConfigFromBaseButNotFromWorkingFolder) {
    // Shows which places may supply a first config.json for a new shared folder.
    FormsCoreSettings settings = gdtSettings();
    settings.vexoformsConfigPath = under("share");

    // An installed program: base folder is application support; the working folder is no candidate.
    const QString previous = QDir::currentPath();
    const QString cwd = under("cwd");
    writeFile(cwd + "/config.json", R"({"from":"cwd"})");
    // The working folder belongs to the whole process. It is changed just for the initialization
    // and put back before any check can end the test early.
    ASSERT_TRUE(QDir::setCurrent(cwd));
    auto controller = initialized(settings);
    QDir::setCurrent(previous);
    EXPECT_EQ(controller->catalog().baseDir(), paths().appSupport);
    EXPECT_FALSE(QFileInfo::exists(under("share/config.json")));

    // Both files differ in content, so the copy shows its origin: the one beside the program is
    // passed over for the one in the base folder.
    writeFile(paths().executableDir + "/config.json", R"({"from":"bin"})");
    writeFile(paths().appSupport + "/config.json", R"({"from":"base"})");
    // Asking for the file is what triggers the copy. The controller was initialized before either
    // of the two files existed.
    EXPECT_EQ(configFile(*controller), under("share/config.json"));
    EXPECT_EQ(readFile(under("share/config.json")), QByteArray(R"({"from":"base"})"));
    EXPECT_TRUE(QFileInfo::exists(paths().appSupport + "/config.json")); // the legacy copy stays
}

// A run from the build tree takes a config.json from its working folder, but writes nothing beside the
// program: the archive lies in the application-support folder as for an installed program.
TEST_F(VexoformsControllerTest, DevelopmentRunReadsTheWorkingFolderAndNeverWritesBesideTheProgram) {
    // An empty marker file above the program makes this a build tree; the installed case has none,
    // and there the working folder is ignored.
    writeFile(m_paths.root() + "/CMakeCache.txt", "");
    FormsCoreSettings settings = gdtSettings();
    settings.vexoformsConfigPath = under("share");
    const QString previous = QDir::currentPath();
    writeFile(under("cwd/config.json"), R"({"from":"cwd"})");
    ASSERT_TRUE(QDir::setCurrent(under("cwd")));
    auto controller = initialized(settings);
    QDir::setCurrent(previous);
    EXPECT_EQ(controller->catalog().baseDir(), paths().appSupport);
    // The file in the working folder reached the shared one during initialization.
    EXPECT_EQ(readFile(under("share/config.json")), QByteArray(R"({"from":"cwd"})"));
    EXPECT_TRUE(QFileInfo(paths().appSupport + "/archiv").isDir());
    EXPECT_FALSE(QFileInfo::exists(paths().executableDir + "/archiv"));
}

// Takes one controller through four states of the templates folder: configured, changed, left
// blank and unreadable.
TEST_F(VexoformsControllerTest, TemplatesByteOrderMarkAndFolders) {
    FormsCoreSettings settings = gdtSettings();
    settings.vexoformsConfigPath = under("share");
    writeFile(under("vorlagen/Aufklaerung_Knie-OP.pdf"), "%PDF-");
    // The ending in capitals has to be accepted, while notes.txt must not turn up in the list.
    writeFile(under("vorlagen/Anamnese.PDF"), "%PDF-");
    writeFile(under("vorlagen/notes.txt"), "");
    // The three bytes EF BB BF are a UTF-8 byte order mark, which a JSON parser may reject. The
    // path is padded with blanks that have to be trimmed.
    writeFile(under("share/config.json"),
              "\xEF\xBB\xBF{\"pdf_templates_dir\": \"  " + under("vorlagen").toUtf8() + " \"}");

    auto controller = initialized(settings);
    // In the folder's order (by name, whatever the letter case), not sorted as keys.
    writeFile(under("vorlagen/abfrage.pdf"), "%PDF-");
    test::runSync(controller->catalog().reloadConfigAndTemplates());
    // Sorted by character code, "Anamnese" would come before "abfrage", since A is 65 and a is 97.
    // The second text of an entry is for display, with "_" and "-" turned into blanks, while the
    // key stays the file name without its ending.
    const QList<FormTemplates::Entry> expected{
        {"abfrage", "abfrage"}, {"Anamnese", "Anamnese"}, {"Aufklaerung_Knie-OP", "Aufklaerung Knie OP"}};
    EXPECT_EQ(controller->catalog().templates().entries(), expected);
    // Selected at the first load, when it headed the list. The reload puts "abfrage" in front, and
    // the selection stays where it was.
    EXPECT_EQ(controller->catalog().selectedTemplate(), std::optional<QString>("Anamnese"));
    EXPECT_TRUE(controller->catalog().configLastModified().has_value());
    for (const char* folder : {"gdt/import", "gdt/export"})
        EXPECT_TRUE(QFileInfo(under(folder)).isDir()) << folder;
    EXPECT_TRUE(QFileInfo(paths().appSupport + "/archiv").isDir());

    // A blank setting means the default folder beside config.json, which is created.
    writeFile(under("share/config.json"), R"({"pdf_templates_dir": "   "})");
    test::runSync(controller->catalog().reloadConfigAndTemplates());
    EXPECT_EQ(controller->catalog().templatesDir(), under("share/pdf_templates"));
    EXPECT_TRUE(QFileInfo(under("share/pdf_templates")).isDir());
    EXPECT_TRUE(controller->catalog().templates().isEmpty());
    // With no template left there is nothing to select, and the old key must not linger.
    EXPECT_FALSE(controller->catalog().selectedTemplate().has_value());

    // Broken JSON leaves the default; the base folder's pdf_templates serves when the default is missing.
    QDir(under("share/pdf_templates")).removeRecursively();
    // Placed in the base folder. It stayed out of the list as long as the default folder existed,
    // even an empty one.
    writeFile(paths().appSupport + "/pdf_templates/Basis.pdf", "%PDF-");
    writeFile(under("share/config.json"), "{ not json");
    test::runSync(controller->catalog().reloadConfigAndTemplates());
    EXPECT_EQ(controller->catalog().templates().keys(), QStringList{"Basis"});
}

TEST_F(VexoformsControllerTest, SelectionFollowsTheTemplateList) {
    FormsCoreSettings settings = gdtSettings();
    settings.vexoformsConfigPath = under("share");
    for (const char* name : {"A.pdf", "B.pdf", "C.pdf"})
        writeFile(under("share/pdf_templates/") + name, "%PDF-");
    auto controller = initialized(settings);
    // Attached after the initialization, so the first load isn't counted.
    QSignalSpy changed(controller.get(), &VexoformsController::changed);
    controller->catalog().selectTemplate("C");
    EXPECT_EQ(controller->catalog().selectedTemplate(), std::optional<QString>("C"));
    // An unknown key leaves the selection as it is and sends no signal.
    controller->catalog().selectTemplate("missing");
    EXPECT_EQ(controller->catalog().selectedTemplate(), std::optional<QString>("C"));
    QFile::remove(under("share/pdf_templates/C.pdf"));
    test::runSync(controller->catalog().reloadConfigAndTemplates());
    // The selected template is gone, so the first of the remaining ones takes its place.
    EXPECT_EQ(controller->catalog().selectedTemplate(), std::optional<QString>("A"));
    // One signal for selecting C and one for the reload.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(VexoformsControllerTest, WatchReloadsAfterAModification) {
    FormsCoreSettings settings = gdtSettings();
    settings.vexoformsConfigPath = under("share");
    writeFile(under("share/config.json"), "{}");
    writeFile(under("second/Neu.pdf"), "%PDF-");
    // A short interval, so the watch looks several times within the wait.
    auto controller = initialized(settings, 30ms);
    EXPECT_TRUE(controller->catalog().templates().isEmpty());

    writeFile(under("share/config.json"), "{\"pdf_templates_dir\": \"" + under("second").toUtf8() + "\"}");
    // The file was written moments after the load and could carry the same time stamp; ten seconds
    // ahead it is certain to differ.
    touchLater(under("share/config.json"), 10);
    EXPECT_TRUE(test::waitUntil([&] { return controller->catalog().templates().contains("Neu"); }));
    // The new time is remembered, otherwise each further look would reload again.
    EXPECT_EQ(controller->catalog().configLastModified(),
              QFileInfo(under("share/config.json")).lastModified());
}

TEST_F(VexoformsControllerTest, StoreWritesAreTheProgramsOwnAndAMovedTemplatesFolderIsReadAtOnce) {
    FormsCoreSettings settings = gdtSettings();
    settings.vexoformsConfigPath = under("share");
    writeFile(under("share/config.json"), "{\"Anamnese\": {\"results\": 3}}");
    writeFile(under("second/Neu.pdf"), "%PDF-");
    // The watch keeps its default of five seconds here, and the new folder is expected without its
    // help.
    auto controller = initialized(settings);
    FormsConfigStore& store = controller->catalog().configStore();

    const QString folder = under("second");
    // The callback edits the parsed file in place, and returning true asks for it to be written.
    const auto written = test::runSync(store.update([folder](nlohmann::ordered_json& config) {
        config["pdf_templates_dir"] = folder.toStdString();
        return true;
    }));
    ASSERT_TRUE(written.has_value());
    // The result is the whole configuration as written, not just the edited member.
    EXPECT_EQ((*written)["Anamnese"]["results"], 3) << "other members stay";
    EXPECT_EQ(controller->catalog().configLastModified(),
              QFileInfo(under("share/config.json")).lastModified())
        << "the watch does not take the program's own write for a change";
    EXPECT_TRUE(test::waitUntil([&] { return controller->catalog().templates().contains("Neu"); }));

    // An edit that changes nothing leaves the file alone; a file that can't be read is never replaced.
    EXPECT_FALSE(test::runSync(store.update([](nlohmann::ordered_json&) { return false; })));
    writeFile(under("share/config.json"), "{ kaputt");
    // The callback would ask for a write, yet the update fails while reading. Writing anyway would
    // replace the user's broken but repairable file with a nearly empty one.
    EXPECT_THROW(test::runSync(store.update([](nlohmann::ordered_json& config) {
                     config["tablets"] = nlohmann::ordered_json::array();
                     return true;
                 })),
                 platform::StorageError);
    EXPECT_EQ(readFile(under("share/config.json")), "{ kaputt");
}

// With no time stamp from the last load the watch has nothing to compare with, so a new file waits
// for an explicit reload.
TEST_F(VexoformsControllerTest, WatchIgnoresAFileThatDidNotExistAtTheLastReload) {
    FormsCoreSettings settings = gdtSettings();
    settings.vexoformsConfigPath = under("share");
    writeFile(under("second/Neu.pdf"), "%PDF-");
    auto controller = initialized(settings, 20ms);
    EXPECT_FALSE(controller->catalog().configLastModified().has_value());
    writeFile(under("share/config.json"), "{\"pdf_templates_dir\": \"" + under("second").toUtf8() + "\"}");
    // A tick starts only once the look before it ended: at the third, two looks saw the new file.
    QSignalSpy ticks(&controller->catalog(), &FormsCatalog::serverCheckDue);
    ASSERT_TRUE(test::waitUntil([&] { return ticks.count() >= 3; }));
    // The new file names a folder with a template in it, so an empty list proves that it wasn't
    // read.
    EXPECT_TRUE(controller->catalog().templates().isEmpty());
    // The same file is picked up on request, so the empty list above was not due to its content.
    test::runSync(controller->catalog().reloadConfigAndTemplates());
    EXPECT_TRUE(controller->catalog().templates().contains("Neu"));
}

// Moves the folders under a running controller, first with a change that has no effect and then
// with a real one.
TEST_F(VexoformsControllerTest, FollowsAMovedConfigurationFolderAndNewGdtFolders) {
    FormsCoreSettings settings = gdtSettings();
    settings.customDbPath = under("old");
    writeFile(under("old/pdf_templates/Alt.pdf"), "%PDF-");
    writeFile(under("new/pdf_templates/Neu.pdf"), "%PDF-");
    auto controller = initialized(settings);
    EXPECT_EQ(controller->catalog().templates().keys(), QStringList{"Alt"});
    QSignalSpy changed(controller.get(), &VexoformsController::changed);

    // Nothing the module depends on changed: a blank forms path still means the shared folder.
    m_settings.vexoformsConfigPath = QStringLiteral("  ");
    controller->catalog().coreSettingsChanged();

    // The shared folder moves and the practice system gets another import folder.
    m_settings.customDbPath = under("new");
    m_settings.gdtImportDir = under("gdt2/import");
    controller->catalog().coreSettingsChanged();
    EXPECT_TRUE(test::waitUntil([&] { return controller->catalog().templates().contains("Neu"); }));
    // The template of the old folder is gone: the list is replaced, not added to.
    EXPECT_EQ(controller->catalog().templates().keys(), QStringList{"Neu"});
    EXPECT_EQ(controller->catalog().templatesDir(), under("new/pdf_templates"));
    EXPECT_EQ(controller->catalog().gdtAnswerDir(), under("gdt2/import"));
    EXPECT_TRUE(QFileInfo(under("gdt2/import")).isDir());
    EXPECT_EQ(changed.count(), 1); // one reload, none for the first call
}

// The lines of the configuration, its watch and the practice system's requests go to the log the
// controller was handed.
TEST_F(VexoformsControllerTest, ItsPartsLogThroughTheLogItWasHanded) {
    // A second log apart from the fixture's, so that lines taking the wrong way can be told from
    // the right ones.
    const auto [log, sink] = test::recordingLogger(QStringLiteral("Vexoforms"));
    FormsCoreSettings settings = gdtSettings();
    writeFile(under("blocked"), "x");
    settings.vexoformsConfigPath = under("blocked/forms");
    // Set by hand because initialized() would build the controller with the fixture's log.
    m_settings = settings;
    // The configured folder can't be created, so the file the watch follows is the one in
    // application support.
    writeFile(paths().appSupport + "/config.json", "{}");
    VexoformsController controller(
        paths(), [this]() { return m_settings; }, m_files, std::make_shared<platform::SystemClock>(), log,
        30ms);
    test::runSync(controller.initialize());
    touchLater(paths().appSupport + "/config.json", 10);
    // A GDT line is a three-digit length, a four-digit field number and the content. Here 013
    // counts 3 + 4 + 4 characters plus the line end of 2, and field 3000 holds the patient number
    // 4711.
    writeFile(settings.gdtExportDir + "/anfrage.gdt", "01330004711\r\n");
    test::runSync(controller.requests().takeGdtRequest({}));

    // One line for each part: the folder lookup, the watch and the request intake. The second is
    // written when the timer next fires, so the lines are awaited and not read at once.
    const QString expected[] = {
        "System|Vexoforms: Netzwerkpfad nicht erreichbar (Ordner konnte nicht angelegt werden: " +
            under("blocked/forms") + "). Wechsle auf lokalen Speicher.",
        "System|Änderung in config.json erkannt. Lade Formulare neu...",
        "System|GDT Import empfangen: " + settings.gdtExportDir + "/anfrage.gdt (Pat-ID: 4711)",
    };
    for (const QString& line : expected)
        EXPECT_TRUE(test::waitUntil([&] { return sink->lines("Vexoforms").contains(line); }))
            << line.toStdString() << "\n"
            << sink->lines().join('\n').toStdString();
    EXPECT_FALSE(logLines("Vexoforms").contains(expected[0])) << "nothing went past it to the log database";
}

} // namespace
} // namespace vexo::forms
