// The mail inbox screen: order and selection of its list, the rename and id dialogs, the mailto link.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/ui/shell/message_bar.h"
#include "core/ui/shell/row_actions_delegate.h"
#include "modules/mail/mail_test_support.h"
#include "modules/mail/ui/mail_file_dialogs.h"
#include "modules/mail/ui/vexo_mail_screen.h"
#include "modules/mail/vexo_mail_controller.h"
#include "support/accessible_names.h"
#include "support/fakes.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/table_headings.h"
#include "support/test_helpers.h"
#include "support/text_step.h"

namespace vexo::mail::ui {
namespace {

using test::runSync;

MailRow row(const QString& name, const QString& sender, const QDateTime& date = {}) {
    MailRow r;
    r.file.fileName = name;
    r.file.sender = sender;
    r.file.emailDate = date;
    r.displayName = name;
    return r;
}

QStringList order(std::vector<MailRow> rows, const QString& key, bool ascending) {
    MailListModel::sortRows(rows, key, ascending);
    QStringList names;
    for (const MailRow& r : rows)
        names << r.file.fileName;
    return names;
}

TEST(MailListOrder, SortTable) {
    const QDateTime early(QDate(2024, 3, 5), QTime(8, 0));
    const QDateTime late(QDate(2024, 3, 6), QTime(8, 0));
    const std::vector<MailRow> rows = {row("Bernd.pdf", "anna", early), row("anna.pdf", "Bernd"),
                                       row("carl.pdf", "Carl", late)};
    struct Case {
        const char* key;
        bool ascending;
        QStringList expected;
    };
    const Case cases[] = {
        // Undated first when descending, last when ascending.
        {"Empfangen am", false, {"anna.pdf", "carl.pdf", "Bernd.pdf"}},
        {"Empfangen am", true, {"Bernd.pdf", "carl.pdf", "anna.pdf"}},
        // The file name is case-folded, the sender is not.
        {"Dateiname", true, {"anna.pdf", "Bernd.pdf", "carl.pdf"}},
        {"Von", true, {"anna.pdf", "carl.pdf", "Bernd.pdf"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(order(rows, c.key, c.ascending), c.expected) << c.key << " " << c.ascending;
}

TEST(MailListOrder, DateColumnAndHeader) {
    EXPECT_EQ(MailListModel::formatDate({}), "-");
    EXPECT_EQ(MailListModel::formatDate(QDateTime(QDate(2024, 3, 5), QTime(23, 59))), "05.03.2024");
    MailListModel model;
    EXPECT_EQ(model.headerData(MailListModel::Received, Qt::Horizontal, Qt::DisplayRole).toString(),
              "Empfangen am ↓");
    model.tapHeader(MailListModel::From);
    EXPECT_EQ(model.sortColumn(), "Von");
    EXPECT_TRUE(model.sortAscending());
    model.tapHeader(MailListModel::From);
    EXPECT_FALSE(model.sortAscending());
}

TEST(MailRenameDialog, PreviewNames) {
    EXPECT_EQ(MailRenameDialog::previewName("Brief.TXT", "Meier", "", "", ""), "Meier.txt");
    EXPECT_EQ(MailRenameDialog::previewName("scan.pdf", "", " ", "", ""), "Dokument.pdf");
    EXPECT_EQ(MailRenameDialog::previewName("scan", "", "", "", ""), "Dokument");
    EXPECT_EQ(MailRenameDialog::previewName("Scan.PDF", "Müller", "Anna", "01.02.1960", "Befund Labor"),
              "Müller_Anna_01.02.1960_Befund-Labor.pdf");
}

TEST(MailRenameDialog, MetadataKeepsTheFilesValuesForBlankFields) {
    EmailFile file;
    file.fileName = "x.pdf";
    file.firstName = "Anna";
    const auto meta = MailRenameDialog::metadata(file, "", "", " ", "");
    EXPECT_EQ(meta.dump(),
              R"({"lastName":"","firstName":"Anna","dob":"","description":"","manuallyRenamed":true})");
}

// Only the address travels, encoded; a display name never reaches the link.
TEST(MailScreenLinks, MailtoFromTheAddressOnly) {
    EXPECT_EQ(VexoMailScreen::mailtoUrl("Labor Nord <labor@example.org>").toString(),
              "mailto:labor@example.org");
    EXPECT_EQ(VexoMailScreen::mailtoUrl("a&subject=x@example.org").toEncoded(),
              "mailto:a%26subject%3Dx@example.org");
    EXPECT_TRUE(VexoMailScreen::mailtoUrl("Unbekannt").isEmpty());
    EXPECT_TRUE(VexoMailScreen::mailtoUrl("Labor <kein adresse>").isEmpty());
}

class MailScreenTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_inbox = m_paths.root() + "/Eingang";
        m_ctrl = test::mailController(m_paths.paths(), m_secrets, logger("VexoMail"), {}, &m_opener);
        runSync(m_ctrl->initialize(QString()));
        EmailAccount account;
        account.emailUser = "empfang";
        account.folders = {EmailFolderConfig{"INBOX", m_inbox, m_paths.root() + "/Archiv"}};
        VexoMailSettings settings = m_ctrl->settings();
        settings.accounts = {account};
        runSync(m_ctrl->saveSettings(settings));
        m_patients =
            std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        runSync(m_patients->init(QString()));
        m_context.patientDb = m_patients.get();
        m_context.dialogs = &m_dialogs;
    }
    void put(const QString& name, const QByteArray& meta = "{}") { test::putInboxFile(m_inbox, name, meta); }
    // Until the screen shows its first rows (made on the file worker).
    static void waitForRows(const VexoMailScreen& screen) {
        EXPECT_TRUE(test::waitUntil([&screen]() { return !screen.rowsPending(); }));
    }
    template <typename T> T* child(VexoMailScreen& screen, const char* name) {
        T* found = screen.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    test::MemorySecretStore m_secrets;
    test::FakeUrlLauncher m_opener;
    test::FakeUrlLauncher m_mail;
    test::FakeDialogService m_dialogs;
    QString m_inbox;
    std::unique_ptr<VexoMailController> m_ctrl;
    std::unique_ptr<core::PatientDbController> m_patients;
    core::AppContext m_context{logger(core::kSystemModule)};
};

TEST_F(MailScreenTest, EmptyInbox) {
    ASSERT_TRUE(QDir().mkpath(m_inbox));
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    EXPECT_EQ(child<QLabel>(screen, "mailInboxLine")->text(), "Posteingang (0 Dateien)");
    EXPECT_FALSE(child<QPushButton>(screen, "mailSelectAllButton")->isVisibleTo(&screen));
    EXPECT_FALSE(child<QWidget>(screen, "mailSelectAllBox")->isEnabled());
    EXPECT_EQ(VexoMailScreen::senderColumnWidth({}, screen.font()), 120);
}

// The "Von" column holds its widest sender at the rows' font, whatever the text scale: measured at a
// fixed small size, the widest sender was cut at 125 % text. A sender that could never fit stops at the
// column's most.
TEST(MailSenderColumnTest, HoldsTheWidestSenderAtTheRowsFont) {
    EmailFile narrow;
    narrow.sender = "Labor Nord <befund@labor-nord.de>";
    EmailFile wide;
    wide.sender = QString(80, u'W') + "@praxis.example";
    for (const double scale : {1.0, 1.25, 1.5}) {
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * scale);
        const int needed = QFontMetrics(font).horizontalAdvance(narrow.sender);
        const int width = VexoMailScreen::senderColumnWidth({narrow, narrow}, font);
        EXPECT_GE(width, std::min(needed, 334)) << scale;
        EXPECT_EQ(VexoMailScreen::senderColumnWidth({narrow, wide}, font), 350) << scale;
    }
}

// A new practice: no account set up, or one whose password is missing, is said above the list with the
// way to the mail settings; with the password there, the line goes.
TEST_F(MailScreenTest, AnAccountNotSetUpOrWithoutItsPasswordIsSaidAboveTheList) {
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    screen.show();
    auto* line = child<QLabel>(screen, "mailAccountLine");
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), "Passwort fehlt für E-Mail-Konto empfang: Es wird nicht abgerufen.");
    EXPECT_EQ(line->property("role").toString(), "warning");

