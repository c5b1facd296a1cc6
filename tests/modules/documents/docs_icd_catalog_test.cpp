/*
 * Tests the catalog against real SQLite files in a temporary directory, then the search dialog on
 * top of it. A catalog gets an install path and, optionally, a database of the caller's own as
 * third argument; with that database given, nothing is installed at the path. Opening, searching
 * and closing go through runSync, and a search needs a successful open first. The dialog takes
 * ownership of its catalog and fills its list some time after ready() completes, so tests poll
 * resultLines() before they look at the widgets.
 */
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "modules/documents/icd_catalog.h"
#include "modules/documents/icd_search_dialog.h"
#include "platform/sqlite_worker.h"
#include "support/accessible_names.h"
#include "support/fits_screen.h"
#include "support/recording_file_layer.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::documents {
namespace {

using test::runSync;

// The dialog's lines go nowhere the tests read.
core::Logger catalogLog() {
    // The helper returns a pair; the logger in it is enough here.
    return test::recordingLogger(QStringLiteral("VexoDocs")).first;
}

// Builds a fixture database with the given statements.
void makeDb(const QString& file, const QStringList& statements) {
    // Qt keeps connections in a global registry by name, so a fresh UUID keeps fixtures from
    // replacing each other's connection.
    const QString name = QUuid::createUuid().toString();
    {
        // The inner scope destroys this handle before removeDatabase() runs; Qt warns about a
        // connection still in use when a handle outlives the removal.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // A failing ASSERT leaves this helper only, which is why it returns void; the calling test
        // carries on.
        ASSERT_TRUE(db.open());
        for (const QString& sql : statements)
            platform::execSql(db, sql);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The plain layer, for tests that neither record nor cut file steps.
std::shared_ptr<const platform::FileLayer> realFiles() {
    return std::make_shared<const platform::FileLayer>();
}

// The rows of a table, or none when the file holds no such table.
std::optional<int> rowCount(const QString& file, const QString& table) {
    const QString name = QUuid::createUuid().toString();
    std::optional<int> count;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // Read-only, because SQLite would otherwise create a missing file and the probe itself
        // would change what is being checked. A missing file fails to open and gives nullopt.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            // A missing table surfaces as SqlError and leaves the count unset, so nullopt stays
            // distinct from the 0 of an empty table.
            try {
                // An identifier cannot be bound as a parameter, so the name is concatenated;
                // callers pass literals.
                QSqlQuery query = platform::execSql(db, QStringLiteral("SELECT COUNT(*) FROM ") + table);
                if (query.next())
                    count = query.value(0).toInt();
            } catch (const platform::SqlError&) {
            }
            // The query ended with the try block, so no statement is active on the connection when
            // it closes.
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

// Turns the outcome of open() into a value to compare: the message of an AppError, or an empty
// string on success. Other exceptions pass through and fail the test.
QString openError(IcdCatalog& catalog) {
    try {
        runSync(catalog.open());
    } catch (const platform::AppError& e) {
        return e.message();
    }
    return {};
}

TEST(IcdCatalog, SchemaIsFoundByTheColumnNames) {
    QTemporaryDir dir;
    struct Case {
        QStringList statements;
        QString error;
        QString firstCode; // of an empty search
    };
    // The first table has a code column, but "titel" does not count as a text column, so opening
    // fails. In the second case android_metadata has similar column names and comes first, yet the
    // other table must win; its name holds quotes, which have to be doubled again in every
    // statement that uses it.
    const QList<Case> cases = {
        {{"CREATE TABLE katalog (code TEXT, titel TEXT)", "INSERT INTO katalog VALUES ('I10', 'Hypertonie')"},
         QString::fromUtf8(IcdCatalog::kNoTableText),
         {}},
        {{"CREATE TABLE android_metadata (locale_code TEXT, description TEXT)",
          "INSERT INTO android_metadata VALUES ('de_DE', 'x')",
          "CREATE TABLE \"ICD \"\"GM\"\"\" (icd TEXT, diagnose_text TEXT)",
          "INSERT INTO \"ICD \"\"GM\"\"\" VALUES ('J06.9', 'Infekt')"},
         {},
         "J06.9"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // One file per case, practice1.db and practice2.db, since the cases share the directory.
        const QString file = dir.filePath(QStringLiteral("practice%1.db").arg(++n));
        makeDb(file, c.statements);
        IcdCatalog catalog(realFiles(), dir.filePath(QStringLiteral("unused.db")), file);
        EXPECT_EQ(openError(catalog), c.error);
        if (c.error.isEmpty()) {
            const auto rows = runSync(catalog.search({}));
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows.front().code, c.firstCode);
        }
        runSync(catalog.close());
        // Holds for the failing case too: an unusable own database does not bring in the shipped
        // catalog as a substitute.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("unused.db"))));
    }
}

TEST(IcdCatalog, EmptyFileIsReplacedByTheShippedCatalog) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("icd_catalog.db"));
    // SQLite accepts a zero-byte file as a valid empty database, so neither its existence nor a
    // successful open shows that the catalog is missing.
    QFile empty(file);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    IcdCatalog catalog(realFiles(), file);
    EXPECT_EQ(openError(catalog), QString());
    const auto first = runSync(catalog.search({}));
    // An empty search lists everything up to the limit, and the shipped catalog holds more rows
    // than that.
    EXPECT_EQ(first.size(), IcdCatalog::kMaxRows);
    // The blanks around the term must not keep it from matching; a hit may carry I10 in its code
    // or in its text.
    const auto hypertension = runSync(catalog.search(QStringLiteral(" I10 ")));
    ASSERT_FALSE(hypertension.isEmpty());
    for (const auto& row : hypertension)
        EXPECT_TRUE(row.code.contains(QStringLiteral("I10")) || row.text.contains(QStringLiteral("I10")));
    runSync(catalog.close());
}

// The shipped catalog replaces an old file as a whole: the old one is never removed first, and when the
// replacement fails or the program ends in it, the old catalog is still there, whole.
TEST(IcdCatalog, InstallingReplacesTheOldCatalogAsAWholeOrNotAtAll) {
    using Cut = test::RecordingFileLayer::Cut;
    struct Case {
        const char* name;
        std::optional<Cut> cut; // of the replacement step
        bool replaced;
    };
    const QList<Case> cases = {{"no failure", std::nullopt, true},
                               {"replacement fails", Cut::Fail, false},
                               {"program ends in it", Cut::Kill, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("icd_catalog.db"));
        // The table "alt" with its single row marks the old catalog: whether it is still there
        // tells which file survived.
        makeDb(file, {"CREATE TABLE alt (code TEXT, text TEXT)", "INSERT INTO alt VALUES ('X1', 'Alt')"});
        test::RecordingFileLayer files;
        // Index 0 puts the cut at the first step, the writeAtomic expected at the front of the
        // recorded steps below.
        if (c.cut)
            files.cutAt(0, *c.cut);
        try {
            IcdCatalog::installBuiltIn(files, file);
            // Also catches a swallowed failure: a normal return in a case with a cut fails here.
            EXPECT_TRUE(c.replaced);
        } catch (const platform::StorageError& e) {
            EXPECT_FALSE(c.replaced);
            EXPECT_TRUE(e.message().contains(QStringLiteral("konnte nicht installiert werden")))
                << e.message().toStdString();
        } catch (const test::RecordingFileLayer::Killed&) {
            // Killed stands for the end of the program, so it must reach the test as itself and
            // not be turned into a StorageError.
            EXPECT_TRUE(c.cut == Cut::Kill);
        }
        QStringList steps = files.lines();
        // Sync steps are dropped so that the checks see just the steps that change files.
        steps.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("fsync ")); });
        ASSERT_FALSE(steps.isEmpty());
        EXPECT_EQ(steps.front(), QStringLiteral("writeAtomic ") + file);
        EXPECT_FALSE(steps.contains(QStringLiteral("remove ") + file))
            << steps.join(QLatin1Char('\n')).toStdString();
        if (c.replaced) {
            // nullopt means the old table is gone, so the new content was not merged into the old
            // database.
            EXPECT_EQ(rowCount(file, QStringLiteral("alt")), std::nullopt);
            // value_or(0) makes a missing table fail the comparison.
            EXPECT_GT(rowCount(file, QStringLiteral("icd_catalog")).value_or(0), IcdCatalog::kMaxRows);
        } else {
            EXPECT_EQ(rowCount(file, QStringLiteral("alt")), 1);
        }
        // A program that ends midway cannot clean up, so leftovers are allowed after Kill. In the
        // other cases no temporary file may remain, hidden ones included.
        if (c.cut != Cut::Kill) {
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"icd_catalog.db"});
        }
    }
}

