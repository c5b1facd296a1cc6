/*
 * Shows that slow file access never stalls the window. A file layer with a gate holds the worker's
 * calls while it is closed; each test closes the gate, starts an operation, waits until one call
 * is held and checks that the event loop still runs. Then it opens the gate, lets the operation
 * finish and checks its result. The layer also counts calls made on the UI thread, and that count
 * must stay 0. Test files are written directly to disk, past the gate.
 */
#include <QDir>
#include <QFile>
#include <QTimer>

#include "modules/forms/forms_catalog.h"
#include "modules/forms/forms_config_store.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/gdt_transfer_adapter.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "support/blocking_file_layer.h"
#include "support/fixed_clock.h"
#include "support/mount_tables.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::forms {
namespace {

using namespace std::chrono_literals;
using test_files::writeFile;

// The configuration, template and GDT folders sit behind a file layer that holds every call while
// its gate is closed, as a share that stopped answering does.
class FileWorkOffUiThreadTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings.vexoformsConfigPath = under("share");
        m_settings.gdtImportDir = under("gdt/import");
        m_settings.gdtExportDir = under("gdt/export");
    }
    // The gate is opened first, because a test that stopped at a failed assertion may leave it
    // closed with the worker stuck in a held call.
    void TearDown() override {
        m_layer->open();
        LoggedTest::TearDown();
    }
    QString under(const QString& rel) const { return m_paths.root() + QLatin1Char('/') + rel; }
    // The controller is initialized while the gate is open, so tests close it only afterwards. The
    // long default interval keeps the watch out of tests that are not about it.
    std::unique_ptr<VexoformsController> controller(std::chrono::milliseconds watchInterval = 5000ms) {
        auto made = std::make_unique<VexoformsController>(
            m_paths.paths(), [this]() { return m_settings; }, m_files,
            std::make_shared<platform::SystemClock>(), logger("Vexoforms"), watchInterval);
        test::runSync(made->initialize());
        return made;
    }

    FormsCoreSettings m_settings;
    // Must stand before m_files, since members are initialized in the order of declaration and the
    // worker is built on this layer.
    std::shared_ptr<test::BlockingFileLayer> m_layer = std::make_shared<test::BlockingFileLayer>();
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>(m_layer);
};

TEST_F(FileWorkOffUiThreadTest, HeldReloadsLeaveTheWindowRunningAndDoNotPileUp) {
    writeFile(under("share/pdf_templates/A.pdf"), "%PDF-");
    auto forms = controller();
    // Initializing has already listed files, so the calls are counted from here.
    const int rounds = m_layer->passed("listFiles");

    m_layer->close();
    // A QCoro task starts running when it is called, not when it is awaited, so the reload is
    // under way from this line on.
    QCoro::Task<> first = forms->catalog().reloadConfigAndTemplates();
    ASSERT_TRUE(test::waitUntil([this]() { return m_layer->held() == 1; }));
    // Two more callers while the first reload hangs: they share one reload after it.
    QCoro::Task<> second = forms->catalog().reloadConfigAndTemplates();
    QCoro::Task<> third = forms->catalog().reloadConfigAndTemplates();
    test::expectUiLoopRuns();
    EXPECT_EQ(m_layer->held(), 1);
    // Added after the second and third reloads were requested. The shared reload has not looked at
    // the folder yet, so it has to find B as well.
    writeFile(under("share/pdf_templates/B.pdf"), "%PDF-");

    m_layer->open();
    test::runSync(std::move(first));
    test::runSync(std::move(second));
    test::runSync(std::move(third));
    // One listing for the held reload and one shared by the two waiting callers; without the
    // sharing there would be three.
    EXPECT_EQ(m_layer->passed("listFiles") - rounds, 2);
    EXPECT_EQ(forms->catalog().templates().keys(), (QStringList{"A", "B"}));
    EXPECT_EQ(m_layer->uiThreadCalls(), 0);
}

