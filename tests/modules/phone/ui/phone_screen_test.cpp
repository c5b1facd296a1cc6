/*
 * Drives the phone screen through its real widgets and checks the pure layout and filter functions
 * beneath it. The fixture writes three transcript files, creates the users Anna and Ben with Anna
 * signed in, and open() builds the screen over a running controller, with a fake dialog service
 * and launcher recording dialogs, clipboard and calls. A test then clicks, types or calls the
 * screen, and reads the effect from the controller, the widgets or the JSON file on disk, polling
 * where the effect arrives later. Extra transcripts and settings have to be in place before open()
 * starts the controller.
 */
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "core/core_settings_controller.h"
#include "core/database/user_db_controller.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/message_bar.h"
#include "modules/phone/phone_test_support.h"
#include "modules/phone/transcript_list_driver.h"
#include "modules/phone/ui/assign_dialog.h"
#include "modules/phone/ui/edit_id_dialog.h"
#include "modules/phone/ui/gdt_id_dialog.h"
#include "modules/phone/ui/phone_update_dialog.h"
#include "modules/phone/ui/varodozed_screen.h"
#include "modules/phone/ui/varodozed_settings_dialog.h"
#include "modules/phone/varodozed_module.h"
#include "support/accessible_names.h"
#include "support/fits_screen.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/test_services.h"

using namespace vexo;
using Part = test::TranscriptListDriver::Part;
using phone::ui::VarodozedUI;

namespace {

// Shared world of the screen tests: open.json is unassigned and without a status, assigned.json is
// Ben's and in progress, done.json is finished. Expected row lists throughout the tests rest on
// these three, so a change here shifts many expectations.
class PhoneScreenTest : public test::PhoneTest {
protected:
    // Runs the base set-up first, because the user database is built from the paths and secrets it
    // provides. The screen itself is not built here, so a test can still add files, change
    // settings or remove the folder before calling open().
    void SetUp() override {
        PhoneTest::SetUp();
        core::UserDbOptions options;
        options.passwordIterations = 2;
        users = std::make_unique<core::UserDbController>(secrets, userPreferences, m_paths.paths(),
                                                         std::make_shared<platform::SystemClock>(),
                                                         test::quietLogger(core::kSystemModule), options);
        test::runSync(users->init(""));
        anna = test::runSync(users->addUser("Anna", "pw"));
        test::runSync(users->addUser("Ben", "pw"));
        // Anna stays signed in for every test that does not log out, which is why status changes
        // are expected to carry her name.
        users->setCurrentUser(anna);
        writeTranscript("open.json", {{"patientLastName", "Muster"},
                                      {"patientFirstName", "Anna"},
                                      {"patientBirthDate", "1970-03-05"},
                                      {"patientPhoneNumber", "+49 (171) 1234-567"},
                                      {"text", "Bitte Rückruf"},
                                      {"emailDate", "2024-06-20T08:00:00"}});
        writeTranscript("assigned.json", {{"assignedUser", "Ben"}, {"status", "in_progress"}});
        writeTranscript("done.json", {{"status", "done"}, {"statusUpdatedAt", "2024-06-30T08:00:00"}});
    }
    // Tears down in dependency order: the screen goes first because its context holds a plain
    // pointer to the user database, then the database, then what the base class owns.
    void TearDown() override {
        screen.reset();
        users.reset();
        PhoneTest::TearDown();
    }
    // Starts the controller, fills the context with non-owning pointers and shows a new screen at
    // 1200×700. The returned reference is valid until the screen is reset or open() is called
    // again. Showing it matters, since visibility, focus and layout checks mean nothing on a
    // hidden widget.
    VarodozedUI& open() {
        start();
        context.userDb = users.get();
        context.patientDb = patients.get();
        context.dialogs = &dialogs;
        screen = std::make_unique<VarodozedUI>(*controller, context, *launcher);
        screen->resize(1200, 700);
        screen->show();
        return *screen;
    }
    // Ids of the transcripts the screen currently shows, in display order and after view and
    // assignee filter, so one comparison checks both filtering and sorting.
    QStringList rows() const {
        QStringList ids;
        for (const phone::Transcript& t : screen->visible())
            ids << t.id;
        return ids;
    }
    // Finds a widget of the screen by object name. A missing one is reported with its name and
    // returned as null; the check has to be EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    template <typename T> T* child(const QString& name) const {
        T* found = screen->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    // Object name of the page in front in the detail pane. The page showing a transcript has no
    // name, so "" means a transcript is open and "noSelectionLabel" means none is.
    QString detailPage() const {
        auto* stack = screen->findChild<QStackedWidget*>("detailPane");
        return stack->currentWidget()->objectName();
    }