// The search text is bound: quotes and wildcards are searched for, never read as SQL.
TEST(IcdCatalog, SearchTextWithQuotesAndPercentIsBound) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("own.db"));
    // The doubled quote is SQL's escape: the stored text is "Morbus O'Brien".
    makeDb(file,
           {"CREATE TABLE codes (code TEXT, text TEXT)", "INSERT INTO codes VALUES ('A1', 'Morbus O''Brien')",
            "INSERT INTO codes VALUES ('B2', '100% Befund')", "INSERT INTO codes VALUES ('C3', 'Anderes')"});
    IcdCatalog catalog(realFiles(), {}, file);
    ASSERT_EQ(openError(catalog), QString());
    // Pasted into the statement, "' OR '1'='1" would match every row; bound, it matches none. "0%
    // B" finds "100% Befund" alone, whether % is read literally or as a wildcard between "0" and "
    // B".
    const QList<QPair<QString, QStringList>> cases = {
        {"O'Brien", {"A1"}},
        {"' OR '1'='1", {}},
        {"%", {"A1", "B2", "C3"}}, // LIKE reads the wildcard, but the statement stays one search
        {"0% B", {"B2"}},
    };
    for (const auto& [text, codes] : cases) {
        QStringList found;
        for (const auto& row : runSync(catalog.search(text)))
            found << row.code;
        EXPECT_EQ(found, codes) << text.toStdString();
    }
    runSync(catalog.close());
}

