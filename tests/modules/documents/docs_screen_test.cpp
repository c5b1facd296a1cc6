/*
 * Drives the document organizer's screen and its dialogs as a user would, against real files in a
 * test folder. Plain tests check sorting and the building of file names without a window. The
 * others share a fixture: a test puts files into the inbox, lets the controller list them, builds
 * the screen on that controller and reads the labels, buttons, table and message bar. The order
 * matters, because a file on disk reaches the screen through a listing. Requests to the dialog
 * service end in a fake, which lets through as real dialogs those that a test names.
 */
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/fhir/fhir_session.h"
#include "core/ui/documents/document_table_view.h"
#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/shell/message_bar.h"
#include "core/ui/shell/row_actions_delegate.h"
#include "fakes/memory_fhir_settings.h"
#include "modules/documents/docs_test_support.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_dialogs.h"
#include "modules/documents/vexo_docs_folder_listing.h"
#include "modules/documents/vexo_docs_list_model.h"
#include "modules/documents/vexo_docs_screen.h"
#include "platform/file_worker.h"
#include "support/accessible_names.h"
#include "support/ci_skip.h"
#include "support/fits_screen.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/small_disk.h"
#include "support/table_headings.h"
#include "support/test_helpers.h"
#include "support/test_services.h"
#include "support/text_step.h"

