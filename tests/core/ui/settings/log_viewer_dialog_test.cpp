/*
 * Opens the log viewer on a database seeded with known entries and checks what it shows, filters,
 * copies and deletes. SetUp writes and flushes the entries before a test body runs. openViewer
 * returns the dialog after waiting for its loaded signal, so the counts read next belong to a
 * finished load. The fake dialog service receives the copied text and lets the real confirmation
 * open where a test lists it.
 */
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>

#include "core/ui/settings/log_viewer_dialog.h"
#include "support/accessible_names.h"
#include "support/fits_screen.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::AppLogger;

namespace {

class LogViewerDialogTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_logDatabase->log("VexoMail", "Postfach abgerufen", "INFO");
        m_logDatabase->log("VexoMail", "Verbindung fehlgeschlagen", "ERROR");
        m_logDatabase->log("VexoMail", "Anhang gespeichert", "Dr. Weiß");
        m_logDatabase->log("VexoDocs", "Dokument verschoben", "INFO");
        // The flush is waited for, so a viewer opened afterwards finds the entries in the
        // database.
        test::runSync(m_logDatabase->flush());
    }
    std::unique_ptr<core::ui::settings::LogViewerDialog> openViewer(const QString& module,
                                                                    QWidget* parent = nullptr) {
        auto dlg = std::make_unique<core::ui::settings::LogViewerDialog>(
            m_logDatabase.get(), module, m_dialogs, parent, logger(core::kSystemModule));
        // Connected before show(). QSignalSpy::wait() reports only signals that arrive while it
        // runs, so the load has to end in the event loop and not inside show().
        QSignalSpy loaded(dlg.get(), &core::ui::settings::LogViewerDialog::loaded);
        dlg->show();
        // EXPECT and not ASSERT: an ASSERT returns without a value, which this function cannot do.
        EXPECT_TRUE(loaded.wait(3000));
        return dlg;
    }
    test::FakeDialogService m_dialogs;
};

TEST_F(LogViewerDialogTest, FitsTheReceptionScreenAndNamesItsControls) {
    // Declared before the dialog and so destroyed after it. The other way round, the parent window
    // would delete its child dialog and the unique_ptr would delete it again.
    test::ReceptionScreen reception;
    auto dlg = openViewer("VexoMail", &reception.window());
    test::expectFitsItsScreen(*dlg);
    test::expectEveryControlNamed(*dlg);
    for (const char* name : {"searchField", "refreshButton", "logTable"})
        EXPECT_FALSE(dlg->findChild<QWidget*>(name)->accessibleName().isEmpty()) << name;
    auto* table = dlg->findChild<QTableView*>("logTable");
    // Read from the model, which reports the module column even though the table hides it for a
    // single module.
    QStringList headers;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        headers << table->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Zeit", "Modul", "Benutzer", "Meldung"}));
}

TEST_F(LogViewerDialogTest, SearchFiltersInMemoryIgnoringCase) {
    auto dlg = openViewer("VexoMail");
    EXPECT_FALSE(dlg->isLoading());
    EXPECT_EQ(dlg->shownCount(), 3);
    auto* search = dlg->findChild<QLineEdit*>("searchField");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->placeholderText(), "Logs durchsuchen...");
    struct Case {
        QString text;
        // "err" matches only the "ERROR" passed as the third log argument, so the search covers
        // more than the message. "vexomail" matches the module of all three entries although that
        // column is hidden, and an empty text brings all three back.
        int shown;
    } cases[] = {{"POSTFACH", 1}, {"err", 1}, {"weiß", 1}, {"vexomail", 3}, {"nichts", 0}, {"", 3}};
    for (const Case& c : cases) {
        test::typeText(search, c.text);
        EXPECT_EQ(dlg->shownCount(), c.shown) << c.text.toStdString();
    }
    // The loop ended with an empty search, so the text without a match is typed again to reach the
    // empty page.
    test::typeText(search, "nichts");
    auto* stack = dlg->findChild<QStackedWidget*>();
    EXPECT_EQ(stack->currentWidget()->objectName(), "emptyLabel");
    EXPECT_EQ(static_cast<QLabel*>(stack->currentWidget())->text(), "Keine Logs gefunden.");
}