// A long diagnosis text wraps within the dialog, its code beneath it: no sideways scrolling.
TEST(IcdSearchDialog, LongTextsWrapWithinTheDialog) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("long.db"));
    makeDb(file,
           {"CREATE TABLE codes (code TEXT, text TEXT)",
            "INSERT INTO codes VALUES ('M54.16', 'Radikulopathie: Lumbalbereich, mit Ausstrahlung in "
            "beide Beine und neurologischen Ausfällen, nicht näher bezeichnet, chronisch rezidivierend')"});
    IcdSearchDialog dialog(std::make_unique<IcdCatalog>(realFiles(), QString(), file), catalogLog());
    // Narrow enough that the text below cannot fit on one line; set before show() so that the
    // first layout already uses it.
    dialog.resize(420, 400);
    dialog.show();
    runSync(dialog.ready());
    ASSERT_TRUE(test::waitUntil([&]() { return dialog.resultLines().size() == 1; }));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("icdResults"));
    ASSERT_EQ(list->count(), 1);
    // Lets pending layout events run, as the item's rectangle is measured next.
    QCoreApplication::processEvents();
    const QRect shown = list->visualItemRect(list->item(0));
    EXPECT_LE(shown.width(), list->viewport()->width());
    // Unwrapped, the entry would need two lines, one for the text and one for the code; three line
    // heights therefore show at least one wrap.
    EXPECT_GE(shown.height(), 3 * list->fontMetrics().height()) << "the text is not wrapped";
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