    test::MemoryPreferences userPreferences;
    std::unique_ptr<core::UserDbController> users;
    core::AppUser anna;
    core::AppContext context{test::quietLogger(core::kSystemModule)};
    test::FakeDialogService dialogs;
    // Declared last so that it is destroyed first even without TearDown, while the context,
    // dialogs and users it works with still exist.
    std::unique_ptr<VarodozedUI> screen;
};

// Pins how a ratio becomes two pane widths and how a drag becomes a ratio. In the cases below list
// and detail always add up to the width minus 16 for the divider: 1200 × 0.35 − 8 = 412, and 1200
// − 412 − 16 = 772.
TEST(PhoneScreenLayout, PaneWidths) {
    struct Case {
        int width;
        double ratio;
        int list;
        int detail;
    };
    // When both minimums cannot be met, the list wins. At 400 the ratio gives 132, the list is
    // raised to 250, and the detail pane gets the remaining 400 − 250 − 16 = 134.
    const Case cases[] = {
        {1200, 0.35, 412, 772}, // ratio × width − 8, the rest minus the divider
        {600, 0.35, 250, 334},  // the list keeps 250
        {400, 0.35, 250, 134},  // also when the detail pane then gets less than 300
        {1000, 0.8, 684, 300},  // dragged far right: the detail pane keeps 300
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VarodozedUI::paneWidths(c.width, c.ratio), std::make_pair(c.list, c.detail)) << c.width;
    }
    // A drag adds its distance as a share of the total width: 0.35 + 100 / 1000 = 0.45. The result
    // is clamped to 0.2 to 0.8, so 1.25 and −0.55 end at the two limits.
    EXPECT_DOUBLE_EQ(VarodozedUI::draggedRatio(0.35, 100, 1000), 0.45);
    EXPECT_DOUBLE_EQ(VarodozedUI::draggedRatio(0.35, 900, 1000), 0.8);
    EXPECT_DOUBLE_EQ(VarodozedUI::draggedRatio(0.35, -900, 1000), 0.2);
}

// The view is applied together with the assignee filter: "c" is Ben's too, yet it shows up only in
// the Done view. A name without matches gives an empty list, not an unfiltered one.
TEST(PhoneScreenLayout, ViewAndAssigneeFilter) {
    phone::Transcript a, b, c;
    a.id = "a";
    b.id = "b";
    b.assignedUser = "Ben";
    c.id = "c";
    c.status = "done";
    c.assignedUser = "Ben";
    const QList<phone::Transcript> all{a, b, c};
    const auto ids = [](const QList<phone::Transcript>& list) {
        QStringList out;
        for (const auto& t : list)
            out << t.id;
        return out;
    };
    EXPECT_EQ(ids(VarodozedUI::visibleTranscripts(all, VarodozedUI::View::Open, "Alle")),
              (QStringList{"a", "b"}));
    EXPECT_EQ(ids(VarodozedUI::visibleTranscripts(all, VarodozedUI::View::Open, "Nicht zugewiesen")),
              QStringList{"a"});
    EXPECT_EQ(ids(VarodozedUI::visibleTranscripts(all, VarodozedUI::View::Open, "Ben")), QStringList{"b"});
    EXPECT_EQ(ids(VarodozedUI::visibleTranscripts(all, VarodozedUI::View::Done, "Ben")), QStringList{"c"});
    EXPECT_EQ(ids(VarodozedUI::visibleTranscripts(all, VarodozedUI::View::Done, "Anna")), QStringList());
}

TEST_F(PhoneScreenTest, ViewsFilterAndSelection) {
    VarodozedUI& ui = open();
    EXPECT_EQ(rows(), (QStringList{"open.json", "assigned.json"}));
    auto* filter = child<QComboBox>("assigneeFilter");
    QStringList entries;
    for (int i = 0; i < filter->count(); ++i)
        entries << filter->itemText(i);
    // The two fixed entries come before the users. Further down the test picks "Nicht zugewiesen"
    // by index 1, so it depends on this order.
    EXPECT_EQ(entries, (QStringList{"Alle", "Nicht zugewiesen", "Anna", "Ben"}));

    // Selecting a row marks it read; switching the view clears selection and note input.
    const test::TranscriptListDriver list(&ui);
    list.focusRow("open.json");
    QTest::keyClick(list.list(), Qt::Key_Return);
    EXPECT_EQ(controller->selected()->id, "open.json");
    EXPECT_EQ(detailPage(), "");
    EXPECT_EQ(child<QPlainTextEdit>("transcriptText")->toPlainText(), "Bitte Rückruf");
    EXPECT_EQ(child<QLabel>("detailHeading")->text(), "Muster, Anna (* 05.03.1970)");
    EXPECT_FALSE(child<QLabel>("detailHeadingIcon")->pixmap().isNull());
    // A click selects as well; the list it rebuilds held the clicked row.
    EXPECT_TRUE(list.clickRow("assigned.json"));
    EXPECT_EQ(controller->selected()->id, "assigned.json");
    // A read row (plain) and the selected one (bold) keep their columns above each other.
    QTest::qWait(0);
    EXPECT_EQ(list.partRect("open.json", Part::Time).left(),
              list.partRect("assigned.json", Part::Time).left());
    EXPECT_TRUE(list.clickRow("open.json"));
    EXPECT_EQ(controller->selected()->id, "open.json");
    // A half-typed note that was never submitted; it must not carry over to the next transcript
    // selected.
    test::typeText(child<QLineEdit>("noteInput"), "halb");
    child<QPushButton>("viewDoneButton")->click();
    EXPECT_EQ(controller->selected(), nullptr);
    EXPECT_TRUE(child<QLineEdit>("noteInput")->text().isEmpty());
    EXPECT_EQ(rows(), QStringList{"done.json"});
    EXPECT_EQ(detailPage(), "noSelectionLabel");

    child<QPushButton>("viewOpenButton")->click();
    filter->setCurrentIndex(1);
    // Setting the index from code does not emit activated(), which Qt sends only for a user's
    // choice. It is emitted by hand so that the screen reacts as it would to a real pick.
    Q_EMIT filter->activated(1);
    EXPECT_EQ(ui.assigneeFilter(), "Nicht zugewiesen");
    EXPECT_EQ(rows(), QStringList{"open.json"});
    // Assigning through "Zuweisen" hides it from "Nicht zugewiesen".
    controller->setSelected("open.json");
    // Asks the fake service for the real chooser instead of a prepared answer. The click below
    // returns while the dialog is still open, which is what lets the test go on and press its
    // buttons.
    dialogs.real << "assignDialog";
    child<QPushButton>("assignButton")->click();
    QDialog* chooser = test::openDialog("assignDialog");
    ASSERT_TRUE(chooser);
    QStringList offered;
    // The name prefix picks out the user buttons, so other buttons of the dialog do not end up in
    // the offered list.
    for (QPushButton* button : chooser->findChildren<QPushButton*>())
        if (button->objectName().startsWith("assignUser_"))
            offered << button->text();
    EXPECT_EQ(offered, (QStringList{"Anna", "Ben"}));
    EXPECT_TRUE(test::press(chooser, "Ben"));
    // The filter still stands on "Nicht zugewiesen". open.json now belongs to Ben, as
    // assigned.json already did, so nothing is left and the empty label takes the list's place.
    EXPECT_TRUE(test::waitUntil([&]() { return rows().isEmpty(); }));
    EXPECT_TRUE(child<QLabel>("emptyListLabel")->isVisible());
    EXPECT_EQ(controller->transcript("open.json")->assignedUser, "Ben");
    // Assigning also moves the status from "none" to "in_progress". The change is credited to
    // Anna, who made it, not to Ben, who received the transcript.
    EXPECT_EQ(controller->transcript("open.json")->status, "in_progress");
    EXPECT_EQ(controller->transcript("open.json")->statusUpdatedBy, "Anna");
}

