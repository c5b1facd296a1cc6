// The organizer's re-lists read only what changed: a sidecar that stayed as it was is not read again,
// one that changed in size, time or identity is, and documents that come or go are seen.
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "modules/documents/docs_test_support.h"
#include "modules/documents/vexo_docs_controller.h"
#include "platform/file_worker.h"
#include "support/read_counting_file_layer.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::documents {
namespace {

using test::FileChange;
using test::runSync;

// An hour ago, in whole seconds: settled, and kept exactly by the file system.
const QDateTime kWritten = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);

// The controller does its file work through a FileWorker built on m_layer, so the tests can ask
// that layer how often a path was read. The counts run on from the start of a test: a number
// expected later includes the reads before it.
class DocsRereadsTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_docs = test::docsController(m_paths.paths(), logger("VexoDocs"),
                                      std::make_shared<platform::FileWorker>(m_layer));
        runSync(m_docs->initialize());
    }
    QString inbox(const QString& name) const { return QDir(m_docs->currentFolder()).filePath(name); }
    // The time passed is the same for each file, so two puts under one name do not differ by their
    // time. What tells them apart is size or identity.
    void put(const QString& name, const QByteArray& bytes) const {
        test::writeAt(inbox(name), bytes, kWritten);
    }
    // Gives null for a document that is not in the current list. The tests look a document up
    // again after a listing, since a changed listing may bring a new list.
    const DokuFile* find(const QString& name) const { return m_docs->findFile(name); }

    std::shared_ptr<test::ReadCountingFileLayer> m_layer = std::make_shared<test::ReadCountingFileLayer>();
    std::unique_ptr<VexoDocsController> m_docs;
};

struct MetaChange {
    const char* label;
    FileChange change;
    // The total since the start of the test: 2 is the first read plus the one after the change, 3
    // means one more read although nobody touched the file again.
    int readsAtTheListingAfter; // by the second listing after the change
};

class DocsMetaChangeTest : public DocsRereadsTest, public ::testing::WithParamInterface<MetaChange> {};

TEST_P(DocsMetaChangeTest, AChangedMetaIsReadAgainAndAnUnchangedOneIsNot) {
    put("Brief.pdf", "%PDF");
    put("Brief.pdf.meta", R"({"lastName":"Alt"})");
    put("Scan.pdf", "%PDF");
    put("Scan.pdf.meta", R"({"lastName":"Meyer"})");
    runSync(m_docs->refreshFiles());
    // The second listing is the point here: the count stays at 1 only if it took the sidecar's
    // values from the first.
    runSync(m_docs->refreshFiles());
    EXPECT_EQ(m_layer->reads(inbox("Brief.pdf.meta")), 1) << "an unchanged .meta is read once";
    EXPECT_EQ(m_layer->reads(inbox("Scan.pdf.meta")), 1);

    // "Neu" is as long as the "Alt" it replaces and "Neuer" is two bytes longer, so there is a
    // text for a change that keeps the size and one for a change that does not.
    test::changeFile(GetParam().change, inbox("Brief.pdf.meta"), kWritten, R"({"lastName":"Neu"})",
                     R"({"lastName":"Neuer"})");
    runSync(m_docs->refreshFiles());
    EXPECT_EQ(m_layer->reads(inbox("Brief.pdf.meta")), 2) << "read again at the next listing";
    ASSERT_TRUE(find("Brief.pdf"));
    // Holds for both "Neu" and "Neuer", whichever text the kind of change wrote.
    EXPECT_TRUE(find("Brief.pdf")->lastName.startsWith("Neu"));
    runSync(m_docs->refreshFiles());
    EXPECT_EQ(m_layer->reads(inbox("Brief.pdf.meta")), GetParam().readsAtTheListingAfter);
    EXPECT_EQ(m_layer->reads(inbox("Scan.pdf.meta")), 1) << "the other .meta stayed as it was";
    EXPECT_EQ(find("Scan.pdf")->lastName, "Meyer");
}