    VexoMailSettings settings = m_ctrl->settings();
    settings.accounts = {EmailAccount{}};
    runSync(m_ctrl->saveSettings(settings));
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(),
              "Es ist noch kein E-Mail-Konto eingerichtet: Anhänge werden abgerufen, sobald ein "
              "Konto in den E-Mail-Einstellungen hinterlegt ist.");
    child<QPushButton>(screen, "mailAccountSettingsButton")->click();
    QPointer<QDialog> dialog = test::openDialog("mailSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_TRUE(test::waitUntil([&]() { return !dialog || !dialog->isVisible(); }));

    EmailAccount ready;
    ready.imapServer = "imap.example.org";
    ready.emailUser = "empfang";
    ready.emailPassword = "geheim";
    settings.accounts = {ready};
    runSync(m_ctrl->saveSettings(settings));
    EXPECT_FALSE(line->isVisibleTo(&screen));
}

// An inbox folder the share no longer offers is not an empty inbox: the line says so, and the message
// bar names the folder when the screen is shown, also when it went away while another module was open.
TEST_F(MailScreenTest, AnUnreachableInboxFolderIsToldWhenTheScreenIsShown) {
    put("a.pdf");
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    auto* line = child<QLabel>(screen, "mailInboxLine");
    auto* bar = screen.findChild<core::ui::shell::MessageBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(line->text(), "Posteingang (1 Datei)");

    ASSERT_TRUE(QDir(m_inbox).removeRecursively());
    runSync(m_ctrl->refreshFiles());
    EXPECT_EQ(line->text(), "Posteingang (0 Dateien) – 1 Ordner nicht erreichbar");
    EXPECT_FALSE(bar->isVisible()) << "hidden screens tell nothing yet";
    screen.show();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->kind(), core::ui::shell::MessageBar::Kind::Error);
    EXPECT_TRUE(bar->text().contains(m_inbox)) << bar->text().toStdString();
    // Told once while it lasts.
    bar->hide();
    runSync(m_ctrl->refreshFiles());
    EXPECT_FALSE(bar->isVisible());
}