// The row list and the detail pane are checked without waiting, since they must change within the
// click itself. Only the file is polled, because it is written afterwards.
TEST_F(PhoneScreenTest, DoneFromTheDetailPaneLeavesTheOpenViewAtOnce) {
    open();
    controller->setSelected("open.json");
    child<QPushButton>("doneButton")->click();
    EXPECT_EQ(rows(), QStringList{"assigned.json"});
    EXPECT_EQ(detailPage(), "noSelectionLabel");
    EXPECT_TRUE(
        test::waitUntil([&]() { return readFile(outFile("open.json")).contains(R"("status":"done")"); }));
}

// Compares two ways to the same status with nobody signed in. InProgress is refused with a message
// and leaves the transcript as it was; Assign gets its person from the dialog and goes through.
TEST_F(PhoneScreenTest, InProgressNeedsASignedInUserAssignDoesNot) {
    VarodozedUI& ui = open();
    users->logout();
    test::runSync(ui.applyStatusChoice("open.json", VarodozedUI::StatusChoice::InProgress));
    EXPECT_EQ(controller->transcript("open.json")->status, "none");
    EXPECT_EQ(child<core::ui::shell::MessageBar>("phoneMessageBar")->text(),
              "Bitte zuerst in der Hauptleiste einen Benutzer auswählen!");
    // A prepared answer stands in for the dialog, so runSync can finish without anyone pressing a
    // button.
    dialogs.answer("assignDialog", std::optional<core::AppUser>(anna));
    test::runSync(ui.applyStatusChoice("open.json", VarodozedUI::StatusChoice::Assign));
    EXPECT_EQ(controller->transcript("open.json")->status, "in_progress");
    EXPECT_EQ(controller->transcript("open.json")->assignedUser, "Anna");
    // With nobody signed in there is no name to record, so the change is stored under "Unbekannt"
    // while the assignee is still Anna.
    EXPECT_EQ(controller->transcript("open.json")->statusUpdatedBy, "Unbekannt");
    users->setCurrentUser(anna);
    // Priority changes the status but keeps the assignee, and it sorts the transcript to the
    // front: assigned.json stood behind open.json when the screen opened.
    test::runSync(ui.applyStatusChoice("assigned.json", VarodozedUI::StatusChoice::Priority));
    EXPECT_EQ(controller->transcript("assigned.json")->assignedUser, "Ben");
    EXPECT_EQ(controller->transcripts().first().id, "assigned.json");
}

// Walks one transcript through note, number, clipboard, call and deletion. The steps build on each
// other: the file snapshot needs the note already written, and deletion comes last because it
// removes the file.
TEST_F(PhoneScreenTest, NotesIdsClipboardCallAndDelete) {
    VarodozedUI& ui = open();
    controller->setSelected("open.json");
    EXPECT_TRUE(child<QLabel>("noNotesLabel"));
    auto* input = child<QLineEdit>("noteInput");
    // A note of nothing but blanks is dropped, so Return in an apparently empty field adds no
    // entry.
    test::typeText(input, "   ");
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(controller->transcript("open.json")->notes.isEmpty());
    test::typeText(input, " Rückruf am Nachmittag ");
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(input->text().isEmpty());
    // Also a barrier for the next step: the snapshot of the file is comparable only once the
    // note's own write has arrived on disk.
    EXPECT_TRUE(
        test::waitUntil([&]() { return readFile(outFile("open.json")).contains("Rückruf am Nachmittag"); }));

    // The same number writes nothing; another one is written.
    dialogs.answer("editIdDialog", std::optional<QString>(controller->transcript("open.json")->patientId));
    const QByteArray before = readFile(outFile("open.json"));
    test::runSync(ui.editPatientId("open.json"));
    EXPECT_EQ(readFile(outFile("open.json")), before);
    dialogs.answer("editIdDialog", std::optional<QString>("4711"));
    test::runSync(ui.editPatientId("open.json"));
    // Read without polling, because editPatientId completes only after the file has been written.
    EXPECT_TRUE(readFile(outFile("open.json")).contains(R"("patientId":"4711")"));

    const test::TranscriptListDriver list(&ui);
    EXPECT_TRUE(list.click("open.json", Part::CopyName));
    EXPECT_EQ(dialogs.clipboard, "Muster, Anna");
    EXPECT_EQ(child<core::ui::shell::MessageBar>("phoneMessageBar")->text(),
              "Name in Zwischenablage kopiert");
    EXPECT_TRUE(list.click("open.json", Part::CopyDob));
    // The stored date 1970-03-05 is copied in the German form shown on screen, not in the form of
    // the file.
    EXPECT_EQ(dialogs.clipboard, "05.03.1970");
    EXPECT_TRUE(list.click("open.json", Part::Call));
    ASSERT_EQ(launcher->opened.size(), 1);
    // Spaces, brackets and hyphens are stripped for the tel link while the leading plus stays:
    // "+49 (171) 1234-567" becomes "+491711234567".
    EXPECT_EQ(launcher->opened[0].toString(), "tel:+491711234567");

    // Replies to the two questions that follow, used in order: the first deletion is declined and
    // must leave the file alone, the second is confirmed.
    dialogs.answers = {false, true};
    test::runSync(ui.deleteTranscriptDialog("open.json"));
    EXPECT_TRUE(QFile::exists(outFile("open.json")));
    EXPECT_EQ(dialogs.asked[0].text,
              "Soll das Transkript und die Audio-Datei für 'Muster, Anna' wirklich gelöscht werden?");
    test::runSync(ui.deleteTranscriptDialog("open.json"));
    EXPECT_FALSE(QFile::exists(outFile("open.json")));
    EXPECT_EQ(rows(), QStringList{"assigned.json"});
}