TEST_F(FileWorkOffUiThreadTest, HeldWatchLookLeavesTheWindowRunningAndDoesNotPileUp) {
    writeFile(under("share/config.json"), "{}");
    // Lies outside the configured template folder, so it can appear in the catalog only once the
    // changed config has been read.
    writeFile(under("second/Neu.pdf"), "%PDF-");
    auto forms = controller(10ms);
    auto* watch = forms->findChild<QTimer*>();
    ASSERT_NE(watch, nullptr);

    m_layer->close();
    // No reload is requested here: the held call comes from the watch timer, set to 10 ms.
    ASSERT_TRUE(test::waitUntil([this]() { return m_layer->held() == 1; }));
    int ticks = 0;
    QObject::connect(watch, &QTimer::timeout, [&ticks]() { ++ticks; });
    // The watch goes on ticking while its look hangs, and starts no second look.
    ASSERT_TRUE(test::waitUntil([&ticks]() { return ticks >= 5; }));
    // After five more ticks there is still a single held call, where a look per tick would have
    // queued up.
    EXPECT_EQ(m_layer->held(), 1);
    test::expectUiLoopRuns();

    writeFile(under("share/config.json"), "{\"pdf_templates_dir\": \"" + under("second").toUtf8() + "\"}");
    QFile config(under("share/config.json"));
    ASSERT_TRUE(config.open(QIODevice::ReadWrite));
    // Moves the modification time clearly ahead, so the change is noticeable even if the file
    // system stores times coarsely and both writes fall close together.
    ASSERT_TRUE(
        config.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    m_layer->open();
    EXPECT_TRUE(test::waitUntil([&forms]() { return forms->catalog().templates().contains("Neu"); }));
    EXPECT_EQ(m_layer->uiThreadCalls(), 0);
}

TEST_F(FileWorkOffUiThreadTest, HeldGdtPollAndWriteLeaveTheWindowRunning) {
    const QString pdf = under("archiv/Anamnese.pdf");
    // A tiny file that runs from the PDF header to the end marker, so the readiness check can
    // succeed once the gate opens.
    writeFile(pdf, "%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
    const QString import = m_settings.gdtImportDir;
    GdtTransferAdapter adapter(import, m_files,
                               std::make_shared<test::FixedClock>(QDateTime(QDate(2025, 3, 7), QTime(14, 5))),
                               std::make_shared<test::NoMounts>(), 60s, logger("Vexoforms"));

    m_layer->close();
    QCoro::Task<bool> polling = adapter.waitForFileReadyAndUnlocked(pdf);
    ASSERT_TRUE(test::waitUntil([this]() { return m_layer->held() == 1; }));
    test::expectUiLoopRuns();
    m_layer->open();
    EXPECT_TRUE(test::runSync(std::move(polling)));

    m_layer->close();
    QCoro::Task<> writing = adapter.writeCancellation(GdtPatientSession({{"3000", "7"}}));
    ASSERT_TRUE(test::waitUntil([this]() { return m_layer->held() == 1; }));
    test::expectUiLoopRuns();
    // The held call comes before anything has been changed on disk: not even the import folder
    // exists yet.
    EXPECT_FALSE(QFileInfo::exists(import));
    m_layer->open();
    test::runSync(std::move(writing));
    // One cancellation leaves exactly one file, and the single createNew call shows that it was
    // made as a new file without a second attempt.
    EXPECT_EQ(QDir(import).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(m_layer->passed("createNew"), 1);
    EXPECT_EQ(m_layer->uiThreadCalls(), 0);
}

TEST_F(FileWorkOffUiThreadTest, HeldConfigWriteLeavesTheWindowRunningAndReplacesTheFileWhole) {
    writeFile(under("share/config.json"), "{\"a\": 1}");
    auto forms = controller();
    FormsConfigStore& store = forms->catalog().configStore();

    m_layer->close();
    // The callback changes the parsed configuration in place and returns true to have it written.
    // The result holds the written configuration, which is why it is checked for a value first.
    QCoro::Task<std::optional<nlohmann::ordered_json>> updating =
        store.update([](nlohmann::ordered_json& config) {
            config["b"] = 2;
            return true;
        });
    // The update's first file access is held here, so the new key cannot have reached the disk
    // yet.
    ASSERT_TRUE(test::waitUntil([this]() { return m_layer->held() == 1; }));
    test::expectUiLoopRuns();
    m_layer->open();
    const std::optional<nlohmann::ordered_json> written = test::runSync(std::move(updating));
    ASSERT_TRUE(written);
    EXPECT_EQ(m_layer->passed("writeAtomic"), 1);
    QFile config(under("share/config.json"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    // The key that was there before is kept, and the ordered JSON type leaves "a" ahead of the
    // added "b". The comparison is on bytes, so it also fixes the indent of four spaces and the
    // missing newline at the end.
    EXPECT_EQ(config.readAll(), "{\n    \"a\": 1,\n    \"b\": 2\n}");
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(under("share")).entryList(QDir::Files), QStringList{"config.json"});
    EXPECT_EQ(m_layer->uiThreadCalls(), 0);
}

} // namespace
} // namespace vexo::forms
