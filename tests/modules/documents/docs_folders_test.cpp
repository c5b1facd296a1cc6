/*
 * Checks how initialize() creates the module's folders: away from the UI thread, and without
 * giving up when one of them fails. The blocking file layer works as a gate: close() holds file
 * calls, held() counts those waiting and open() lets them go on. The first test needs that order
 * to look at the state while creation is stuck.
 */
#include <QDir>
#include <QFile>

#include "modules/documents/docs_test_support.h"
#include "modules/documents/vexo_docs_controller.h"
#include "platform/file_worker.h"
#include "support/blocking_file_layer.h"
#include "support/mount_tables.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::documents {
namespace {

class DocsFoldersTest : public test::LoggedTest {
protected:
    // A failed ASSERT can leave the gate closed. It is opened before anything is torn down, so
    // that no file call stays held while the worker is destroyed.
    void TearDown() override {
        m_layer->open();
        LoggedTest::TearDown();
    }
    QString documents(const QString& rel) const { return QDir(m_paths.paths().documents).filePath(rel); }

    std::shared_ptr<test::BlockingFileLayer> m_layer = std::make_shared<test::BlockingFileLayer>();
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>(m_layer);
    test::FakeUrlLauncher m_urls;
    test::FakeProcessRunner m_processes;
};

TEST_F(DocsFoldersTest, FolderCreationHeldOnTheShareLeavesTheWindowRunning) {
    VexoDocsController docs(m_paths.paths(), m_files, std::make_shared<platform::SystemClock>(),
                            std::make_shared<test::NoMounts>(), logger("VexoDocs"), m_urls, m_processes);
    // Closed before initialize() starts, so its first file call is caught.
    m_layer->close();
    QCoro::Task<> starting = docs.initialize();
    // Without this wait the missing folder below would prove nothing, as the work might not have
    // begun.
    ASSERT_TRUE(test::waitUntil([this]() { return m_layer->held() == 1; }));
    test::expectUiLoopRuns();
    EXPECT_FALSE(QFileInfo::exists(documents("Vexooffice/VexoDocs/Arzt")));
    m_layer->open();
    // The task can finish only after open(); waiting for it earlier would hang.
    test::runSync(std::move(starting));
    for (const char* folder : {"Arzt", "Personal", "Dokumente_Export"})
        EXPECT_TRUE(QFileInfo(documents(QStringLiteral("Vexooffice/VexoDocs/") + folder)).isDir()) << folder;
    EXPECT_EQ(m_layer->uiThreadCalls(), 0);
}

TEST_F(DocsFoldersTest, AFolderThatCannotBeCreatedIsLoggedAndTheOthersAreTried) {
    // A file where the doctor's inbox should go.
    QDir().mkpath(documents("Vexooffice/VexoDocs"));
    // A plain file under the folder's name makes creating that folder fail.
    QFile blocker(documents("Vexooffice/VexoDocs/Arzt"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    VexoDocsController docs(m_paths.paths(), m_files, std::make_shared<platform::SystemClock>(),
                            std::make_shared<test::NoMounts>(), logger("VexoDocs"), m_urls, m_processes);
    test::runSync(docs.initialize());
    EXPECT_TRUE(QFileInfo(documents("Vexooffice/VexoDocs/Personal")).isDir());
    const QStringList lines = logLines(QStringLiteral("VexoDocs"));
    // Exactly one line: the folders that could be created are not mentioned.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("System|VexoDocs: Ordner ") +
                                         documents("Vexooffice/VexoDocs/Arzt") +
                                         QStringLiteral(" nicht erreichbar: ")))
        << lines.first().toStdString();
}

} // namespace
} // namespace vexo::documents