// The selection is kept by name across re-listings and counted also after its file left.
TEST_F(MailScreenTest, SelectionSurvivesRelistingAndCountsAGoneName) {
    put("a.pdf");
    put("b.pdf");
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    auto* rename = child<QPushButton>(screen, "mailRenameButton");
    auto* gdt = child<QPushButton>(screen, "mailGdtButton");
    EXPECT_FALSE(gdt->isEnabled());
    screen.model().setSelection({"a.pdf", "b.pdf"});
    EXPECT_EQ(child<QLabel>(screen, "mailInboxLine")->text(), "Posteingang (2 Dateien – 2 ausgewählt)");
    EXPECT_EQ(child<QPushButton>(screen, "mailSelectAllButton")->text(), "Auswahl aufheben");
    EXPECT_FALSE(rename->isEnabled());
    EXPECT_TRUE(gdt->isEnabled());
    QFile::remove(m_inbox + "/b.pdf");
    runSync(m_ctrl->refreshFiles());
    EXPECT_EQ(screen.model().rowCount(), 1);
    EXPECT_EQ(child<QLabel>(screen, "mailInboxLine")->text(), "Posteingang (1 Datei – 2 ausgewählt)");
}

// Listings asked for while one runs start none beside it: they share the next one. The screen shows
// its result by difference, so the current row and the selection stay on their files.
TEST_F(MailScreenTest, RelistsShareTheNextAndTheListChangesByDifference) {
    put("a.pdf");
    put("c.pdf");
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    auto* table = child<QTableView>(screen, "mailFileTable");
    ASSERT_NE(table, nullptr);
    const int row = int(screen.model().listedNames().indexOf("c.pdf"));
    table->setCurrentIndex(screen.model().index(row, MailListModel::FileName));
    screen.model().select("c.pdf");
    QSignalSpy reset(&screen.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&screen.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy passes(&m_ctrl->listings(), &core::PassQueue::passEnded);

    QCoro::Task<> first = m_ctrl->refreshFiles();
    put("b.pdf");
    QCoro::Task<> second = m_ctrl->refreshFiles();
    QCoro::Task<> third = m_ctrl->refreshFiles();
    runSync(std::move(third));
    runSync(std::move(second));
    runSync(std::move(first));

    EXPECT_EQ(passes.count(), 2);
    EXPECT_EQ(screen.model().rowCount(), 3);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(screen.model().rowAt(table->currentIndex().row())->file.fileName, "c.pdf");
    EXPECT_EQ(screen.model().selection(), QStringList{"c.pdf"});
}

// Saving an empty id on a file without one changes nothing.
TEST_F(MailScreenTest, EditIdDialogPrefillAndEmptyText) {
    put("a.pdf");
    runSync(m_ctrl->refreshFiles());
    MailEditIdDialog dialog(m_ctrl->files().front());
    auto* field = dialog.findChild<QLineEdit*>("editIdField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->accessibleName(), "Neue ID");
    dialog.findChild<QPushButton*>("editIdCancel")->click();
    EXPECT_FALSE(dialog.result().has_value()) << "Cancel gives no value";
}

TEST_F(MailScreenTest, HeaderBoxSelectsAllOrClears) {
    put("a.pdf");
    put("b.pdf");
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    auto* box = child<QCheckBox>(screen, "mailSelectAllBox");
    box->click();
    EXPECT_EQ(screen.model().selection().size(), 2);
    EXPECT_EQ(box->checkState(), Qt::Checked);
    screen.model().setSelection({"a.pdf"});
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    box->click();
    EXPECT_TRUE(screen.model().selection().isEmpty());
}

// Without a selection the triggers (also the shortcuts') do nothing and ask nothing.
TEST_F(MailScreenTest, TriggersWithoutSelectionDoNothing) {
    put("a.pdf", R"({"patientId":"1"})");
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    screen.triggerDelete();
    screen.triggerGdtExport();
    screen.triggerArchive();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_dialogs.asked.isEmpty());
    EXPECT_TRUE(QFile::exists(m_inbox + "/a.pdf"));
}

// A click on the sender opens a mail to the address alone; a click on the row opens the file and selects it.
TEST_F(MailScreenTest, ClicksOnSenderAndRow) {
    put("a.pdf", R"({"sender":"Labor Nord <labor@example.org>"})");
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    auto* table = child<QTableView>(screen, "mailFileTable");
    Q_EMIT table->clicked(screen.model().index(0, MailListModel::From));
    ASSERT_EQ(m_mail.opened.size(), 1);
    EXPECT_EQ(m_mail.opened.front().toString(), "mailto:labor@example.org");
    EXPECT_TRUE(screen.model().selection().isEmpty());
    Q_EMIT table->clicked(screen.model().index(0, MailListModel::Received));
    EXPECT_EQ(screen.model().selection(), QStringList{"a.pdf"});
    Q_EMIT table->clicked(screen.model().index(0, MailListModel::Received));
    EXPECT_EQ(screen.model().selection(), QStringList{"a.pdf"}) << "a click never deselects";
    // Both clicks opened the file (a viewing copy).
    EXPECT_TRUE(test::waitUntil([this]() { return m_opener.opened.size() == 2; }));
}

// By keyboard: Space ticks and unticks the current row, Enter opens it, and the row's menu lists the
// entries without a button first, then every button of the row from left to right.
TEST_F(MailScreenTest, KeyboardTicksOpensAndListsEveryButton) {
    put("a.pdf", R"({"sender":"Labor Nord <labor@example.org>"})");
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    screen.show();
    QApplication::setActiveWindow(&screen);
    auto* table = child<core::ui::documents::DocumentTableView>(screen, "mailFileTable");
    table->setFocus();
    table->setCurrentIndex(screen.model().index(0, MailListModel::Received));
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_EQ(screen.model().selection(), QStringList{"a.pdf"});
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_TRUE(screen.model().selection().isEmpty());
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([this]() { return m_opener.opened.size() == 1; }));
    EXPECT_EQ(screen.model().selection(), QStringList{"a.pdf"}) << "opening ticks the file";

    QStringList ids;
    for (const auto& action : table->actionsOf(0))
        ids << action.id;
    EXPECT_EQ(ids,
              (QStringList{"open", "editId", "mail", "store", "archive", "fhir", "gdt", "rename", "delete"}))
        << "no copy entries for a file without name and birth date";
}