TEST_F(PhoneScreenTest, SplitterKeepsItsMinimums) {
    VarodozedUI& ui = open();
    auto* splitter = child<QSplitter>("phoneSplitter");
    // Works out the expected widths from the splitter's present width on every call, as that width
    // is still changing while the resize settles.
    const auto panes = [splitter]() {
        const auto widths = VarodozedUI::paneWidths(splitter->width(), 0.35);
        return QList<int>{widths.first, widths.second};
    };
    ui.resize(1300, 700);
    EXPECT_TRUE(test::waitUntil([&]() { return splitter->width() > 1000 && splitter->sizes() == panes(); }));
    EXPECT_EQ(splitter->sizes(), panes());
    ui.resize(500, 700);
    // In a window 500 wide the ratio would give the list at most 500 × 0.35 − 8 = 167, so the
    // minimum has to take over.
    EXPECT_TRUE(test::waitUntil([&]() { return splitter->sizes().first() == VarodozedUI::kMinListWidth; }));
    EXPECT_EQ(splitter->sizes().first(), VarodozedUI::kMinListWidth);
}

// Checks the parser alone and then the same text through the dialog: "abc" is not refused but
// saved as 60, unlike a number outside the range.
TEST_F(PhoneScreenTest, SettingsIntervalThatIsNoNumberIsSixtySeconds) {
    open();
    EXPECT_EQ(phone::ui::VarodozedSettingsDialog::intervalSeconds("abc"), 60);
    EXPECT_EQ(phone::ui::VarodozedSettingsDialog::intervalSeconds(" 30 "), 30);
    // The parser replaces only what is not a number and trims blanks. Zero passes through
    // unchanged here; refusing it is left to the dialog when it saves.
    EXPECT_EQ(phone::ui::VarodozedSettingsDialog::intervalSeconds("0"), 0);
    child<QToolButton>("settingsButton")->click();
    QPointer<QDialog> dialog = test::openDialog("varodozedSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    test::typeText(dialog->findChild<QLineEdit*>("intervalField"), "abc");
    // Points the output at a folder that holds no transcripts, so the last check can tell that
    // saving also reloads the list and does not merely store the path.
    test::typeText(dialog->findChild<QLineEdit*>("outputFolderField"), in);
    ASSERT_TRUE(test::press(dialog, "saveButton"));
    EXPECT_TRUE(test::waitUntil([&]() { return controller->settings().outputTextDirectory == in; }));
    EXPECT_EQ(controller->settings().refreshIntervalSeconds, 60);
    EXPECT_TRUE(test::waitUntil([&]() { return controller->transcripts().isEmpty(); }));
}

// What the settings file could not hold is refused with a message, never saved as something else.
TEST_F(PhoneScreenTest, SettingsRefuseAnIntervalOutsideOneSecondToADay) {
    open();
    // A copy taken before saving, to show at the end that changing the interval leaves the audio
    // folder as it was.
    const phone::VarodozedSettings before = controller->settings();
    child<QToolButton>("settingsButton")->click();
    // A guarded pointer, since a dialog that closes may also be deleted; it then turns null
    // instead of dangling.
    QPointer<QDialog> dialog = test::openDialog("varodozedSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    auto* interval = dialog->findChild<QLineEdit*>("intervalField");
    auto* error = dialog->findChild<QLabel*>("intervalError");
    ASSERT_TRUE(interval && error);
    // Opens on its first field, not on "Speichern".
    EXPECT_TRUE(test::waitUntil(
        [&]() { return dialog->focusWidget() == dialog->findChild<QLineEdit*>("inputFolderField"); }));
    EXPECT_FALSE(error->isVisible());
    // Both sides of the range: just below 1, negative, just above 86400, and a number too large
    // for a 32-bit integer. The last must end in the message as well, not in the 60 seconds given
    // to text that is no number.
    for (const char* refused : {"0", "-1", "86401", "99999999999"}) {
        test::typeText(interval, QString::fromLatin1(refused));
        ASSERT_TRUE(test::press(dialog, "saveButton"));
        // Has to stop the test on failure, because the interval field and the error label belong
        // to the dialog and would be gone with it.
        ASSERT_TRUE(dialog && dialog->isVisible()) << refused;
        EXPECT_TRUE(error->isVisible()) << refused;
        EXPECT_EQ(error->text(), "Das Refresh-Intervall muss zwischen 1 und 86400 Sekunden liegen.");
        // The refused text stays in the field and is selected, so the next key typed replaces it.
        EXPECT_EQ(interval->selectedText(), QString::fromLatin1(refused));
    }
    // The upper limit itself is allowed: 86400 seconds are exactly one day.
    test::typeText(interval, "86400");
    ASSERT_TRUE(test::press(dialog, "saveButton"));
    EXPECT_TRUE(test::waitUntil([&]() { return !dialog || !dialog->isVisible(); }));
    EXPECT_TRUE(test::waitUntil([&]() { return controller->settings().refreshIntervalSeconds == 86400; }));
    EXPECT_EQ(controller->settings().inputAudioDirectory, before.inputAudioDirectory);
}

TEST_F(PhoneScreenTest, AFolderThatCannotBeReadIsNamedWithItsReasonNotShownAsEmpty) {
    // The share is gone and a file lies where its folder was.
    QDir(out).removeRecursively();
    writeFile(out, "kein Ordner");
    const QString dead = QDir(out).filePath("Output");
    // Written before open(), so the controller starts with a folder whose path runs through a
    // plain file. Such a folder can never be created, which makes it an error and not the waiting
    // state of a folder that does not exist yet.
    writeSettings(dead, in);
    open();
    const QString told =
        "Transkript-Ordner nicht erreichbar: " + dead + " (der Pfad führt durch die Datei " + out + ")";
    auto* bar = child<core::ui::shell::MessageBar>("phoneMessageBar");
    EXPECT_EQ(bar->text(), told);
    EXPECT_EQ(bar->kind(), core::ui::shell::MessageBar::Kind::Error);
    // Searched in two steps, because the screen holds another stacked widget, the detail pane;
    // this one switches between the problem text and the empty text.
    auto* listPane = screen->findChild<QWidget*>("listPane")->findChild<QStackedWidget*>();
    EXPECT_EQ(listPane->currentWidget()->objectName(), "folderProblemLabel");
    EXPECT_EQ(child<QLabel>("folderProblemLabel")->text(), told);
    // Once the folder is there, an empty one says so as before.
    QFile::remove(out);
    QDir().mkpath(dead);
    child<QToolButton>("refreshButton")->click();
    EXPECT_TRUE(
        test::waitUntil([&]() { return listPane->currentWidget()->objectName() == "emptyListLabel"; }));
    EXPECT_EQ(child<QLabel>("emptyListLabel")->text(), "Keine Transkripte in dieser Ansicht gefunden.");
}

// A new practice: the transcript folder the analysis server has not made yet is the normal first
// state, a neutral word naming the folder, no red and no message; once it is there, an empty list.
TEST_F(PhoneScreenTest, AFolderNotMadeYetIsANeutralFirstStateNamingIt) {
    QDir(out).removeRecursively();
    open();
    auto* listPane = screen->findChild<QWidget*>("listPane")->findChild<QStackedWidget*>();
    EXPECT_EQ(listPane->currentWidget()->objectName(), "emptyListLabel");
    auto* empty = child<QLabel>("emptyListLabel");
    EXPECT_EQ(empty->text(), "Noch keine Transkripte. Der Ordner " + out +
                                 " wird angelegt, sobald der Analyse-Server das erste Transkript liefert.");
    EXPECT_EQ(empty->property("role").toString(), "muted");
    EXPECT_TRUE(child<core::ui::shell::MessageBar>("phoneMessageBar")->text().isEmpty());
    QDir().mkpath(out);
    child<QToolButton>("refreshButton")->click();
    // The controller names a folder it is waiting for until that folder exists. Once the name is
    // empty, the same label must have changed from the waiting text to the ordinary empty one.
    EXPECT_TRUE(test::waitUntil([&]() { return controller->awaitedFolder().isEmpty(); }));
    EXPECT_EQ(empty->text(), "Keine Transkripte in dieser Ansicht gefunden.");
}

// Guards against rebuilding the list on every click. Spies on the model count the signals: a
// selection may send dataChanged for the rows concerned, but no reset and no insertion.
TEST_F(PhoneScreenTest, ASelectionRepaintsOnlyTheRowsItChanges) {
    open();
    const test::TranscriptListDriver list(screen.get());
    QSignalSpy changed(list.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(list.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(list.model(), &QAbstractItemModel::rowsInserted);
    EXPECT_TRUE(list.clickRow("open.json"));
    EXPECT_TRUE(list.clickRow("assigned.json"));
    // Matters for the loop below too: the indexes recorded by the spy are not persistent and can
    // be read afterwards only because the rows stayed in place.
    EXPECT_EQ(reset.count() + inserted.count(), 0);
    // First one row, then the one left and the one chosen.
    ASSERT_EQ(changed.count(), 3);
    QStringList rows;
    for (const QList<QVariant>& signal : changed) {
        const QModelIndex from = signal.at(0).toModelIndex();
        // First and last index of the signal are the same, so each one covers a single row and not
        // a range.
        EXPECT_EQ(from, signal.at(1).toModelIndex());
        rows << from.data(phone::ui::TranscriptListModel::kIdRole).toString();
    }
    EXPECT_EQ(rows, (QStringList{"open.json", "open.json", "assigned.json"}));
    EXPECT_EQ(list.row("assigned.json")->look, phone::ui::TranscriptListModel::Look::Selected);
    EXPECT_FALSE(list.row("assigned.json")->unread);
    EXPECT_EQ(list.row("open.json")->look, phone::ui::TranscriptListModel::Look::Plain);
}

// The program's text steps as the root applies them: the application font and its style sheet.
class TextStep {
public:
    explicit TextStep(int step)
        : m_font(QApplication::font())
        , m_sheet(qApp->styleSheet()) {
        QFont font = m_font;
        // Each step adds a tenth of the base size: step 2 turns 10 points into 12. The sheet is
        // then built from the scaled size, so font and sheet agree.
        font.setPointSizeF(m_font.pointSizeF() * (1.0 + 0.1 * step));
        QApplication::setFont(font);
        qApp->setStyleSheet(core::ui::shell::AppStyle::applicationSheet(font.pointSizeF()));
    }
    ~TextStep() {
        qApp->setStyleSheet(m_sheet);
        QApplication::setFont(m_font);
    }

private:
    QFont m_font;
    QString m_sheet;
};

// The reception PC (1024×600 at 125 %, the phone screen 787 wide): the list shows the patient number,
// the phone number and the time whole while the detail keeps its own; each copy mark stands right after
// the value it copies; a number "-" reads as none.
TEST_F(PhoneScreenTest, OnASmallWindowNumberPhoneAndTimeReadWholeAndCopyMarksSitBesideTheirValue) {
    writeTranscript("typical.json", {{"patientId", "123456"},
                                     {"patientLastName", "Schneider"},
                                     {"patientFirstName", "Anna"},
                                     {"patientBirthDate", "1984-11-23"},
                                     {"patientPhoneNumber", "030 12345678"},
                                     {"emailDate", "2024-12-16T16:05:00"}});
    open().resize(787, 420);
    const test::TranscriptListDriver list(screen.get());
    // Before the first layout the viewport has no width, and rectangles taken then would say
    // nothing. The pending events are run as well, so the measurements below see the final layout.
    ASSERT_TRUE(test::waitUntil([&]() { return list.list()->viewport()->width() > 0; }));
    QApplication::processEvents();
    QFont heaviest = list.list()->font();
    // The heaviest weight serves as an upper bound: what fits in it also fits when a row is drawn
    // plain or bold.
    heaviest.setWeight(QFont::Black);
    const QFontMetrics fm(heaviest);
    // The patient number, the phone number and the time read whole.
    const int mark = fm.height() + 8;
    EXPECT_GE(list.partRect("typical.json", Part::EditId).width() - 2 - mark, fm.horizontalAdvance("123456"));
    const QRect call = list.partRect("typical.json", Part::Call);
    EXPECT_GE(call.width() - 4, fm.horizontalAdvance("030 12345678"));
    // A pattern of zeros stands for the time, so the check covers the column's format and not just
    // the one date in the file.
    EXPECT_GE(list.partRect("typical.json", Part::Time).width(), fm.horizontalAdvance("00.00.00 00:00"));
    EXPECT_GE(child<QSplitter>("phoneSplitter")->sizes().last(), VarodozedUI::kMinDetailWidth);

    const QFontMetrics plain(list.list()->font());
    const QRect dob = list.partRect("typical.json", Part::Dob);
    const QRect copyDob = list.partRect("typical.json", Part::CopyDob);
    // The mark's left edge is held between two bounds: not before the end of the text in the plain
    // font, and at most 6 pixels after its end in the heaviest. This holds whichever weight the
    // row is drawn in.
    EXPECT_LE(copyDob.left(), dob.left() + fm.horizontalAdvance("23.11.1984") + 6);
    EXPECT_GE(copyDob.left(), dob.left() + plain.horizontalAdvance("23.11.1984"));
    const QRect copyPhone = list.partRect("typical.json", Part::CopyPhone);
    EXPECT_LE(copyPhone.left(), call.left() + fm.horizontalAdvance("030 12345678") + 6);
    EXPECT_GE(copyPhone.left(), call.left() + plain.horizontalAdvance("030 12345678") + 2);
    // A click on the mark copies, it does not call.
    EXPECT_TRUE(list.click("typical.json", Part::CopyPhone));
    // The number is copied as written, with its space, unlike the tel link, which has its
    // separators removed.
    EXPECT_EQ(dialogs.clipboard, "030 12345678");
    EXPECT_TRUE(launcher->opened.isEmpty());
}

// While the keyboard is in the note field, a screen reader hears no row of the list as focused; back in
// the list, the keyboard's row is where it was.
TEST_F(PhoneScreenTest, TheListReportsNoFocusedRowWhileTheKeyboardIsInTheNoteField) {
    open();
    // A widget gets keyboard focus only in the active window, so without this step the focus
    // checks would fail for a reason that has nothing to do with the list.
    QApplication::setActiveWindow(screen.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    const test::TranscriptListDriver list(screen.get());
    EXPECT_TRUE(list.clickRow("open.json"));
    list.focusRow("open.json");
    // Asks the accessibility tree, as a screen reader would, and counts the rows, so that two rows
    // reported as focused would show up too. Without an accessible interface the result is 0.
    const auto focusedRows = [&]() {
        int focused = 0;
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list.list());
        for (int i = 0; view && i < view->childCount(); ++i)
            focused += view->child(i)->state().focused ? 1 : 0;
        return focused;
    };
    EXPECT_EQ(focusedRows(), 1);
    child<QLineEdit>("noteInput")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focusedRows(), 0);
    list.list()->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(list.list()->currentIndex().data(phone::ui::TranscriptListModel::kIdRole).toString(),
              "open.json");
    EXPECT_EQ(focusedRows(), 1);
}

// Repeats the layout checks at the normal and at the largest text step, each with a new screen,
// because the fonts must be in force before the widgets are built.
TEST_F(PhoneScreenTest, TheListFitsA1024WideWindowAtEveryTextStep) {
    writeTranscript("typical.json", {{"patientLastName", "Schneider"},
                                     {"patientFirstName", "Anna-Lena"},
                                     {"patientBirthDate", "1984-11-23"},
                                     {"patientPhoneNumber", "0171 2345678"},
                                     {"emailDate", "2024-06-21T09:30:00"}});
    for (const int step : {0, core::CoreSettingsController::kMaxFontSizeStep}) {
        const TextStep scaled(step);
        open().resize(1024, 600);
        const test::TranscriptListDriver list(screen.get());
        ASSERT_TRUE(test::waitUntil([&]() { return list.list()->viewport()->width() > 0; }));
        QApplication::processEvents();
        // The row of open.json, wherever sorting puts it. The index is reused after clicks and
        // resizes, which is valid as long as rows are neither added nor removed.
        const QModelIndex first = list.model()->index(list.model()->rowOf("open.json"));
        // Rows are as wide as the list: nothing to scroll sideways, also after a click.
        EXPECT_TRUE(list.clickRow("open.json"));
        EXPECT_EQ(list.list()->visualRect(first).width(), list.list()->viewport()->width()) << step;
        EXPECT_EQ(list.list()->horizontalScrollBar()->maximum(), 0) << step;
        EXPECT_EQ(list.list()->visualRect(first).left(), 0) << step;
        // The caller's number is shown whole (at the largest text it is cut short with the rest).
        QFont heaviest = list.list()->font();
        heaviest.setWeight(QFont::Black);
        if (step == 0) {
            EXPECT_GE(list.partRect("open.json", Part::Call).width() - 4,
                      QFontMetrics(heaviest).horizontalAdvance("+49 (171) 1234-567"));
        }
        // Every heading stands over its column and shows its title in the room it has.
        auto* headings = child<QWidget>("listHeadings");
        const QList<QLabel*> labels = headings->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        // Labels and columns are paired by position in the loop below, so their number is fixed
        // first. Only direct children count, or a label nested deeper would shift the pairs.
        ASSERT_EQ(labels.size(), 7);
        const QRect row = list.list()->visualRect(first);
        const QList<QRect> columns = phone::ui::TranscriptRowDelegate::columnRects(row, list.list()->font());
        for (int i = 0; i < labels.size(); ++i) {
            // Headings and rows have different parent widgets, so their positions can be compared
            // only in screen coordinates.
            const QPoint label = labels[i]->mapToGlobal(QPoint(0, 0));
            const QPoint column = list.list()->viewport()->mapToGlobal(columns[i].topLeft());
            EXPECT_EQ(label.x(), column.x()) << step << " column " << i;
            EXPECT_EQ(labels[i]->width(), columns[i].width()) << step << " column " << i;
            // A title may contain its own line breaks. Each line is measured for itself, and the
            // height has to hold all of them.
            const QStringList lines = labels[i]->text().split('\n');
            for (const QString& line : lines)
                EXPECT_LE(labels[i]->fontMetrics().horizontalAdvance(line), labels[i]->width())
                    << step << " " << line.toStdString();
            EXPECT_GE(labels[i]->height(), labels[i]->fontMetrics().lineSpacing() * lines.size()) << step;
            // No column reaches past the list's right edge.
            EXPECT_LE(columns[i].right(), row.right()) << step << " column " << i;
        }
        EXPECT_EQ(labels[4]->text(), "Telefon") << step;
        // A typical patient reads: the name whole or with at least twelve letters, birth date and phone
        // number whole, each on a line of its own height, none over another.
        const QFontMetrics fm(heaviest);
        const QString name = "Schneider, Anna-Lena";
        // Cuts the name off the way the cell would. The ellipsis is one character, hence the − 1
        // in the check: "Schneider, A…" keeps twelve characters and passes, "Schneider, …" keeps
        // eleven and fails.
        const QString shownName =
            fm.elidedText(name, Qt::ElideRight, list.partRect("typical.json", Part::Name).width() - 4);
        EXPECT_TRUE(shownName == name || shownName.size() - 1 >= 12)
            << step << " " << shownName.toStdString();
        EXPECT_GE(list.partRect("typical.json", Part::Dob).width() - 4, fm.horizontalAdvance("23.11.1984"))
            << step;
        EXPECT_GE(list.partRect("typical.json", Part::Call).width() - 4, fm.horizontalAdvance("0171 2345678"))
            << step;
        const QList<Part> shown{Part::Name, Part::Dob, Part::Call, Part::Time};
        for (const Part part : shown) {
            const QRect area = list.partRect("typical.json", part);
            EXPECT_GE(area.height(), fm.height()) << step << " part " << int(part);
            for (const Part other : shown) {
                if (other == part)
                    continue;
                EXPECT_FALSE(area.intersects(list.partRect("typical.json", other)))
                    << step << " parts " << int(part) << " " << int(other);
            }
        }
        // A wider window gives the rows their height for its lines, and back.
        QSet<int> lineCounts;
        for (const int width : {1800, 1024}) {
            screen->resize(width, 600);
            // Expected height and real height are both taken anew on each poll, since the viewport
            // width changes until the resize has settled.
            const auto fitted = [&]() {
                return list.list()->visualRect(first).height() ==
                       phone::ui::TranscriptRowDelegate::rowHeight(list.list()->viewport()->width(),
                                                                   list.list()->font());
            };
            EXPECT_TRUE(test::waitUntil(fitted)) << step << " " << width;
            lineCounts << phone::ui::TranscriptRowDelegate::textLines(list.list()->viewport()->width(),
                                                                      list.list()->font());
        }
        if (step > 0) {
            // At the largest text one of the two widths gives two lines and the other three, which
            // proves that the row height really had to change. At normal size the number is left
            // open.
            EXPECT_EQ(lineCounts, (QSet<int>{2, 3}));
        }
        // Destroys the screen while the scaled font still applies; the text step is undone after
        // this, at the end of the loop body.
        screen.reset();
    }
}

TEST_F(PhoneScreenTest, EveryControlOfTheScreenAndItsDialogsIsNamedAndFits) {
    withCore();
    open().resize(1024, 600);
    EXPECT_TRUE(test::TranscriptListDriver(screen.get()).clickRow("open.json"));
    // With a transcript open, the controls of the detail pane are part of what is checked, not
    // just the placeholder.
    ASSERT_EQ(detailPage(), "");
    test::expectEveryControlNamed(*screen);
    test::expectEveryDropDownLabelled(*screen);

    phone::ui::VarodozedSettingsDialog settings(*controller, context);
    phone::ui::PhoneUpdateDialog update(
        Json{{"telecom", Json::array({Json{{"system", "phone"}, {"value", "0171 1"}}})}}, "0171 2");
    phone::ui::AssignDialog assign(users->users());
    phone::ui::EditIdDialog editId("4711");
    phone::ui::GdtIdDialog gdtId(*controller->transcript("open.json"), "Muster, Anna");
    // The element type is spelled out because the pointers have different classes and no common
    // type could be deduced. The dialogs are shown one at a time, so that sizes come from a real
    // layout.
    for (QDialog* dialog : std::initializer_list<QDialog*>{&settings, &update, &assign, &editId, &gdtId}) {
        dialog->show();
        test::expectEveryControlNamed(*dialog);
        test::expectFitsItsScreen(*dialog);
        dialog->close();
    }
}

// Needs no screen, as the module follows the controller directly. Anna gets no attention although
// open.json is unread, because it is assigned to nobody; selecting assigned.json marks it read and
// ends Ben's.
TEST_F(PhoneScreenTest, ModuleAttentionFollowsUnreadAssignedTranscripts) {
    start();
    phone::VarodozedModule module(*controller, *launcher);
    QSignalSpy spy(&module, &core::AppModule::stateChanged);
    EXPECT_TRUE(module.needsAttention("Ben"));
    EXPECT_FALSE(module.needsAttention("Anna"));
    controller->setSelected("assigned.json");
    EXPECT_GE(spy.count(), 1);
    EXPECT_FALSE(module.needsAttention("Ben"));
}

} // namespace

namespace {

TEST_F(PhoneScreenTest, StatusMenuEntriesAndTheirValues) {
    const test::TranscriptListDriver list(&open());
    EXPECT_TRUE(list.click("open.json", Part::Status));
    auto* menu = screen->findChild<QMenu*>("statusMenu");
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Kein Status", "In Bearbeitung", "Einer Person zuweisen...", "Wichtig",
                                  "Erledigt"}));
    // Index 3 is "Wichtig" in the order just checked. Triggering an action from code does not
    // close its menu, so that is done separately below.
    menu->actions().at(3)->trigger();
    EXPECT_EQ(controller->transcript("open.json")->status, "priority");
    EXPECT_EQ(list.toolTip("open.json", Part::Status), "Geändert von: Anna am 01.07.24 12:00");
    menu->close();
    // Assign and InProgress are stored as the same status; what tells an assignment apart is the
    // person saved with it.
    const std::pair<VarodozedUI::StatusChoice, const char*> values[] = {
        {VarodozedUI::StatusChoice::None, "none"},
        {VarodozedUI::StatusChoice::InProgress, "in_progress"},
        {VarodozedUI::StatusChoice::Assign, "in_progress"},
        {VarodozedUI::StatusChoice::Priority, "priority"},
        {VarodozedUI::StatusChoice::Done, "done"}};
    for (const auto& [choice, status] : values)
        EXPECT_EQ(VarodozedUI::statusOf(choice), status);
}