// Three kinds of change settle after one more read. A time in the future does not: the sidecar is
// read at the following listing too, which gives 3.
INSTANTIATE_TEST_SUITE_P(Changes, DocsMetaChangeTest,
                         ::testing::Values(MetaChange{"SameSizeNewTime", FileChange::SameSizeNewTime, 2},
                                           MetaChange{"SameTimeNewSize", FileChange::SameTimeNewSize, 2},
                                           MetaChange{"ReplacedBySameSizeAndTime", FileChange::Replaced, 2},
                                           MetaChange{"StampedInTheFuture", FileChange::StampedInFuture, 3}),
                         test::rowLabel);

TEST_F(DocsRereadsTest, DocumentsThatComeAndGoAreSeenAtTheNextListing) {
    put("Alt.pdf", "%PDF");
    put("Alt.pdf.meta", R"({"lastName":"Alt"})");
    put("Bleibt.pdf", "%PDF");
    runSync(m_docs->refreshFiles());
    ASSERT_TRUE(find("Alt.pdf"));

    ASSERT_TRUE(QFile::remove(inbox("Alt.pdf")));
    ASSERT_TRUE(QFile::remove(inbox("Alt.pdf.meta")));
    put("Neu.pdf", "%PDF");
    put("Neu.pdf.meta", R"({"lastName":"Neumann"})");
    runSync(m_docs->refreshFiles());
    EXPECT_FALSE(find("Alt.pdf"));
    ASSERT_TRUE(find("Neu.pdf"));
    EXPECT_EQ(find("Neu.pdf")->lastName, "Neumann");
    EXPECT_TRUE(find("Bleibt.pdf"));

    // Back under its old name with other content: a new file, read anew.
    put("Alt.pdf", "%PDF");
    // Written with the old time but longer ("Wieder" against "Alt"), and as a new file, because
    // the first one was removed.
    put("Alt.pdf.meta", R"({"lastName":"Wieder"})");
    runSync(m_docs->refreshFiles());
    ASSERT_TRUE(find("Alt.pdf"));
    EXPECT_EQ(find("Alt.pdf")->lastName, "Wieder");
    // One read for the first Alt.pdf.meta and one for its successor; the listing between them
    // found no such file.
    EXPECT_EQ(m_layer->reads(inbox("Alt.pdf.meta")), 2);
}

// A listing that finds the documents as they were tells nobody: no new list, no rows, no signal.
TEST_F(DocsRereadsTest, AListingThatFindsNothingNewChangesNothing) {
    put("Brief.pdf", "%PDF");
    put("Brief.pdf.meta", R"({"lastName":"Alt"})");
    runSync(m_docs->refreshFiles());
    const quint64 number = m_docs->listingNumber();
    const DokuFile* listed = find("Brief.pdf");
    // Set up after the first listing, whose own signal would otherwise be counted.
    QSignalSpy changed(m_docs.get(), &VexoDocsController::changed);
    runSync(m_docs->refreshFiles());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(m_docs->listingNumber(), number);
    // Compares the pointers, not the values: an equal but newly built list would fail here.
    EXPECT_EQ(find("Brief.pdf"), listed) << "the same list";

    test::changeFile(FileChange::SameSizeNewTime, inbox("Brief.pdf.meta"), kWritten, R"({"lastName":"Neu"})",
                     {});
    runSync(m_docs->refreshFiles());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_docs->listingNumber(), number + 1);
}

// The other inbox holds documents of its own names: switching lists them, and back again.
TEST_F(DocsRereadsTest, SwitchingTheInboxListsTheOtherFolder) {
    put("A.pdf", "%PDF");
    put("A.pdf.meta", R"({"lastName":"Arzt"})");
    runSync(m_docs->refreshFiles());
    QSignalSpy changed(m_docs.get(), &VexoDocsController::changed);
    // setMode gives nothing to wait on, so the test waits for the changed signal instead.
    m_docs->setMode("personal");
    ASSERT_TRUE(test::waitUntil([&]() { return changed.count() > 0; }));
    EXPECT_EQ(m_docs->files().size(), 0u);
    // The wait below needs a signal beyond those already counted, or it would end at once on the
    // one from the first switch.
    const int before = int(changed.count());
    m_docs->setMode("arzt");
    ASSERT_TRUE(test::waitUntil([&]() { return changed.count() > before; }));
    ASSERT_TRUE(find("A.pdf"));
    EXPECT_EQ(find("A.pdf")->lastName, "Arzt");
}

} // namespace
} // namespace vexo::documents