namespace vexo::documents {
namespace {

using test::runSync;

// The id defaults to "-", the value that the sort test expects to be compared like other text.
DokuRow row(const QString& name, const QString& dob, const QString& patientId = QStringLiteral("-")) {
    DokuRow r;
    r.file.fileName = name;
    r.file.dob = dob;
    r.file.patientId = patientId;
    r.displayName = name;
    return r;
}

// Birth dates sort as text, day first; the patient id "-" takes part as it is.
TEST(DokuListModel, SortKeysAreCompared) {
    struct Case {
        QString key;
        bool ascending;
        QStringList expected;
    };
    // By text "02.05.1990" comes before "05.01.1940" and "10.01.1950", hence a, b, c; by calendar
    // b would be first. The ids compare as text too: "-" before "12" before "9", hence c, b, a,
    // although 12 is the larger number.
    const QList<Case> cases = {
        {"Geb.Datum", true, {"a.pdf", "b.pdf", "c.pdf"}},
        {"Geb.Datum", false, {"c.pdf", "b.pdf", "a.pdf"}},
        {"Pat-ID", true, {"c.pdf", "b.pdf", "a.pdf"}},
        {"Dateiname", true, {"a.pdf", "b.pdf", "c.pdf"}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, since sortRows changes the vector in place and a case must not
        // start from the order the last one left. The starting order c, a, b matches none of the
        // expected ones.
        std::vector<DokuRow> rows = {row("c.pdf", "10.01.1950", "-"), row("a.pdf", "02.05.1990", "9"),
                                     row("b.pdf", "05.01.1940", "12")};
        DokuListModel::sortRows(rows, c.key, c.ascending);
        QStringList names;
        for (const DokuRow& r : rows)
            names << r.file.fileName;
        EXPECT_EQ(names, c.expected) << c.key.toStdString();
    }
}

TEST(DokuDialogs, RenamePreviewNames) {
    // The parts are joined by underscores, and an empty part leaves no underscore behind. Inside a
    // part a space becomes a hyphen while commas and slashes are dropped: "Befund 01/2024" gives
    // "Befund-012024". A title that already ends in .pdf, in upper or lower case, gets no second
    // ending, and with nothing filled in the name is "Dokument.pdf".
    const QList<QPair<QStringList, QString>> cases = {
        {{"", "", "", ""}, "Dokument.pdf"},
        {{"Mustermann", "Max Otto", "01.02.1980", "Befund, Labor"},
         "Mustermann_Max-Otto_01.02.1980_Befund-Labor.pdf"},
        {{"", "", "", "Befund.pdf"}, "Befund.pdf"},
        {{"", "", "", "Scan.PDF"}, "Scan.PDF"},
        {{"x/../..", "", "", "y"}, "x...._y.pdf"},
        {{"", "", "", "Befund 01/2024"}, "Befund-012024.pdf"},
    };
    for (const auto& [f, expected] : cases)
        EXPECT_EQ(DokuRenameDialog::previewName(f[0], f[1], f[2], f[3]), expected) << expected.toStdString();
}

TEST(DokuDialogs, AwkwardTitlesGiveNamesTheListShows) {
    // Leading dots go, and a title with nothing left falls back to "Dokument". An ending that was
    // typed keeps its case, as " .PDF " shows. "pdf" without a dot is a title, not an ending, so
    // it becomes "pdf.pdf". A dot at the end stays, which gives "Befund..pdf".
    const QList<QPair<QString, QString>> cases = {
        {".pdf", "Dokument.pdf"},     {"..pdf", "Dokument.pdf"}, {" .PDF ", "Dokument.PDF"},
        {"...", "Dokument.pdf"},      {".Befund", "Befund.pdf"}, {".Befund.pdf", "Befund.pdf"},
        {"/.pdf", "Dokument.pdf"},    {"pdf", "pdf.pdf"},        {".", "Dokument.pdf"},
        {"\x01.pdf", "Dokument.pdf"}, {"a/.pdf", "a.pdf"},       {"Befund.", "Befund..pdf"},
    };
    for (const auto& [title, expected] : cases) {
        const QString name = DokuRenameDialog::previewName("", "", "", title);
        EXPECT_EQ(name, expected) << title.toStdString();
        // Ties the dialog to the folder listing: a document renamed to a name the listing hides
        // would vanish from the screen although its file still exists.
        EXPECT_TRUE(DokuFolderListing::shows(name)) << name.toStdString();
    }
    // The other side of the rule: names that begin with a dot, sidecars, other endings and names
    // without an ending stay out of the list.
    for (const char* hidden : {".pdf", "pdf", ".x.pdf", "Brief.pdf.meta", "Brief.json", "Brief"})
        EXPECT_FALSE(DokuFolderListing::shows(QString::fromUtf8(hidden))) << hidden;
}

TEST(DokuDialogs, SettingsPreviewAndInterval) {
    EXPECT_EQ(DokuSettingsDialog::previewName(true, true, true, true),
              "Mustermann_Max_01.01.1980_Befund.pdf");
    EXPECT_EQ(DokuSettingsDialog::previewName(false, false, false, false), "Dokument.pdf");
    // Text that is no number falls back to 2 seconds.
    EXPECT_EQ(DokuSettingsDialog::parseInterval(QStringLiteral("abc")), 2);
    EXPECT_EQ(DokuSettingsDialog::parseInterval(QStringLiteral("15")), 15);
    // Spaces around the number are ignored, and a number too large for an int becomes the largest
    // int, not the fallback of 2. The settings dialog's range check can therefore still refuse it.
    EXPECT_EQ(DokuSettingsDialog::parseInterval(QStringLiteral(" 99999999999 ")), 2147483647);
}

// Holds the two controllers and the context that a screen is built from. The controllers work on
// the test's own paths; secrets and dialogs are replaced by test doubles.
class DocsScreenTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // The settings are loaded, and the organizer initialized, before a test builds its screen,
        // so that the screen starts from finished controllers.
        m_settings = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets,
                                                                    std::make_shared<platform::FileWorker>(),
                                                                    logger(core::kSystemModule));
        runSync(m_settings->load());
        m_docs = test::docsController(m_paths.paths(), logger("VexoDocs"));
        runSync(m_docs->initialize());
        // The context takes plain pointers here; the fixture stays the owner of what they point
        // to.
        m_context.coreSettings = m_settings.get();
        m_context.dialogs = &m_dialogs;
        m_context.logDatabase = m_logDatabase.get();
    }
    // Writes into the inbox that the settings name at that moment, so after a test saved another
    // folder the file lands there. The screen does not learn of it until the next listing.
    void put(const QString& name) {
        QFile file(QDir(m_docs->settings().arztFolder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF");
    }
    // The screen, once it shows its first rows (made on the file worker).
    std::unique_ptr<VexoDocsScreen> screen() {
        auto made = std::make_unique<VexoDocsScreen>(m_context, *m_docs);
        // A function that returns a value cannot use ASSERT_TRUE, so a timeout is recorded as a
        // failure and the screen is handed back even so.
        EXPECT_TRUE(test::waitUntil([&made]() { return !made->rowsPending(); }));
        return made;
    }
    // Finds a widget by type and object name. A missing one is recorded with its name and null is
    // returned, because ASSERT_NE cannot be used in a function that returns a value.
    template <typename T> T* child(QWidget& w, const char* name) {
        T* found = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    test::MemorySecretStore m_secrets;
    test::FakeDialogService m_dialogs;
    std::unique_ptr<core::CoreSettingsController> m_settings;
    std::unique_ptr<VexoDocsController> m_docs;
    // Declared last and so destroyed first: its pointers to the controllers and the dialog service
    // do not outlive what they point to.
    core::AppContext m_context{logger(core::kSystemModule)};
};

// No file is put and no listing asked for: what shows is the state that initialize() left. These
// buttons act on ticked documents, so with none ticked they are off.
TEST_F(DocsScreenTest, EmptyInboxShowsNoRowsAndDisablesTheBar) {
    auto s = screen();
    EXPECT_EQ(child<QLabel>(*s, "folderLine")->text(), "Aktueller Ordner (0 Dateien)");
    EXPECT_EQ(child<QLabel>(*s, "modeLine")->text(), "Ansicht: Arzt");
    for (const char* name :
         {"moveButton", "pvsButton", "fhirButton", "gdtButton", "renameButton", "deleteButton"})
        EXPECT_FALSE(child<QPushButton>(*s, name)->isEnabled()) << name;
}

// The selection is kept by name across a re-listing; a trigger on a vanished document says so.
TEST_F(DocsScreenTest, SelectionSurvivesRefreshAndVanishedSelectionIsCleaned) {
    put(QStringLiteral("Brief.pdf"));
    put(QStringLiteral("Befund.pdf"));
    runSync(m_docs->refreshFiles());
    auto s = screen();
    s->model().select(QStringLiteral("Brief.pdf"));
    // Lists again while a document is ticked; the files are unchanged, so the tick has to be there
    // afterwards.
    runSync(m_docs->refreshFiles());
    EXPECT_EQ(s->model().selection(), QStringList{QStringLiteral("Brief.pdf")});
    // Renaming takes exactly one document: the button is on with one ticked and off as soon as the
    // second joins it.
    EXPECT_TRUE(child<QPushButton>(*s, "renameButton")->isEnabled());
    s->model().select(QStringLiteral("Befund.pdf"));
    EXPECT_FALSE(child<QPushButton>(*s, "renameButton")->isEnabled());

    // Puts a name into the selection that is not in the list, as if the file had gone after it was
    // ticked. The trigger drops it, finds nothing left to move and asks for a selection.
    s->model().setSelection({QStringLiteral("Weg.pdf")});
    s->triggerMove();
    EXPECT_TRUE(s->model().selection().isEmpty());
    EXPECT_EQ(s->findChild<QLabel*>(QStringLiteral("docsMessages"))->text(),
              "Verschieben: Bitte wählen Sie zuerst mindestens eine Datei aus.");
}

TEST_F(DocsScreenTest, SortHeaderFlipsAndSwitches) {
    auto s = screen();
    // The starting order is by creation date, newest first.
    EXPECT_EQ(s->model().sortColumn(), "Erstellt am");
    EXPECT_FALSE(s->model().sortAscending());
    // A tap on the column that is already sorted turns its direction round. A tap on another
    // column sorts by that one, ascending.
    s->model().tapHeader(DokuListModel::Created);
    EXPECT_TRUE(s->model().sortAscending());
    s->model().tapHeader(DokuListModel::Patient);
    EXPECT_EQ(s->model().sortColumn(), "Patient");
    EXPECT_TRUE(s->model().sortAscending());
}

// Every heading reads whole, also the sorted one with its arrow and at the largest text step.
TEST_F(DocsScreenTest, HeadingsReadWhole) {
    for (const int step : {0, core::CoreSettingsController::kMaxFontSizeStep}) {
        SCOPED_TRACE(step);
        // Comes before the screen, so the screen is built at this text size; being declared first,
        // it also outlives the screen in each round.
        const test::TextStep text(step);
        auto s = screen();
        s->resize(1024, 600);
        s->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s.get()));
        auto* table = child<core::ui::documents::DocumentTableView>(*s, "documentTable");
        test::expectHeadingsWhole(*table->horizontalHeader());
        // Makes another column the sorted one, so that its heading now has to fit together with
        // the arrow.
        s->model().tapHeader(DokuListModel::Dob);
        test::expectHeadingsWhole(*table->horizontalHeader());
    }
}

// With FHIR off the button is hidden, but the shortcut's trigger still starts the hand-over.
TEST_F(DocsScreenTest, FhirButtonHiddenWhileTheShortcutStillRuns) {
    // Saved before the screen is built, so the button is hidden from the start and not by a later
    // change.
    runSync(m_settings->update([](core::CoreSettings& v) { v.fhir_enabled = false; }));
    put(QStringLiteral("Muster_Anna_Befund.pdf"));
    runSync(m_docs->refreshFiles());
    auto s = screen();
    s->show();
    EXPECT_FALSE(child<QPushButton>(*s, "fhirButton")->isVisible());
    // The fake dialog service opens a real dialog for the names in this list, and the test needs
    // the real one to read its title and notice.
    m_dialogs.real << QStringLiteral("patientResolveDialog");
    s->actionContext().showBusy = nullptr;
    test::MemoryFhirSettings fhirSettings; // no server: every search fails and counts as no hit
    test::MemoryPreferences preferences;
    const test::TestServices services;
    // The session gets settings without a server, so the search fails without a network being
    // needed.
    fhir::FhirSession session(fhirSettings, preferences, QStringLiteral("key"), services.files,
                              services.clock, {}, logger(vexo::core::kFhirModule));
    s->actionContext().fhir = &session;
    s->model().select(QStringLiteral("Muster_Anna_Befund.pdf"));
    // Calls what the shortcut calls, since a hidden button cannot be clicked.
    s->triggerFhirExport();
    QDialog* resolve = test::openDialog(QStringLiteral("patientResolveDialog"));
    ASSERT_TRUE(resolve);
    // Unreachable, not "no such patient": the title says so and the reason shows in red from the start.
    EXPECT_EQ(resolve->windowTitle(), "Praxissystem nicht erreichbar: Bitte anpassen");
    auto* notice = resolve->findChild<QLabel*>(QStringLiteral("resolveNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().startsWith("Fehler bei der Suche in T2med: ")) << notice->text().toStdString();
    // There has to be a reason after the fixed beginning. Its wording is left open, as it depends
    // on how the search failed.
    EXPECT_GT(notice->text().size(), QStringLiteral("Fehler bei der Suche in T2med: ").size());
    EXPECT_EQ(notice->property("role").toString(), "error");
    EXPECT_TRUE(test::press(resolve, QStringLiteral("resolveCancelButton")));
    // The log shows that a search was really tried, and that the name parts of
    // "Muster_Anna_Befund.pdf" were read as last name and first name.
    EXPECT_TRUE(
        logLines(QStringLiteral("VexoDocs")).join('\n').contains("Suche in T2med nach: Muster, Anna"));
}

// The organizer has no log panel: a failed hand-over's message leads into the module's log, by keyboard too.
TEST_F(DocsScreenTest, FailedFhirExportMessageOpensTheModuleLog) {
    auto s = screen();
    s->show();
    // The outcome is reported directly, with false for a failure, so no export has to run. The
    // angle brackets in the name check that it is not taken for markup.
    s->actionContext().tellFhirOutcome(QStringLiteral("<Befund>.pdf"), false);
    auto* bar = s->findChild<core::ui::shell::MessageBar*>();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->kind(), core::ui::shell::MessageBar::Kind::Error);
    // A screen reader gets the plain name with its brackets, followed by the label of the action.
    // The visible text is rich text, so there the same brackets must be escaped, as checked below.
    EXPECT_EQ(bar->accessibleName(),
              "Fehler beim FHIR-Export von '<Befund>.pdf'. Bitte Log prüfen. Protokoll öffnen");
    EXPECT_TRUE(bar->text().contains("&lt;Befund&gt;.pdf")) << bar->text().toStdString();

    bar->setFocus();
    // Tab goes from the bar to the link inside its text, and Return then follows that link.
    QTest::keyClick(bar, Qt::Key_Tab);
    QTest::keyClick(bar, Qt::Key_Return);
    core::ui::settings::LogViewerDialog* viewer = nullptr;
    // The viewer is looked for until it appears, since it need not exist yet when the key press
    // returns.
    ASSERT_TRUE(test::waitUntil(
        [&]() { return (viewer = s->findChild<core::ui::settings::LogViewerDialog*>()) != nullptr; }));
    // The same module name under which SetUp made the controller's logger, so the viewer opens on
    // the lines this organizer writes.
    EXPECT_EQ(viewer->module(), "VexoDocs");
    EXPECT_TRUE(viewer->isVisible());
    viewer->close();
}

// The patient's name goes to the clipboard through the dialog service, with its short message.
TEST_F(DocsScreenTest, CopyNameFromTheRowContextMenuAction) {
    put(QStringLiteral("Muster_Anna_Befund.pdf"));
    runSync(m_docs->refreshFiles());
    auto s = screen();
    auto* table = child<QTableView>(*s, "documentTable");
    // The row's buttons are painted by the column's delegate and are no widgets, so the test goes
    // through the delegate to reach them.
    auto* delegate = qobject_cast<core::ui::shell::RowActionsDelegate*>(
        table->itemDelegateForColumn(DokuListModel::Patient));
    ASSERT_NE(delegate, nullptr);
    ASSERT_EQ(delegate->actionsFor(0).size(), 1);
    // Sends the signal that a click on the button would send, with the id taken from the action
    // itself, so the test does not depend on its value.
    Q_EMIT delegate->triggered(0, delegate->actionsFor(0).front().id);
    // The name comes from the first two parts of the file name, last name first. The fake service
    // keeps the text, so the system's clipboard is not touched.
    EXPECT_EQ(m_dialogs.clipboard, "Muster, Anna");
    EXPECT_EQ(s->findChild<QLabel*>(QStringLiteral("docsMessages"))->text(),
              "Name in Zwischenablage kopiert");
}

// An inbox that cannot be looked into is told apart from an empty one: the line says so and the message
// bar names the folder and the reason, once; a reachable folder is counted again ("1 Datei").
TEST_F(DocsScreenTest, UnreachableInboxIsToldWithItsFolderAndReason) {
    put(QStringLiteral("Brief.pdf"));
    runSync(m_docs->refreshFiles());
    auto s = screen();
    s->show();
    auto* line = child<QLabel>(*s, "folderLine");
    // The bar that other tests read as a QLabel under this name is looked up by its own type here,
    // because its kind is checked too.
    auto* bar = s->findChild<core::ui::shell::MessageBar*>(QStringLiteral("docsMessages"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(line->text(), "Aktueller Ordner (1 Datei)");
    EXPECT_FALSE(bar->isVisible());

    // A file where the folder (or its parent) should be: it can be neither listed nor created.
    const QString blocker = m_paths.root() + QStringLiteral("/Laufwerk");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Kept so that the good folder can be set again after the cases have replaced it.
    const QString reachable = m_docs->settings().arztFolder;
    struct Case {
        QString folder;
        QString reason;
    };
    // A path below a plain file cannot exist, so it reads as a missing folder or drive. The path
    // of the file itself does exist but is no folder, and gets a reason of its own.
    const Case cases[] = {
        {blocker + QStringLiteral("/Arzt"),
         QStringLiteral(
             "Der Ordner fehlt, oder das Laufwerk bzw. die Netzwerkfreigabe ist nicht verbunden.")},
        {blocker, QStringLiteral("An dieser Stelle liegt eine Datei, kein Ordner.")},
    };
    for (const Case& c : cases) {
        VexoDocsSettings settings = m_docs->settings();
        settings.arztFolder = c.folder;
        // Saving a new folder also lists it: the checks below follow without a call to
        // refreshFiles().
        runSync(m_docs->saveSettings(settings));
        EXPECT_EQ(line->text(), "Aktueller Ordner nicht erreichbar") << c.folder.toStdString();
        // The document of the folder shown before must not stay in the table under a line that
        // says the folder cannot be reached.
        EXPECT_EQ(s->model().rowCount(), 0);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->kind(), core::ui::shell::MessageBar::Kind::Error);
        EXPECT_EQ(bar->accessibleName(), QStringLiteral("Ordner ") + c.folder +
                                             QStringLiteral(" nicht erreichbar: ") + c.reason +
                                             QStringLiteral(" Ordner einstellen"));
        // Told once: the next re-listing of the same folder does not raise it again.
        bar->hide();
        // The bar was hidden by hand just before, so it would be visible again only if this
        // listing had raised the same message a second time.
        runSync(m_docs->refreshFiles());
        EXPECT_FALSE(bar->isVisible());
    }

    VexoDocsSettings settings = m_docs->settings();
    settings.arztFolder = reachable;
    runSync(m_docs->saveSettings(settings));
    // Brief.pdf was still in the first folder, so the count returns without a new file being put.
    EXPECT_EQ(line->text(), "Aktueller Ordner (1 Datei)");
    EXPECT_TRUE(m_docs->folderProblem().isEmpty());

    // The share goes away while another module is shown: the message waits until the screen is.
    s->hide();
    // This folder was already reported in the loop. The reachable folder in between ended that
    // report, so the same problem counts as new and is told again.
    settings.arztFolder = cases[0].folder;
    runSync(m_docs->saveSettings(settings));
    EXPECT_FALSE(bar->isVisible());
    // Showing the screen is enough to bring up the message that was held back; no further listing
    // is asked for.
    s->show();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->accessibleName().startsWith(QStringLiteral("Ordner ") + cases[0].folder));
}

// A network share mounted on the inbox folder that goes away leaves the empty mount point behind: not
// "no documents today" but a drive that seems disconnected, with the folder and the way to its setting.
TEST_F(DocsScreenTest, AShareThatWentAwayIsToldNotCountedAsEmpty) {
    test::SmallDisk disk;
    // Mounting needs rights that a developer's machine may not give, so the test is skipped there;
    // the macro's name limits the skip to runs outside CI.
    if (!disk.mount())
        VEXO_SKIP_OUTSIDE_CI("mounting a small file system is not allowed here");
    VexoDocsSettings settings = m_docs->settings();
    // The inbox is the mount point itself and not a folder inside it. From here on put() writes to
    // the mounted disk.
    settings.arztFolder = disk.mountPoint();
    runSync(m_docs->saveSettings(settings));
    put(QStringLiteral("Fax.pdf"));
    runSync(m_docs->refreshFiles());
    auto s = screen();
    s->show();
    auto* line = child<QLabel>(*s, "folderLine");
    auto* bar = s->findChild<core::ui::shell::MessageBar*>(QStringLiteral("docsMessages"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(line->text(), "Aktueller Ordner (1 Datei)");

    ASSERT_TRUE(disk.unmount());
    // Makes sure the case is the intended one: the folder is still there and merely empty. Were it
    // gone, the reason would be the one for a missing folder.
    ASSERT_TRUE(QFileInfo(disk.mountPoint()).isDir());
    runSync(m_docs->refreshFiles());
    EXPECT_EQ(line->text(), "Aktueller Ordner nicht erreichbar");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->kind(), core::ui::shell::MessageBar::Kind::Error);
    // The folder was the mount point itself: the text does not say it is "no longer on" itself.
    EXPECT_TRUE(bar->accessibleName().startsWith(
        "Ordner " + disk.mountPoint() +
        " nicht erreichbar: Das Netzlaufwerk scheint getrennt zu sein (der Ordner ist leer, das Laufwerk ist "
        "dort nicht mehr eingebunden)."))
        << bar->accessibleName().toStdString();
    EXPECT_TRUE(bar->accessibleName().endsWith(" Ordner einstellen"));

    // A start while the share is still gone says the same, not "no faxes today".
    s.reset();
    // The old screen is destroyed before this line, because it was built on the controller that is
    // replaced here.
    m_docs = test::docsController(m_paths.paths(), logger("VexoDocs"));
    runSync(m_docs->initialize());
    // The new controller starts without what the old one held in its members, and still has to
    // tell a lost drive from an empty inbox. It has to do so in initialize(), before a listing is
    // asked for.
    EXPECT_TRUE(m_docs->folderProblem().startsWith("Ordner " + disk.mountPoint() +
                                                   " nicht erreichbar: Das Netzlaufwerk scheint getrennt"))
        << m_docs->folderProblem().toStdString();
    s = screen();
    s->show();
    // Looked up again, since the earlier label and bar belonged to the screen that was destroyed.
    line = child<QLabel>(*s, "folderLine");
    bar = s->findChild<core::ui::shell::MessageBar*>(QStringLiteral("docsMessages"));
    EXPECT_EQ(line->text(), "Aktueller Ordner nicht erreichbar");
    EXPECT_TRUE(bar->isVisible());

    // Connected again: counted as before.
    ASSERT_TRUE(disk.mount());
    // Written once more under the same name, so the count is one whether or not the disk kept the
    // first file.
    put(QStringLiteral("Fax.pdf"));
    runSync(m_docs->refreshFiles());
    EXPECT_EQ(line->text(), "Aktueller Ordner (1 Datei)");
    EXPECT_TRUE(m_docs->folderProblem().isEmpty());
}

// By keyboard: Ctrl+A ticks every document, Space unticks the current one, the arrows move, and the menu
// key or Shift+F10 offers every action of the row, each of which works from there.
TEST_F(DocsScreenTest, KeyboardReachesEveryRowAction) {
    put(QStringLiteral("Muster_Anna_01.02.1980_Befund.pdf"));
    put(QStringLiteral("Brief.pdf"));
    runSync(m_docs->refreshFiles());
    auto s = screen();
    s->show();
    // Key handling depends on focus, which needs an active window; the current cell is then set so
    // that Space and the arrows have a row to start from.
    QApplication::setActiveWindow(s.get());
    auto* table = child<core::ui::documents::DocumentTableView>(*s, "documentTable");
    table->setFocus();
    table->setCurrentIndex(s->model().index(0, DokuListModel::FileName));
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(s->model().selection().size(), 2);
    // Space acts on the current row alone: of the two ticks set by Ctrl+A one is left.
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_EQ(s->model().selection().size(), 1);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 1);

    const QString name = s->model().rowAt(1)->file.fileName;
    // Both ways to open the menu are tried. The first round checks the entries and closes the
    // menu, the second goes on to use one of them.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        QTest::keyClick(table, key, modifiers);
        QMenu* menu = nullptr;
        ASSERT_TRUE(test::waitUntil([&]() {
            menu = s->findChild<QMenu*>(QStringLiteral("documentTableMenu"));
            return menu && menu->isVisible();
        })) << key;
        QStringList entries;
        for (const QAction* action : menu->actions())
            entries << action->text();
        EXPECT_TRUE(entries.contains("Öffnen") && entries.contains("Patienten-ID ändern") &&
                    entries.contains("Zu Personal") && entries.contains("Manuell im PVS") &&
                    entries.contains("Als GDT exportieren") && entries.contains("Umbenennen") &&
                    entries.contains("Löschen"))
            << entries.join(", ").toStdString();
        if (key == Qt::Key_Menu) {
            menu->close();
            // Waits until the menu object is gone and not merely closed; otherwise the search by
            // name in the next round could find the old one.
            EXPECT_TRUE(test::waitUntil(
                [&]() { return !s->findChild<QMenu*>(QStringLiteral("documentTableMenu")); }));
            continue;
        }
        // "Umbenennen" from the menu opens the real rename dialog for the current row's document.
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Umbenennen"))
                action->trigger();
        menu->close();
        // A QPointer becomes null when the dialog is deleted, so the wait after the cancel button
        // can ask about it without touching a dead object.
        QPointer<DokuRenameDialog> rename =
            test::openDialog<DokuRenameDialog>(QStringLiteral("dokuRenameDialog"));
        ASSERT_NE(rename, nullptr);
        EXPECT_TRUE(rename->findChild<QLabel*>(QStringLiteral("previewLabel"))->text().endsWith(".pdf"));
        test::expectEveryControlNamed(*rename);
        test::expectFitsItsScreen(*rename);
        EXPECT_TRUE(test::press(rename, QStringLiteral("cancelButton")));
        EXPECT_TRUE(test::waitUntil([&]() { return !rename || !rename->isVisible(); }));
    }
    // The rename was cancelled, so the second row still holds the same document.
    EXPECT_EQ(s->model().rowAt(1)->file.fileName, name);
}

// The list is one Tab stop (the arrows move inside it), and Delete deletes the ticked documents or,
// with none ticked, the current one, after the real question that names them.
TEST_F(DocsScreenTest, TheListIsOneTabStopAndDeleteAsksNamingTheFiles) {
    // Lets the real question open, as the test reads its text and presses its buttons.
    m_dialogs.real << "confirmDialog";
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf", "f.pdf"})
        put(QString::fromLatin1(name));
    runSync(m_docs->refreshFiles());
    auto s = screen();
    s->show();
    QApplication::setActiveWindow(s.get());
    // There is no focus widget without an active window, so the checks on focusWidget() would fail
    // for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.get()));
    auto* table = child<core::ui::documents::DocumentTableView>(*s, "documentTable");
    table->setFocus(Qt::TabFocusReason);
    // A cell with neighbours on both sides: if Tab walked the cells it would stay inside the table
    // and the next check would notice.
    table->setCurrentIndex(s->model().index(0, DokuListModel::PatientId));
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), table) << "Tab walks the cells";
    // Sent to whichever widget has the focus now; going back one step must lead straight into the
    // table again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), table);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 1);

    // Nothing ticked: the current row, named.
    const QString current = s->model().rowAt(1)->file.fileName;
    QTest::keyClick(table, Qt::Key_Delete);
    auto* ask = test::openDialog<QMessageBox>("confirmDialog");
    ASSERT_TRUE(ask);
    // The question gives the count, an empty line and then the name, so that the user sees what
    // Delete took from the current row.
    EXPECT_EQ(ask->text(), "1 Datei(en) löschen?\n\n" + current);
    ASSERT_TRUE(test::press(ask, "Löschen"));
    // The deletion goes on after the button press, so the test waits for the list to fall from six
    // to five.
    ASSERT_TRUE(test::waitUntil([&]() { return m_docs->files().size() == 5u; }));
    EXPECT_FALSE(m_docs->findFile(current));

    // Ticked ones: the first three named and the rest counted; "Abbrechen" keeps them all.
    table->setFocus(Qt::TabFocusReason);
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(s->model().selection().size(), 5);
    QTest::keyClick(table, Qt::Key_Delete);
    ask = test::openDialog<QMessageBox>("confirmDialog");
    ASSERT_TRUE(ask);
    EXPECT_TRUE(ask->text().startsWith("5 Datei(en) löschen?\n\n")) << ask->text().toStdString();
    // Five are ticked and three are named, which leaves two to be counted.
    EXPECT_TRUE(ask->text().endsWith("\nund 2 weitere")) << ask->text().toStdString();
    ASSERT_TRUE(test::press(ask, "Abbrechen"));
    // Gives events that are already waiting a chance to run, so that a deletion started in spite
    // of "Abbrechen" could show before the files are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_docs->files().size(), 5u);
}

