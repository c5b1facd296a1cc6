#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "core/app_context.h"
#include "core/database/patient_db_controller.h"
#include "modules/documents/docs_test_support.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_list_model.h"
#include "modules/documents/vexo_docs_screen.h"
#include "platform/file_worker.h"
#include "support/blocking_file_layer.h"
#include "support/fakes.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::documents {
namespace {

using test::runSync;

// Rows named by their letters, created on the day of their position in the text (the list's default
// order is newest first).
std::vector<DokuRow> rowsOf(const QString& names, const QString& descriptions = {}) {
    std::vector<DokuRow> rows;
    for (qsizetype i = 0; i < names.size(); ++i) {
        DokuRow row;
        row.file.fileName = names.mid(i, 1) + QStringLiteral(".pdf");
        row.file.date = QDateTime(QDate(2024, 1, 1).addDays(names[i].unicode()), QTime(8, 0));
        row.displayName = descriptions.isEmpty() ? row.file.fileName : descriptions;
        rows.push_back(row);
    }
    return rows;
}

QString shown(const DokuListModel& model) {
    QString names;
    for (const QString& name : model.listedNames())
        names += name.left(1);
    return names;
}

// A re-list changes the shown list by difference: what left is removed, what came is inserted, and
// the view's current row stays on its document. Only changes scattered over many places are shown
// anew in one reset.
TEST(DokuListUpdate, ChangesByDifference) {
    struct Case {
        QString before;
        QString after;
        int removedRuns;
        int insertedRuns;
        bool reset;
    };
    QString many;
    for (char16_t c = u'a'; c < u'a' + 26 * 6; c += 2)
        many += QChar(c);
    QString manyMore;
    for (char16_t c = u'a'; c < u'a' + 26 * 6; ++c)
        manyMore += QChar(c);
    const Case cases[] = {
        {"", "abc", 0, 1, false},     {"abc", "abc", 0, 0, false}, {"abc", "abcd", 0, 1, false},
        {"abcd", "abd", 1, 0, false}, {"abcd", "bd", 2, 0, false}, {"ace", "abcde", 0, 2, false},
        {"abc", "", 1, 0, false},     {"abc", "xyz", 1, 1, false}, {many, manyMore, 0, 0, true},
    };
    for (const Case& c : cases) {
        DokuListModel model;
        model.setRows(rowsOf(c.before));
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        const int keptRow = c.before.isEmpty() ? -1 : model.rowOf(c.before.left(1) + QStringLiteral(".pdf"));
        const QPersistentModelIndex current = keptRow >= 0 ? model.index(keptRow, 1) : QModelIndex();
        model.updateRows(rowsOf(c.after), {}, false);

        DokuListModel expected;
        expected.setRows(rowsOf(c.after));
        EXPECT_EQ(shown(model), shown(expected)) << c.before.toStdString() << " -> " << c.after.toStdString();
        EXPECT_EQ(reset.count(), c.reset ? 1 : 0) << c.after.toStdString();
        if (c.reset)
            continue;
        EXPECT_EQ(removed.count(), c.removedRuns)
            << c.before.toStdString() << " -> " << c.after.toStdString();
        EXPECT_EQ(inserted.count(), c.insertedRuns)
            << c.before.toStdString() << " -> " << c.after.toStdString();
        if (current.isValid() && c.after.contains(c.before.left(1))) {
            EXPECT_EQ(model.rowAt(current.row())->file.fileName, c.before.left(1) + QStringLiteral(".pdf"));
        }
    }
}

// A row whose values change is repainted with them; one whose sort value changes moves, and the
// view's index moves along.
TEST(DokuListUpdate, ChangedValuesAndMovedRows) {
    DokuListModel model;
    model.setRows(rowsOf("abc"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.updateRows(rowsOf("abc", QStringLiteral("neu")), {}, false);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(model.data(model.index(0, DokuListModel::FileName), Qt::DisplayRole).toString(), "neu");

    const QPersistentModelIndex a = model.index(model.rowOf("a.pdf"), 1);
    std::vector<DokuRow> moved = rowsOf("abc");
    moved[0].file.date = QDateTime(QDate(2030, 1, 1), QTime(8, 0)); // a is now the newest
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.updateRows(moved, {}, false);
    EXPECT_EQ(shown(model), "acb");
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(a.row(), 0);
}

// Rows made in another order than the list's are put in its order.
TEST(DokuListUpdate, RowsInAnotherOrderAreSorted) {
    DokuListModel model;
    model.updateRows(rowsOf("abc"), QStringLiteral("Dateiname"), true);
    EXPECT_EQ(shown(model), "cba");
}

class DocsRelistTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_layer = std::make_shared<test::BlockingFileLayer>();
        m_docs = test::docsController(m_paths.paths(), logger("VexoDocs"),
                                      std::make_shared<platform::FileWorker>(m_layer));
        runSync(m_docs->initialize());
        m_patients =
            std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        runSync(m_patients->init(QString()));
        m_context.patientDb = m_patients.get();
        m_context.dialogs = &m_dialogs;
    }
    void TearDown() override {
        m_layer->open();
        LoggedTest::TearDown();
    }
    void put(const QString& name, const QByteArray& content = "%PDF") {
        QFile file(QDir(m_docs->settings().arztFolder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    std::shared_ptr<test::BlockingFileLayer> m_layer;
    test::FakeDialogService m_dialogs;
    std::unique_ptr<VexoDocsController> m_docs;
    std::unique_ptr<core::PatientDbController> m_patients;
    core::AppContext m_context{logger(core::kSystemModule)};
};

// Re-lists asked for while one runs start none beside it: they share the next one, which sees what
// changed before they were asked for.
TEST_F(DocsRelistTest, RelistsAskedWhileOneRunsShareTheNext) {
    put("A.pdf");
    const int before = m_layer->passed("listFileVersions");
    m_layer->close();
    QCoro::Task<> first = m_docs->refreshFiles();
    ASSERT_TRUE(test::waitUntil([this]() { return m_layer->held() > 0; }));
    put("B.pdf");
    QCoro::Task<> second = m_docs->refreshFiles();
    QCoro::Task<> third = m_docs->refreshFiles();
    m_layer->open();
    runSync(std::move(second));
    runSync(std::move(third));
    runSync(std::move(first));
    EXPECT_EQ(m_layer->passed("listFileVersions") - before, 2);
    EXPECT_NE(m_docs->findFile("B.pdf"), nullptr);
    EXPECT_EQ(m_layer->uiThreadCalls(), 0);
}

// The screen's rows are made with the listing, off the UI thread, and shown by difference: the
// selection, the current row and the scroll position stay.
TEST_F(DocsRelistTest, ScreenKeepsSelectionCurrentRowAndScrollAcrossARelist) {
    for (int i = 0; i < 60; ++i)
        put(QStringLiteral("Dok%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
    VexoDocsScreen screen(m_context, *m_docs);
    screen.resize(600, 300);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    runSync(m_docs->refreshFiles());
    auto* table = screen.findChild<QTableView*>(QStringLiteral("documentTable"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(screen.model().rowCount(), 60);
    const QString name = screen.model().rowAt(40)->file.fileName;
    screen.model().select(name);
    table->setCurrentIndex(screen.model().index(40, DokuListModel::FileName));
    table->scrollTo(table->currentIndex(), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    const int scrolled = table->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    QSignalSpy reset(&screen.model(), &QAbstractItemModel::modelReset);

    runSync(m_docs->refreshFiles());
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(screen.model().rowAt(table->currentIndex().row())->file.fileName, name);
    EXPECT_EQ(table->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(screen.model().selection(), QStringList{name});
    EXPECT_EQ(m_layer->uiThreadCalls(), 0);
}

// The screen's first rows are made on the file worker, not in its constructor: they come once the
// worker made them, and the screen says it waits for them until then.
TEST_F(DocsRelistTest, FirstRowsComeFromTheWorker) {
    put(QStringLiteral("A.pdf"));
    put(QStringLiteral("B.pdf"));
    runSync(m_docs->refreshFiles());
    m_layer->close();
    QCoro::Task<> held = m_docs->refreshFiles();
    ASSERT_TRUE(test::waitUntil([this]() { return m_layer->held() > 0; }));
    VexoDocsScreen screen(m_context, *m_docs);
    EXPECT_TRUE(screen.rowsPending());
    EXPECT_EQ(screen.model().rowCount(), 0);
    m_layer->open();
    runSync(std::move(held));
    ASSERT_TRUE(test::waitUntil([&screen]() { return !screen.rowsPending(); }));
    EXPECT_EQ(screen.model().rowCount(), 2);
    EXPECT_EQ(m_layer->uiThreadCalls(), 0);
}

// A change of the patient table makes the rows anew on the file worker (the window goes on while it
// is busy) and shows them by difference: the ticked documents, the sort column and its direction stay,
// and a row whose patient came moves to its place in that order.
TEST_F(DocsRelistTest, RowsFollowAPatientChangeKeepingTicksAndOrder) {
    put(QStringLiteral("Adler_Bernd_Brief.pdf"));
    put(QStringLiteral("Befund.pdf"));
    put(QStringLiteral("Nagel_Carl_Zettel.pdf"));
    put(QStringLiteral("Befund.pdf.meta"), R"({"patientId":"4711"})");
    runSync(m_docs->refreshFiles());
    VexoDocsScreen screen(m_context, *m_docs);
    ASSERT_TRUE(test::waitUntil([&screen]() { return !screen.rowsPending(); }));
    DokuListModel& model = screen.model();
    model.tapHeader(DokuListModel::Patient);
    ASSERT_EQ(model.sortColumn(), "Patient");
    ASSERT_TRUE(model.sortAscending());
    const auto befund = [&model]() {
        return model.rowAt(model.rowOf(QStringLiteral("Befund.pdf")));
    };
    ASSERT_NE(befund(), nullptr);
    EXPECT_FALSE(befund()->local.has_value());
    EXPECT_EQ(model.rowOf(QStringLiteral("Befund.pdf")), 2) << "Adler, Nagel, then the unknown one";
    model.select(QStringLiteral("Befund.pdf"));
    model.select(QStringLiteral("Nagel_Carl_Zettel.pdf"));
    const QStringList ticked = model.selection();
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // The worker is busy with a listing on a share that does not answer: the new rows wait for it.
    m_layer->close();
    QCoro::Task<> held = m_docs->refreshFiles();
    ASSERT_TRUE(test::waitUntil([this]() { return m_layer->held() > 0; }));
    runSync(m_patients->savePatient({QStringLiteral("4711"),
                                     QStringLiteral("Anna"),
                                     QStringLiteral("Muster"),
                                     QStringLiteral("01.02.1980"),
                                     {},
                                     {}}));
    ASSERT_TRUE(test::waitUntil([&screen]() { return screen.rowsPending(); }));
    EXPECT_FALSE(befund()->local.has_value()) << "made on the worker, not here";

    m_layer->open();
    runSync(std::move(held));
    ASSERT_TRUE(test::waitUntil([&]() { return !screen.rowsPending() && befund()->local.has_value(); }));
    EXPECT_EQ(befund()->local->id, "4711");
    EXPECT_EQ(befund()->shownLastName, "Muster");
    EXPECT_TRUE(befund()->upToDate);
    EXPECT_EQ(model.rowOf(QStringLiteral("Befund.pdf")), 1) << "Adler, Muster, Nagel";
    EXPECT_EQ(model.sortColumn(), "Patient");
    EXPECT_TRUE(model.sortAscending());
    EXPECT_EQ(model.selection(), ticked);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(m_layer->uiThreadCalls(), 0);
}

// Rows made for a patient change while a listing runs are of the documents listed before: they are
// not shown over the listing's rows, and a change the listing's rows missed is made up for.
TEST_F(DocsRelistTest, RowsMadeBeforeAListingNeverReplaceItsRows) {
    put(QStringLiteral("Befund.pdf"));
    put(QStringLiteral("Befund.pdf.meta"), R"({"patientId":"4711"})");
    runSync(m_docs->refreshFiles());
    VexoDocsScreen screen(m_context, *m_docs);
    ASSERT_TRUE(test::waitUntil([&screen]() { return !screen.rowsPending(); }));

    // The listing started before the patient came lists a new document; its rows lack the patient.
    m_layer->close();
    QCoro::Task<> held = m_docs->refreshFiles();
    ASSERT_TRUE(test::waitUntil([this]() { return m_layer->held() > 0; }));
    put(QStringLiteral("Neu.pdf"));
    runSync(m_patients->savePatient({QStringLiteral("4711"),
                                     QStringLiteral("Anna"),
                                     QStringLiteral("Muster"),
                                     QStringLiteral("01.02.1980"),
                                     {},
                                     {}}));
    m_layer->open();
    runSync(std::move(held));
    ASSERT_TRUE(test::waitUntil([&]() {
        const DokuRow* row = screen.model().rowAt(screen.model().rowOf(QStringLiteral("Befund.pdf")));
        return !screen.rowsPending() && row && row->local;
    }));
    EXPECT_EQ(screen.model().rowCount(), 2);
    EXPECT_GE(screen.model().rowOf(QStringLiteral("Neu.pdf")), 0);
}

} // namespace
} // namespace vexo::documents