// Follows a patient from the transcript through the real dialog into the database and back: the
// number typed there has to reach the transcript's file, and the row must then recognise the
// patient as stored.
TEST_F(PhoneScreenTest, PersonButtonStoresThePatientAndWritesItsNumberBack) {
    withCore();
    const test::TranscriptListDriver list(&open());
    ASSERT_TRUE(list.row("open.json"));
    EXPECT_TRUE(list.row("open.json")->canAddPatient);
    EXPECT_EQ(list.toolTip("open.json", Part::AddPatient), "Datenbank aktualisieren/hinzufügen");
    // The real dialog shows what the transcript knows; the number typed there is written back.
    dialogs.real << "addPatientDialog";
    EXPECT_TRUE(list.click("open.json", Part::AddPatient));
    QDialog* adding = test::openDialog("addPatientDialog");
    ASSERT_TRUE(adding);
    const auto field = [adding](const char* name) {
        return adding->findChild<QLineEdit*>(name);
    };
    EXPECT_EQ(field("lastNameField")->text(), "Muster");
    EXPECT_EQ(field("phoneField")->text(), "+49 (171) 1234-567");
    test::typeText(field("idField"), "4711");
    EXPECT_TRUE(test::press(adding, "saveButton"));
    EXPECT_TRUE(
        test::waitUntil([&]() { return readFile(outFile("open.json")).contains(R"("patientId":"4711")"); }));
    // Matched by number now, with everything it knows stored: nothing left to add.
    EXPECT_TRUE(test::waitUntil([&]() {
        const auto* row = list.row("open.json");
        return row && !row->canAddPatient &&
               list.toolTip("open.json", Part::AddPatient) == "Daten bereits in der DB";
    }));
}

} // namespace