// On a small window (1024×600 at 125 %) the file name stays readable: the row's buttons fold into one
// that opens the row's menu. On a wide one every button shows, and the patient's name is on one line
// while the file name has room to spare.
TEST_F(DocsScreenTest, RowButtonsFoldOnASmallWindowAndTheColumnsShareTheWidth) {
    const QString file = "Mustermann-Schneider_Anna-Lena_23.11.1984_Laborbefund.pdf";
    put(file);
    runSync(m_docs->refreshFiles());
    auto s = screen();
    auto* table = child<core::ui::documents::DocumentTableView>(*s, "documentTable");
    auto* delegate = qobject_cast<core::ui::shell::RowActionsDelegate*>(
        table->itemDelegateForColumn(DokuListModel::FileName));
    ASSERT_TRUE(delegate);
    // The full set of actions for the row. The delegate may show fewer, and the cases below
    // compare the two.
    const int all = int(delegate->actionsFor(0).size());
    ASSERT_GE(all, 5);
    struct Case {
        int width;
        bool folded;
    };
    for (const Case c : {Case{787, true}, Case{1248, false}}) {
        SCOPED_TRACE(c.width);
        s->resize(c.width, 560);
        s->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s.get()));
        // Lets the resize reach the columns first, because the cell's rectangle is read next and
        // the choice of buttons depends on its width.
        QCoreApplication::processEvents();
        const QModelIndex cell = s->model().index(0, DokuListModel::FileName);
        const QRect rect = table->visualRect(cell);
        table->viewport()->repaint(); // the buttons are measured at their first paint
        // Asks for the buttons that fit this rectangle: one when they are folded, the full set
        // otherwise.
        const QList<core::ui::shell::RowActionsDelegate::Action> shown = delegate->shownActions(rect, 0);
        EXPECT_EQ(shown.size(), c.folded ? 1 : all);
        int buttons = 0;
        // Adds up the width the buttons take, with 2 pixels of space for each. What is left of the
        // cell must hold 18 average characters: at 7 pixels a character that would be 126 pixels.
        for (const QRect& b : delegate->buttonRects(rect, shown))
            buttons += b.width() + 2;
        EXPECT_GE(rect.width() - buttons, 18 * table->fontMetrics().averageCharWidth())
            << "the file name keeps a readable length";
        if (c.folded) {
            // The one button opens the row's menu with every action.
            const QRect fold = delegate->buttonRects(rect, shown).front();
            // The button is painted into the cell, so the click goes to the viewport at the middle
            // of its rectangle.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, fold.center());
            QMenu* menu = nullptr;
            ASSERT_TRUE(test::waitUntil([&]() {
                menu = s->findChild<QMenu*>(QStringLiteral("documentTableMenu"));
                return menu && menu->isVisible();
            }));
            QStringList entries;
            for (const QAction* action : menu->actions())
                entries << action->text();
            EXPECT_TRUE(entries.contains("Löschen") && entries.contains("Umbenennen"))
                << entries.join(", ").toStdString();
            menu->close();
            // The click must end at the button. Had it gone on to the row, the document would now
            // be ticked.
            EXPECT_TRUE(s->model().selection().isEmpty()) << "a click on the button is no click on the row";
        } else {
            // The patient's name fits on one line.
            const QModelIndex patient = s->model().index(0, DokuListModel::Patient);
            // The column must be at least as wide as its content needs, or the name would have to
            // wrap or be cut.
            EXPECT_GE(table->horizontalHeader()->sectionSize(DokuListModel::Patient),
                      table->contentWidth(DokuListModel::Patient));
            EXPECT_LE(table->visualRect(patient).height(), table->visualRect(cell).height());
        }
    }
}