// Every heading reads whole, also the sorted one with its arrow and at the largest text step.
TEST_F(MailScreenTest, HeadingsReadWhole) {
    put("a.pdf", R"({"sender":"Labor Nord <labor@example.org>","lastName":"Muster","dob":"01.02.1990"})");
    runSync(m_ctrl->refreshFiles());
    for (const int step : {0, core::CoreSettingsController::kMaxFontSizeStep}) {
        SCOPED_TRACE(step);
        const test::TextStep text(step);
        VexoMailScreen screen(m_context, *m_ctrl, m_mail);
        waitForRows(screen);
        screen.resize(1024, 600);
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        auto* table = child<core::ui::documents::DocumentTableView>(screen, "mailFileTable");
        test::expectHeadingsWhole(*table->horizontalHeader());
        // The arrow moves to the sender column when the list is sorted by it.
        table->horizontalHeader()->sectionClicked(MailListModel::From);
        test::expectHeadingsWhole(*table->horizontalHeader());
    }
}

// The reception PC (1024×600 at 125 %: the screen 787 wide): the file name keeps a readable length
// beside its one folded button; the sender and the patient give way down to their headings, which read
// whole. A wide window keeps the sender's and the patient's widths.
TEST_F(MailScreenTest, OnASmallWindowTheFileNameReadsAndTheHeadingsStayWhole) {
    put("Mueller_Hans_01.02.1950_Arztbrief.pdf",
        R"({"sender":"Labor Nord <labor@example.org>","lastName":"Mueller","firstName":"Hans","dob":"01.02.1950"})");
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    auto* table = child<core::ui::documents::DocumentTableView>(screen, "mailFileTable");
    auto* delegate = qobject_cast<core::ui::shell::RowActionsDelegate*>(
        table->itemDelegateForColumn(MailListModel::FileName));
    ASSERT_TRUE(delegate);
    for (const int width : {787, 1248}) {
        SCOPED_TRACE(width);
        screen.resize(width, 420);
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        QCoreApplication::processEvents();
        const QRect cell = table->visualRect(screen.model().index(0, MailListModel::FileName));
        table->viewport()->repaint(); // the buttons are measured at their first paint
        int buttons = 0;
        for (const QRect& b : delegate->buttonRects(cell, delegate->shownActions(cell, 0)))
            buttons += b.width() + 2;
        EXPECT_GE(cell.width() - buttons, core::ui::documents::DocumentTableView::kFileNameCharacters *
                                              table->fontMetrics().averageCharWidth())
            << "the file name keeps a readable length";
        EXPECT_LE(cell.right(), table->viewport()->width());
        test::expectHeadingsWhole(*table->horizontalHeader());
        if (width > 1000) {
            EXPECT_GE(table->horizontalHeader()->sectionSize(MailListModel::From), 120);
            EXPECT_GE(table->horizontalHeader()->sectionSize(MailListModel::Patient), 130);
        }
    }
}

