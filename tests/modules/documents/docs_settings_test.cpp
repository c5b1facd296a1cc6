/*
 * Starts the organizer's controller over the fixture's paths and compares its settings, the
 * folders on disk and the saved JSON with what each step should leave. Every asynchronous call
 * goes through runSync, so the expectation after it sees a finished result. In the tests with a
 * controller initialize() comes first, because the later saves and folder changes build on the
 * settings it loads. The interval test needs no controller and hands filled settings objects to
 * the shared range check.
 */
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include "core/data/folder_sync_part.h"
#include "modules/documents/docs_test_support.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_module.h"
#include "support/module_settings_fixture.h"
#include "support/mount_tables.h"
#include "support/range_setting_cases.h"
#include "support/run_sync.h"

using namespace vexo;
using Json = nlohmann::ordered_json;
using test::ModuleFolderSyncTest;
using test::ModuleSettingsTest;
using test::runSync;

namespace {

TEST_F(ModuleSettingsTest, DocsAdoptsLegacyFileCreatesFoldersAndSaves) {
    // The dob flag is false here while the struct's default is true, as the saved text below
    // shows, so a false after initialize() can only come from this file.
    write("vivevurududer.settings.json",
          R"({"arzt_folder":"","refresh_interval_seconds":5,"default_include_dob":false})");
    test::FakeUrlLauncher urls;
    test::FakeProcessRunner processes;
    documents::VexoDocsController ctrl(
        m_paths.paths(), std::make_shared<platform::FileWorker>(), std::make_shared<platform::SystemClock>(),
        std::make_shared<test::NoMounts>(), logger("VexoDocs"), urls, processes);
    runSync(ctrl.initialize());
    EXPECT_TRUE(QFile::exists(m_paths.paths().appSupportFile("vexodocs.settings.json")));
    EXPECT_TRUE(QFile::exists(m_paths.paths().appSupportFile("vivevurududer.settings.json")));
    EXPECT_EQ(ctrl.settings().refreshIntervalSeconds, 5);
    EXPECT_FALSE(ctrl.settings().defaultIncludeDob);
    // The file's folder is an empty string, so the controller works with the default below the
    // documents folder instead.
    EXPECT_EQ(ctrl.settings().arztFolder, docs("Vexooffice/VexoDocs/Arzt"));
    EXPECT_TRUE(QDir(docs("Vexooffice/VexoDocs/Dokumente_Export")).exists());

    // Nothing has created this folder yet; it must exist after saveSettings() has run.
    const QString staff = m_paths.root() + "/staff";
    documents::VexoDocsSettings changed;
    changed.arztFolder = "";
    changed.personalFolder = staff;
    changed.pvsFolder = "  ";
    changed.activeMode = "personal"; // the active mode stays the controller's
    changed.refreshIntervalSeconds = 3;
    changed.defaultIncludeFirstName = false;
    changed.defaultIncludeDesc = false;
    runSync(ctrl.saveSettings(changed));
    EXPECT_TRUE(QDir(staff).exists());
    // The whole file is compared byte for byte, so key order and spacing count. Blank folders are
    // stored as typed ("" and two spaces), and the mode stays "arzt" although the changed settings
    // said "personal".
    EXPECT_EQ(
        read("vexodocs.settings.json"),
        QByteArray(R"({"arzt_folder":"","personal_folder":")") + staff.toUtf8() +
            R"(","pvs_folder":"  ","active_mode":"arzt","refresh_interval_seconds":3,"default_include_last_name":true,"default_include_first_name":false,"default_include_dob":true,"default_include_desc":false})");
}

// An interval out of range costs neither the rename defaults after it nor the catalog file.
TEST_F(ModuleSettingsTest, DocsIntervalOutOfRangeIsTheNearestAllowedAndKeepsEveryOtherKey) {
    // No controller runs in this test, so it makes the settings folder itself.
    QDir().mkpath(m_paths.paths().appSupport);
    documents::VexoDocsSettings practice;
    practice.arztFolder = "/praxis/Arzt";
    practice.personalFolder = "/praxis/Personal";
    practice.pvsFolder = "/praxis/PVS";
    practice.activeMode = "personal";
    practice.refreshIntervalSeconds = 15;
    practice.defaultIncludeLastName = false;
    practice.defaultIncludeFirstName = false;
    practice.defaultIncludeDob = false;
    practice.defaultIncludeDesc = false;
    practice.icdCatalogFile = "/praxis/icd.sqlite";
    // What is left when the interval has the wrong type: the folders and the mode survive, while
    // the flags and the catalog file are expected at the struct's defaults.
    documents::VexoDocsSettings afterWrongType;
    afterWrongType.arztFolder = practice.arztFolder;
    afterWrongType.personalFolder = practice.personalFolder;
    afterWrongType.pvsFolder = practice.pvsFolder;
    afterWrongType.activeMode = practice.activeMode;
    test::expectRangedKeyCostsNothingElse<documents::VexoDocsSettings>(
        m_paths.paths(), practice, "refresh_interval_seconds",
        &documents::VexoDocsSettings::refreshIntervalSeconds, core::kIntervalSeconds, afterWrongType,
        &documents::VexoDocsSettings::toJson);
}

TEST_F(ModuleFolderSyncTest, DocumentFoldersOnlyTheGivenOnesChange) {
    test::FakeUrlLauncher urls;
    test::FakeProcessRunner processes;
    documents::VexoDocsController ctrl(
        m_paths.paths(), std::make_shared<platform::FileWorker>(), std::make_shared<platform::SystemClock>(),
        std::make_shared<test::NoMounts>(), logger("VexoDocs"), urls, processes);
    runSync(ctrl.initialize());
    documents::VexoDocsModule module(ctrl);
    core::data::FolderSyncPart* part = module.folderSyncPart();
    ASSERT_TRUE(part);
    const QString arzt = ctrl.settings().arztFolder;
    EXPECT_EQ(runSync(part->exportValues())["arzt"], arzt.toStdString());
    // An empty value means no change: "arzt" keeps the folder read before the call, while "pvs"
    // takes "/praxis/PVS".
    EXPECT_TRUE(runSync(part->apply(Json{{"arzt", ""}, {"personal", ""}, {"pvs", "/praxis/PVS"}})));
    EXPECT_EQ(ctrl.settings().arztFolder, arzt);
    EXPECT_EQ(ctrl.settings().pvsFolder, "/praxis/PVS");
}

} // namespace