// A screen reader finds every control of the screen named, and learns a row's buttons from its cells.
TEST_F(DocsScreenTest, EveryControlIsNamedAndTheRowButtonsAreDescribed) {
    put(QStringLiteral("Muster_Anna_01.02.1980_Befund.pdf"));
    runSync(m_docs->refreshFiles());
    auto s = screen();
    s->resize(1024, 600);
    s->show();
    test::expectEveryControlNamed(*s);
    auto* table = child<core::ui::documents::DocumentTableView>(*s, "documentTable");
    // Asks for the table as assistive software sees it, so the checks cover what is read out and
    // not the model's own data.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->tableInterface(), nullptr);
    const auto description = [&](int column) {
        QAccessibleInterface* cell = face->tableInterface()->cellAt(0, column);
        // A missing cell gives an empty text, so the check fails with a message and the test does
        // not crash.
        return cell ? cell->text(QAccessible::Description) : QString();
    };
    // The store column shows a button and no text, so its purpose has to come from the
    // description.
    EXPECT_TRUE(description(DokuListModel::Store).contains("In Datenbank speichern/aktualisieren"));
    // The two columns without text are read as what each is for: the tick and the store button.
    const auto name = [&](int column) {
        QAccessibleInterface* cell = face->tableInterface()->cellAt(0, column);
        return cell ? cell->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(name(DokuListModel::Selected), "Auswahl");
    EXPECT_EQ(name(DokuListModel::Store), "In Datenbank speichern");
    EXPECT_TRUE(description(DokuListModel::Patient).contains("Name kopieren"));
    const QString files = description(DokuListModel::FileName);
    for (const char* button :
         {"Zu Personal", "Manuell im PVS", "Als GDT exportieren", "Umbenennen", "Löschen"})
        EXPECT_TRUE(files.contains(QString::fromUtf8(button))) << files.toStdString();
    // There is no sideways scrolling, so a column pushed out of view could not be reached; the
    // columns have to share the width of the window.
    EXPECT_EQ(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(DocsScreenTest, EditIdDialogIsNamedAndFits) {
    DokuFile file;
    file.fileName = QStringLiteral("Brief.pdf");
    file.patientId = QStringLiteral("42");
    // Supplies the window that the dialog gets as its parent. It is declared before the dialog and
    // so outlives it, as a dialog on the stack must be destroyed before its parent.
    test::ReceptionScreen reception;
    DokuEditIdDialog dialog(file, &reception.window());
    dialog.show();
    test::expectEveryControlNamed(dialog);
    test::expectFitsItsScreen(dialog);
    // The field starts with the document's present id, so the user corrects it and need not type
    // it anew.
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("idField"))->text(), "42");
}

// An interval the settings file could not hold is refused with a message, by the button and by Enter,
// and nothing is saved; one in range is.
TEST_F(DocsScreenTest, SettingsRefuseAnIntervalOutsideOneSecondToADay) {
    auto s = screen();
    s->show();
    // A copy of the settings to compare against after each refused attempt.
    const VexoDocsSettings before = m_docs->settings();
    QTest::mouseClick(child<QPushButton>(*s, "settingsButton"), Qt::LeftButton);
    QPointer<DokuSettingsDialog> dialog =
        test::openDialog<DokuSettingsDialog>(QStringLiteral("dokuSettingsDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* interval = dialog->findChild<QLineEdit*>(QStringLiteral("intervalField"));
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("intervalError"));
    ASSERT_TRUE(interval && error);
    EXPECT_FALSE(error->isVisible());
    // Changes a second setting along with the interval. While the interval is refused this one
    // must not be saved either, and once it is accepted both must be.
    dialog->findChild<QCheckBox*>(QStringLiteral("defDob"))->setChecked(!before.defaultIncludeDob);
    // 0 and 86401 lie just outside the range of 1 to 86400. The last value does not fit an int:
    // parseInterval makes it 2147483647, which is still out of range.
    for (const char* refused : {"0", "-1", "86401", "100000", "99999999999"}) {
        for (const bool enter : {false, true}) {
            test::typeText(interval, QString::fromLatin1(refused));
            if (enter)
                QTest::keyClick(interval, Qt::Key_Return);
            else
                ASSERT_TRUE(test::press(dialog, QStringLiteral("saveButton")));
            // Stops the test if the dialog has closed, because the field and the label read next
            // belong to it.
            ASSERT_TRUE(dialog && dialog->isVisible()) << refused;
            EXPECT_TRUE(error->isVisible()) << refused;
            EXPECT_EQ(error->text(), "Das Refresh-Intervall muss zwischen 1 und 86400 Sekunden liegen.");
            // The refused text is selected, so the user's next key press replaces it.
            EXPECT_EQ(interval->selectedText(), QString::fromLatin1(refused));
            // Compares the whole settings, which also covers the check box changed above.
            EXPECT_TRUE(m_docs->settings() == before) << refused;
        }
    }
    // The upper end of the range is itself allowed.
    test::typeText(interval, QStringLiteral("86400"));
    ASSERT_TRUE(test::press(dialog, QStringLiteral("saveButton")));
    // Saving goes on after the button press, so the new value is waited for.
    EXPECT_TRUE(test::waitUntil([&]() { return m_docs->settings().refreshIntervalSeconds == 86400; }));
    EXPECT_EQ(m_docs->settings().defaultIncludeDob, !before.defaultIncludeDob);
    EXPECT_TRUE(!dialog || !dialog->isVisible());
}

// In the settings Enter saves from any field: it never opens a folder picker. Every control is named
// and the dialog fits the screen.
TEST_F(DocsScreenTest, SettingsEnterSavesAndNeverOpensThePicker) {
    auto s = screen();
    s->show();
    QTest::mouseClick(child<QPushButton>(*s, "settingsButton"), Qt::LeftButton);
    QPointer<DokuSettingsDialog> dialog =
        test::openDialog<DokuSettingsDialog>(QStringLiteral("dokuSettingsDialog"));
    ASSERT_NE(dialog, nullptr);
    test::expectEveryControlNamed(*dialog);
    test::expectFitsItsScreen(*dialog);
    // A folder that has not been created yet; saving it is expected to create it, as the last
    // check shows.
    const QString personal = m_paths.root() + QStringLiteral("/Personal2");
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("personalFolderField"));
    test::typeText(field, personal);
    field->setFocus();
    // Enter is pressed in a folder field, where a picker button close by could wrongly take the
    // key as the dialog's default button.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&]() { return m_docs->settings().personalFolder == personal; }));
    // The fake service notes requests for a folder, so an empty list shows that no picker was
    // asked for.
    EXPECT_TRUE(m_dialogs.folderRequests.isEmpty());
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    // Waited for separately, since the folder need not be there at the moment the new settings can
    // be read.
    EXPECT_TRUE(test::waitUntil([&]() { return QDir(personal).exists(); }));
}

} // namespace
} // namespace vexo::documents
