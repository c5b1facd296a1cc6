/*
 * Checks how the phone settings survive loading, saving and folder sync. Most tests write a
 * settings file first, let a controller load it through initialize(), and then compare its
 * settings or the bytes it saves. They pin what remains when a value has the wrong type, is out of
 * range, null or absent. The last test changes the folders through the module's sync part and
 * reads the result back from the same controller.
 */
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include "core/data/folder_sync_part.h"
#include "modules/phone/varodozed_controller.h"
#include "modules/phone/varodozed_module.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "support/fakes.h"
#include "support/module_settings_fixture.h"
#include "support/range_setting_cases.h"
#include "support/run_sync.h"

using namespace vexo;
using Json = nlohmann::ordered_json;
using test::ModuleFolderSyncTest;
using test::ModuleSettingsTest;
using test::runSync;

namespace {

// The interval is the string "30", not a number. The two folders before it are kept, the interval
// stays at its default of 60, and the read marks after it are not loaded.
TEST_F(ModuleSettingsTest, VarodozedStopsAtWrongTypeAndKeepsEarlierValues) {
    write(
        "varodozed.settings.json",
        R"({"input_audio_directory":"/in","output_text_directory":"/out","refresh_interval_seconds":"30","read_transcripts":["a.json"]})");
    // Declared before the controller, so it is destroyed after it.
    test::FakeUrlLauncher urls;
    phone::VarodozedController ctrl(m_paths.paths(), std::make_shared<platform::FileWorker>(),
                                    std::make_shared<platform::SystemClock>(), logger("Varodozed"), urls);
    // Both arguments may be null here; loading the settings needs neither the patient database nor
    // the core settings.
    runSync(ctrl.initialize(nullptr, nullptr));
    EXPECT_TRUE(ctrl.isInitialized());
    EXPECT_EQ(ctrl.settings().inputAudioDirectory, "/in");
    EXPECT_EQ(ctrl.settings().outputTextDirectory, "/out");
    EXPECT_EQ(ctrl.settings().refreshIntervalSeconds, 60);
    EXPECT_TRUE(ctrl.settings().readTranscripts.isEmpty());
}

// An interval out of range costs neither the read marks after it nor anything else.
TEST_F(ModuleSettingsTest, VarodozedIntervalOutOfRangeIsTheNearestAllowedAndKeepsEveryOtherKey) {
    QDir().mkpath(m_paths.paths().appSupport);
    phone::VarodozedSettings practice;
    practice.inputAudioDirectory = "/praxis/in";
    practice.outputTextDirectory = "/praxis/out";
    practice.refreshIntervalSeconds = 30;
    practice.readTranscripts = {"a.json", "b.json"};
    // What should remain when the interval has the wrong type: the two folders that come before
    // it, and defaults for the interval and the read marks.
    phone::VarodozedSettings afterWrongType;
    afterWrongType.inputAudioDirectory = practice.inputAudioDirectory;
    afterWrongType.outputTextDirectory = practice.outputTextDirectory;
    // Both outcomes are checked through one helper: out of range moves only the interval to the
    // nearest limit, while a wrong type leaves afterWrongType.
    test::expectRangedKeyCostsNothingElse<phone::VarodozedSettings>(
        m_paths.paths(), practice, "refresh_interval_seconds",
        &phone::VarodozedSettings::refreshIntervalSeconds, core::kIntervalSeconds, afterWrongType,
        &phone::VarodozedSettings::toJson);
}

// A missing input folder and a null output folder both fall back to the default paths under the
// documents folder.
TEST_F(ModuleSettingsTest, VarodozedDefaultsAndSaveWritesAllKeysInOrder) {
    write("varodozed.settings.json",
          R"({"read_transcripts":["a.json","b.json"],"output_text_directory":null})");
    test::FakeUrlLauncher urls;
    phone::VarodozedController ctrl(m_paths.paths(), std::make_shared<platform::FileWorker>(),
                                    std::make_shared<platform::SystemClock>(), logger("Varodozed"), urls);
    runSync(ctrl.initialize(nullptr, nullptr));
    EXPECT_EQ(ctrl.settings().inputAudioDirectory, docs("Vexooffice/Varodozed/Input"));
    EXPECT_EQ(ctrl.settings().outputTextDirectory, docs("Vexooffice/Varodozed/Output"));
    phone::VarodozedSettings changed = ctrl.settings();
    changed.inputAudioDirectory = "/a";
    changed.outputTextDirectory = "/b";
    changed.refreshIntervalSeconds = 30;
    changed.readTranscripts.clear(); // the read marks stay the controller's
    runSync(ctrl.saveSettings(changed));
    // Comparing the exact text pins the key order, which differs from the order in the file loaded
    // above. The cleared list has no effect: a.json and b.json are still saved.
    EXPECT_EQ(
        read("varodozed.settings.json"),
        R"({"input_audio_directory":"/a","output_text_directory":"/b","refresh_interval_seconds":30,"read_transcripts":["a.json","b.json"]})");
}

TEST_F(ModuleSettingsTest, VarodozedSaveFailureReachesCaller) {
    test::FakeUrlLauncher urls;
    phone::VarodozedController ctrl(m_paths.paths(), std::make_shared<platform::FileWorker>(),
                                    std::make_shared<platform::SystemClock>(), logger("Varodozed"), urls);
    runSync(ctrl.initialize(nullptr, nullptr));
    // A folder now sits where the settings file belongs, so the write must fail. It is made after
    // initialize(), which keeps loading out of the failure.
    QDir().mkpath(m_paths.paths().appSupportFile("varodozed.settings.json"));
    EXPECT_THROW(runSync(ctrl.saveSettings(ctrl.settings())), platform::StorageError);
}

// An unusable folder value from the synced document must not erase a working local one.
TEST_F(ModuleFolderSyncTest, PhoneFoldersKeepTheCurrentOneWhereTheDocumentIsEmpty) {
    test::FakeUrlLauncher urls;
    phone::VarodozedController ctrl(m_paths.paths(), std::make_shared<platform::FileWorker>(),
                                    std::make_shared<platform::SystemClock>(), logger("Varodozed"), urls);
    runSync(ctrl.initialize(nullptr, nullptr));
    phone::VarodozedModule module(ctrl, urls);
    core::data::FolderSyncPart* part = module.folderSyncPart();
    ASSERT_TRUE(part);
    EXPECT_EQ(part->section(), "varodozed");
    // Kept for comparison, since the default path depends on the test's folders.
    const QString input = ctrl.settings().inputAudioDirectory;
    EXPECT_EQ(runSync(part->exportValues())["input"], input.toStdString());

    // An empty string and a number are both passed over, so nothing is applied and the answer is
    // false.
    EXPECT_FALSE(runSync(part->apply(Json{{"input", ""}, {"output", 7}})));
    // A document without "input" changes the output folder alone, and the answer is true.
    EXPECT_TRUE(runSync(part->apply(Json{{"output", "/praxis/Ausgabe"}})));
    EXPECT_EQ(ctrl.settings().inputAudioDirectory, input);
    EXPECT_EQ(ctrl.settings().outputTextDirectory, "/praxis/Ausgabe");
    EXPECT_EQ(ctrl.settings().refreshIntervalSeconds,
              phone::VarodozedSettings::kDefaultRefreshIntervalSeconds);
}

} // namespace