TEST_F(LogViewerDialogTest, RefreshKeepsTheSearchAndShowsNewEntries) {
    auto dlg = openViewer("VexoMail");
    test::typeText(dlg->findChild<QLineEdit*>("searchField"), "anhang");
    m_logDatabase->log("VexoMail", "Anhang 2 gespeichert");
    test::runSync(m_logDatabase->flush());
    QSignalSpy loaded(dlg.get(), &core::ui::settings::LogViewerDialog::loaded);
    dlg->findChild<QToolButton*>("refreshButton")->click();
    ASSERT_TRUE(loaded.wait(3000));
    // "anhang" matches one seeded entry and the new one. A stale list would give 1, and a lost
    // search would give 4.
    EXPECT_EQ(dlg->shownCount(), 2);
}

TEST_F(LogViewerDialogTest, AllShowsTheModuleColumn) {
    auto all = openViewer("Alle");
    // One more than the four entries SetUp writes, so an entry logged elsewhere counts here too.
    EXPECT_EQ(all->shownCount(), 5);
    EXPECT_FALSE(all->findChild<QTableView*>("logTable")->isColumnHidden(1));
    auto mail = openViewer("VexoMail");
    EXPECT_TRUE(mail->findChild<QTableView*>("logTable")->isColumnHidden(1));
}

TEST_F(LogViewerDialogTest, ClearingAsksAndDeletesOnlyThisModule) {
    // Lets the real confirmation open, so that its texts and buttons can be checked.
    m_dialogs.real << "confirmDialog";
    auto dlg = openViewer("VexoMail");
    ASSERT_TRUE(test::press(dlg.get(), "clearButton"));
    auto* ask = test::openDialog<QMessageBox>("confirmDialog");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->windowTitle(), "Logs leeren?");
    EXPECT_EQ(ask->text(), "Möchten Sie die Logs wirklich unwiderruflich löschen?");
    ASSERT_TRUE(test::press(ask, "Abbrechen"));
    ASSERT_TRUE(test::waitUntil([]() { return !test::openDialog("confirmDialog", 0); }));
    // Gives work queued by the cancelled question a chance to run, so that a wrong deletion would
    // show in the count below.
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg->shownCount(), 3);

    // Created after the cancelled round, so only a load that follows the confirmed clearing
    // satisfies the wait.
    QSignalSpy loaded(dlg.get(), &core::ui::settings::LogViewerDialog::loaded);
    ASSERT_TRUE(test::press(dlg.get(), "clearButton"));
    ASSERT_TRUE(test::press(test::openDialog("confirmDialog"), "Leeren"));
    ASSERT_TRUE(loaded.wait(3000));
    EXPECT_EQ(dlg->shownCount(), 0);
    // Asks the database itself, because an emptied table alone would not prove that the rows are
    // gone. The single VexoDocs entry must survive.
    EXPECT_TRUE(test::runSync(m_logDatabase->getLogs("VexoMail")).isEmpty());
    EXPECT_EQ(test::runSync(m_logDatabase->getLogs("VexoDocs")).size(), 1);
}

TEST_F(LogViewerDialogTest, CopyPutsTheSelectedMessagesOnTheClipboard) {
    auto dlg = openViewer("VexoMail");
    auto* table = dlg->findChild<QTableView*>("logTable");
    table->setFocus();
    table->selectAll();
    // The copied text is read from the fake dialog service, not from the system clipboard. It
    // holds the messages alone, one per line, without time, module or user.
    QTest::keySequence(table, QKeySequence::Copy);
    // Newest first, as shown.
    EXPECT_EQ(m_dialogs.clipboard, "Anhang gespeichert\nVerbindung fehlgeschlagen\nPostfach abgerufen");
}

} // namespace