// Ctrl+A ticks every file, the menu key and Shift+F10 offer the row's actions as a menu, and a screen
// reader finds every control named and learns a row's buttons from its cells.
TEST_F(MailScreenTest, SelectAllRowMenuAndNamesForAScreenReader) {
    put("a.pdf", R"({"sender":"Labor Nord <labor@example.org>","lastName":"Muster","dob":"01.02.1990"})");
    put("b.pdf");
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    screen.resize(1024, 600);
    screen.show();
    QApplication::setActiveWindow(&screen);
    auto* table = child<core::ui::documents::DocumentTableView>(screen, "mailFileTable");
    table->setFocus();
    table->setCurrentIndex(screen.model().index(0, MailListModel::FileName));
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(child<QLabel>(screen, "mailInboxLine")->text(), "Posteingang (2 Dateien – 2 ausgewählt)");

    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        QTest::keyClick(table, key, modifiers);
        QMenu* menu = nullptr;
        ASSERT_TRUE(test::waitUntil([&]() {
            menu = screen.findChild<QMenu*>("mailFileTableMenu");
            return menu && menu->isVisible();
        })) << key;
        QStringList entries;
        for (const QAction* action : menu->actions())
            entries << action->text();
        for (const char* entry : {"Öffnen", "Patienten-ID ändern", "Ins Archiv verschieben",
                                  "Als GDT exportieren", "Umbenennen", "Löschen"})
            EXPECT_TRUE(entries.contains(QString::fromUtf8(entry))) << entries.join(", ").toStdString();
        menu->close();
        EXPECT_TRUE(test::waitUntil([&]() { return !screen.findChild<QMenu*>("mailFileTableMenu"); }));
    }

    test::expectEveryControlNamed(screen);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->tableInterface(), nullptr);
    const int row = int(screen.model().listedNames().indexOf("a.pdf"));
    QAccessibleInterface* cell = face->tableInterface()->cellAt(row, MailListModel::FileName);
    ASSERT_NE(cell, nullptr);
    for (const char* button : {"Ins Archiv verschieben", "Als GDT exportieren", "Umbenennen", "Löschen"})
        EXPECT_TRUE(cell->text(QAccessible::Description).contains(QString::fromUtf8(button)))
            << cell->text(QAccessible::Description).toStdString();
    QAccessibleInterface* dob = face->tableInterface()->cellAt(row, MailListModel::Dob);
    ASSERT_NE(dob, nullptr);
    EXPECT_TRUE(dob->text(QAccessible::Description).contains("Geburtsdatum kopieren"));
}