TEST(IcdSearchDialog, ShowsTheErrorOfACatalogWithoutTable) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bad.db"));
    makeDb(file, {"CREATE TABLE katalog (code TEXT, titel TEXT)"});
    IcdSearchDialog dialog(std::make_unique<IcdCatalog>(realFiles(), QString(), file), catalogLog());
    // ready() completes even though opening fails; the dialog reports the error in its own text
    // instead of throwing.
    runSync(dialog.ready());
    EXPECT_EQ(dialog.errorText(), QString::fromUtf8(IcdCatalog::kNoTableText));
}

TEST(IcdSearchDialog, TypingSearchesAfterAPauseAndAClickPicksTheCode) {
    QTemporaryDir dir;
    IcdSearchDialog dialog(
        std::make_unique<IcdCatalog>(realFiles(), dir.filePath(QStringLiteral("icd_catalog.db"))),
        catalogLog());
    runSync(dialog.ready());
    // The unfiltered list must be in first; otherwise the later wait could not tell a finished
    // search from a list still loading.
    ASSERT_TRUE(test::waitUntil([&]() { return dialog.resultLines().size() == IcdCatalog::kMaxRows; }));
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("icdSearchField"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("J45.9"));
    // The full code matches a single entry, so one row means the search for the whole typed term
    // has run.
    ASSERT_TRUE(test::waitUntil([&]() { return dialog.resultLines().size() == 1; }));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("icdResults"));
    ASSERT_EQ(list->count(), 1);
    // Emitting the signal directly needs no visible row or mouse position.
    Q_EMIT list->itemClicked(list->item(0));
    EXPECT_EQ(dialog.chosenCode(), std::optional<QString>(QStringLiteral("J45.9")));
}

// By keyboard: the arrows walk the entries from the search field, Enter takes the highlighted one (the
// first when none is); it never closes the dialog without a code.
TEST(IcdSearchDialog, EnterPicksTheHighlightedEntry) {
    QTemporaryDir dir;
    // Both rounds share the directory, so the second opens the catalog that the first one
    // installed.
    for (const bool walk : {false, true}) {
        IcdSearchDialog dialog(
            std::make_unique<IcdCatalog>(realFiles(), dir.filePath(QStringLiteral("icd_catalog.db"))),
            catalogLog());
        dialog.show();
        runSync(dialog.ready());
        ASSERT_TRUE(test::waitUntil([&]() { return dialog.resultLines().size() == IcdCatalog::kMaxRows; }));
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("icdResults"));
        auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("icdSearchField"));
        test::expectEveryControlNamed(dialog);
        test::expectFitsItsScreen(dialog);
        field->setFocus();
        if (walk) {
            // The first Down highlights row 0 and the second row 1, hence item 1 in the
            // expectation below.
            QTest::keyClick(field, Qt::Key_Down);
            QTest::keyClick(field, Qt::Key_Down);
        }
        // Each item keeps its code under UserRole, apart from the displayed text; it is read
        // before Return closes the dialog.
        const QString expected = list->item(walk ? 1 : 0)->data(Qt::UserRole).toString();
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << walk;
        EXPECT_EQ(dialog.chosenCode(), std::optional<QString>(expected)) << walk;
    }
}

// On the reception screen at the largest text step the catalog fits with its full list: the list
// scrolls, "Abbrechen" stays in sight.
TEST(IcdSearchDialog, FitsTheReceptionScreen) {
    QTemporaryDir dir;
    // Declared before the dialog so that it is destroyed after it: a Qt parent deletes its
    // remaining children, and this child lives on the stack.
    test::ReceptionScreen reception;
    IcdSearchDialog dialog(
        std::make_unique<IcdCatalog>(realFiles(), dir.filePath(QStringLiteral("icd_catalog.db"))),
        catalogLog(), &reception.window());
    dialog.show();
    runSync(dialog.ready());
    // Measured with the full list, since an empty one would say nothing about the fit.
    ASSERT_TRUE(test::waitUntil([&]() { return dialog.resultLines().size() == IcdCatalog::kMaxRows; }));
    test::expectFitsItsScreen(dialog);
}

} // namespace
} // namespace vexo::documents