// A change of the patient table makes the rows anew on the file worker and shows them by difference:
// a file whose patient came is marked as stored, the ticked files, the sort column and the order stay.
TEST_F(MailScreenTest, RowsFollowAPatientChangeKeepingTicksAndOrder) {
    put("a.pdf", R"({"patientId":"4711","lastName":"Muster","sender":"Labor Nord <nord@example.org>"})");
    put("b.pdf", R"({"sender":"Labor Ost <ost@example.org>"})");
    put("c.pdf", R"({"sender":"Labor West <west@example.org>"})");
    runSync(m_ctrl->refreshFiles());
    VexoMailScreen screen(m_context, *m_ctrl, m_mail);
    waitForRows(screen);
    MailListModel& model = screen.model();
    model.tapHeader(MailListModel::From);
    const QString column = model.sortColumn();
    const bool ascending = model.sortAscending();
    const QStringList order = model.listedNames();
    const auto rowA = [&model]() {
        return model.rowAt(int(model.listedNames().indexOf("a.pdf")));
    };
    ASSERT_NE(rowA(), nullptr);
    EXPECT_FALSE(rowA()->upToDate);
    model.select("a.pdf");
    model.select("c.pdf");
    const QStringList ticked = model.selection();
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    runSync(m_patients->savePatient({"4711", "Anna", "Muster", "01.02.1980", {}, {}}));
    ASSERT_TRUE(test::waitUntil([&]() { return !screen.rowsPending() && rowA()->upToDate; }));
    EXPECT_EQ(model.selection(), ticked);
    EXPECT_EQ(model.sortColumn(), column);
    EXPECT_EQ(model.sortAscending(), ascending);
    EXPECT_EQ(model.listedNames(), order);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(child<QLabel>(screen, "mailInboxLine")->text(), "Posteingang (3 Dateien – 2 ausgewählt)");
}

} // namespace
} // namespace vexo::mail::ui
