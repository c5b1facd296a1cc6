/*
 * Works the settings dialog the way a user does and then compares config.json, the stored tablet
 * keys and the message bar with what should have come of it. start() puts a configuration in place
 * and opens the dialog; edits collect in the dialog's state until "Speichern", while pairing and
 * the template editor write to the file at once. Loading, saving and pairing are asynchronous, so
 * each click is followed by a wait for its visible effect. A common thread is that members the
 * dialog doesn't know survive, and that a file it couldn't parse is never replaced.
 */
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "core/ui/shell/message_bar.h"
#include "fakes/fake_tablet.h"
#include "modules/forms/forms_settings_fixture.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/tablet/tablet_name_dialog.h"
#include "modules/forms/tablet/tablet_qr_dialog.h"
#include "modules/forms/tablet_pairing_fixture.h"
#include "modules/forms/tablet_test_support.h"
#include "modules/forms/ui/forms_settings_dialog.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/app_error.h"
#include "platform/file_worker.h"
#include "support/accessible_names.h"
#include "support/ci_skip.h"
#include "support/fakes.h"
#include "support/fits_screen.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::forms::ui {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test_files::writeFile;

// Covers a save from start to end: an unknown member, a tablet with an unusable address, a removed
// tablet and a typed folder all meet in one file.
TEST_F(FormsSettingsDialogTest, SaveWritesTheWholeFileAndDeletesSecretsOfRemovedTablets) {
    start(R"({"pdf_templates_dir": ")" + under("vorlagen").toUtf8() + R"(", "unbekannt": {"a": [1, 2]},
        "tablets": [{"id": "t1", "name": "Flur", "ip": "http://192.168.1.5:8080"},
                    {"id": "t2", "name": "Empfang", "ip": "kaputt"}],
        "Anamnese": {"suffix": "alt", "results": 1, "export_fields": ["f"]}})");
    // Both tablets have a stored key, so the test can tell the removal of one key from the loss of
    // all.
    m_secrets.entries = {{"vexoforms_tablet_pairing_t1", "s1"}, {"vexoforms_tablet_pairing_t2", "s2"}};
    EXPECT_TRUE(find<QLabel>("tabletStatus1")->text().startsWith("Ungültige IP (kaputt)"));

    QTest::mouseClick(find("removeTablet0"), Qt::LeftButton);
    // The removal is complete once the state has one tablet left; saving before that could still
    // write both.
    ASSERT_TRUE(test::waitUntil([this]() { return m_dialog->state().tablets.size() == 1; }));
    // The surrounding blanks are typed on purpose: the file must hold the text exactly as entered.
    QTest::keyClicks(find<QLineEdit>("transferDirField"), " /tmp/x ");
    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this]() { return m_dialog->result() == QDialog::Accepted; }))
        << message().toStdString();

    const QByteArray bytes = readFile(configFile());
    // The raw bytes are compared because parsing would hide the four-space indent and the position
    // of the first member.
    EXPECT_TRUE(bytes.startsWith("{\n    \"pdf_templates_dir\"")) << bytes.toStdString();
    const json written = json::parse(bytes.toStdString());
    EXPECT_EQ(written["unbekannt"], json::parse(R"({"a": [1, 2]})"));
    // An address the dialog marks as invalid is still written back unchanged, so a save doesn't
    // cost the user a tablet that was merely mistyped.
    EXPECT_EQ(written["tablets"], json::parse(R"([{"id": "t2", "name": "Empfang", "ip": "kaputt"}])"));
    EXPECT_EQ(written["tablet_transfer_dir"], " /tmp/x ");
    EXPECT_EQ(written["Anamnese"]["suffix"], "alt") << "members the dialog does not set stay";
    // This member was not in the file; the save derives it. The form name, one {Ergebnis} for
    // results = 1 and the suffix "alt" give "Anamnese: {Ergebnis} alt".
    EXPECT_EQ(written["Anamnese"]["akten_format"], "Anamnese: {Ergebnis} alt");
    // The key's name is a fixed prefix followed by the tablet id, so removing t1 must not touch
    // the entry of t2.
    EXPECT_FALSE(m_secrets.entries.contains("vexoforms_tablet_pairing_t1"));
    EXPECT_TRUE(m_secrets.entries.contains("vexoforms_tablet_pairing_t2"));
}

// Pairing records its host and ports and then writes the new tablet with the dialog's whole state;
// "Speichern" afterwards keeps every key.
TEST_F(FormsSettingsDialogTest, PairingThenSavingKeepsEveryKey) {
    // The fake tablet listens on this address, and a loopback one won't do; a machine without a
    // network can't run the test.
    const std::optional<QHostAddress> address = tablet::ownAddress();
    if (!address)
        VEXO_SKIP_OUTSIDE_CI("no non-loopback IPv4 address on this machine");
    test::FakeTablet tabletApp;
    ASSERT_TRUE(tabletApp.start(*address));
    // Free ports are picked at run time so that parallel runs and other programs don't collide
    // with fixed numbers.
    m_settings.tabletCallbackPort = tablet_test::freePort();
    const quint16 firstPort = tablet_test::freePort();
    // The pairing port is set in the file beforehand. The checks below can then tell that pairing
    // used this port and kept it.
    start(R"({"unbekannt": [1], "vexoforms_pairing_port": )" + QByteArray::number(firstPort) + "}");
    auto interfaces = std::make_shared<tablet_test::FixedInterfaces>();
    // One fixed interface makes the host in the QR text predictable. The address doesn't belong to
    // this machine, which is why the fake tablet's test URL is redirected to loopback further
    // down.
    interfaces->entries = {{"wlan0", {QHostAddress("192.168.77.5")}}};
    // Has to come before the button is clicked, since pairing takes its interfaces from these
    // services.
    m_controller->tablets().setServices({&m_secrets, interfaces, {}});
    m_dialogs.real << QStringLiteral("tabletNameDialog");

    find("pairTabletButton")->click();
    tablet::TabletQrDialog* qr = nullptr;
    // The QR dialog is created asynchronously as a child of the settings dialog, so it is looked
    // up repeatedly until it is there.
    ASSERT_TRUE(test::waitUntil([&]() {
        return (qr = m_dialog->findChild<tablet::TabletQrDialog*>()) != nullptr;
    })) << message().toStdString();
    ASSERT_TRUE(tabletApp.adoptQrText(qr->qrText().toUtf8()));
    // The pairing server listens on every address, this machine's loopback included.
    tabletApp.pairingTestUrl.replace("192.168.77.5", "127.0.0.1");
    // Host and ports are already on disk while the QR code is showing, before the tablet has
    // answered.
    json written = configJson();
    EXPECT_EQ(written["vexoforms_pairing_host"], "192.168.77.5");
    EXPECT_EQ(written["vexoforms_pairing_port"], firstPort);
    EXPECT_EQ(written["tablet_callback_port"], m_settings.tabletCallbackPort);

    ASSERT_EQ(test::runSync(tabletApp.pairingTest(tabletApp.baseUrl().mid(7))).status, 200);
    tablet::TabletNameDialog* naming = nullptr;
    // The name is asked for after the tablet's test request came in; the dialog can't be found any
    // earlier.
    ASSERT_TRUE(test::waitUntil(
        [&]() { return (naming = m_dialog->findChild<tablet::TabletNameDialog*>()) != nullptr; }));
    naming->findChild<QLineEdit*>("tabletNameField")->setText("Empfang");
    naming->findChild<QPushButton*>("saveTabletNameButton")->click();
    // The file has no "tablets" member until the name is saved, so value() supplies an empty array
    // and the wait simply goes on.
    ASSERT_TRUE(test::waitUntil([this]() {
        return configJson().value("tablets", json::array()).size() == 1;
    })) << message().toStdString();
    written = configJson();
    // Neither folder was in the starting file. Their presence as empty strings shows that the
    // whole state was written with the new tablet, before "Speichern" was pressed.
    EXPECT_EQ(written["pdf_templates_dir"], "") << "the pairing writes the dialog's state";
    EXPECT_EQ(written["tablet_transfer_dir"], "");

    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this]() { return m_dialog->result() == QDialog::Accepted; }))
        << message().toStdString();
    written = configJson();
    // The dialog was opened before pairing added its host, ports and tablet. A save built from
    // what was read at that time would lose them.
    for (const char* key : {"unbekannt", "vexoforms_pairing_host", "vexoforms_pairing_port",
                            "tablet_callback_port", "tablets", "pdf_templates_dir", "tablet_transfer_dir"})
        EXPECT_TRUE(written.contains(key)) << key << " in " << written.dump();
    EXPECT_EQ(written["vexoforms_pairing_port"], firstPort);
    EXPECT_EQ(written["tablet_callback_port"], m_settings.tabletCallbackPort);
    EXPECT_EQ(written["tablets"][0]["name"], "Empfang");
    EXPECT_EQ(written["unbekannt"], json::array({1}));
    // The key is filed under the id from the pairing itself, not under the name the user typed.
    EXPECT_TRUE(
        m_secrets.entries.contains(QStringLiteral("vexoforms_tablet_pairing_") + tabletApp.pairingId));
}

TEST_F(FormsSettingsDialogTest, AKeyTheKeychainKeepsIsLoggedAsAWarningAndTheSaveGoesOn) {
    start(R"({"tablets": [{"id": "t1", "name": "Flur", "ip": "http://192.168.1.5:8080"}]})");
    m_secrets.entries = {{"vexoforms_tablet_pairing_t1", "s1"}};
    // Makes the removal of a key fail. The tablet is gone from the dialog at that point, and a
    // locked keychain must not keep the user from saving.
    m_secrets.removeFailure = QStringLiteral("Schlüsselbund gesperrt");

    QTest::mouseClick(find("removeTablet0"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this]() { return m_dialog->state().tablets.isEmpty(); }));
    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    // An accepted dialog shows that the failure was not treated as a failed save.
    ASSERT_TRUE(test::waitUntil([this]() { return m_dialog->result() == QDialog::Accepted; }))
        << message().toStdString();

    EXPECT_EQ(configJson()["tablets"], json::array());
    const QStringList lines = m_log->lines(QStringLiteral("Vexoforms"));
    EXPECT_TRUE(lines.contains("WARN|Tablet-Schlüssel konnte nicht gelöscht werden: Schlüsselbund gesperrt"))
        << lines.join('\n').toStdString();
    // The printer list of the machine running the test may fail too: a warning as well, never a
    // "user" named after a level word outside the log's vocabulary.
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith("WARN|")) << line.toStdString();
}

TEST_F(FormsSettingsDialogTest, ACorruptedFileSurvivesSaving) {
    // The text breaks off inside a member name and can't be parsed. The dialog therefore has no
    // tablets to show, and a save from its state would wipe out t1.
    const QByteArray corrupted = R"({"tablets": [{"id": "t1", "ip": "x"}], "abgeschnitten)";
    start(corrupted);
    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    // The wait is for the error text, since a refused save never turns the result into Accepted.
    ASSERT_TRUE(
        test::waitUntil([this]() { return message().startsWith("Fehler beim Laden von config.json: "); }));
    EXPECT_EQ(readFile(configFile()), corrupted);
    // The dialog stays open, so the user sees the error and keeps the edits.
    EXPECT_NE(m_dialog->result(), QDialog::Accepted);
}

// The template editor's save writes its form at once; the dialog's other edits stay unsaved, and a
// configuration that failed to load is never overwritten.
TEST_F(FormsSettingsDialogTest, EditorSaveWritesOnlyItsForm) {
    start(R"({"pdf_templates_dir": ")" + under("vorlagen").toUtf8() +
          R"(", "tablet_transfer_dir": "alt", "ANAMNESE": {"custom_name": "Anamnese-Bogen", "x_eigen": 7}})");
    // Typed into the field but not saved. The file must still say "alt" after the editor's save.
    QTest::keyClicks(find<QLineEdit>("transferDirField"), "neu");
    PdfFormConfig edited;
    edited.mappingLastName = QStringLiteral("Nachname");
    edited.exportFields = {QStringLiteral("Summe"), QStringLiteral("Raucher")};
    edited.results = 2;
    // The file knows this form as ANAMNESE. The name is matched without regard to case, and the
    // existing entry is updated in place of a second one beside it.
    test::runSync(m_dialog->saveFromEditor(QStringLiteral("Anamnese"), edited));

    const json written = configJson();
    EXPECT_EQ(written["tablet_transfer_dir"], "alt");
    EXPECT_FALSE(written.contains("Anamnese")) << "the stored letter case is kept";
    EXPECT_EQ(written["ANAMNESE"]["mapping_last_name"], "Nachname");
    EXPECT_EQ(written["ANAMNESE"]["results"], 2);
    // The edited form carries no custom name, and the stored one stays: the editor's save leaves
    // this member to the dialog.
    EXPECT_EQ(written["ANAMNESE"]["custom_name"], "Anamnese-Bogen");
    // The record format is derived again on this path too, although the editor passed none.
    EXPECT_FALSE(written["ANAMNESE"]["akten_format"].get<std::string>().empty());

    const QByteArray corrupted = R"({"Anamnese": {"results": 1}, "abgeschnitten)";
    writeFile(configFile(), corrupted);
    // The dialog is built anew so that it meets the broken file while loading, as it would after a
    // restart.
    open();
    // Stays empty if nothing is thrown, and the prefix check below then fails; no separate check
    // for the exception is needed.
    QString error;
    try {
        test::runSync(m_dialog->saveFromEditor(QStringLiteral("Anamnese"), edited));
    } catch (const platform::AppError& e) {
        error = e.message();
    }
    EXPECT_TRUE(error.startsWith("Fehler beim Laden von config.json: ")) << error.toStdString();
    EXPECT_EQ(readFile(configFile()), corrupted);
}

TEST_F(FormsSettingsDialogTest, AWrongKindShowsAnErrorInsteadOfOpeningTheEditor) {
    // Both members have the wrong JSON type: text in place of a boolean and text in place of a
    // list. The dialog must still open with such a file.
    start(R"({"pdf_templates_dir": ")" + under("vorlagen").toUtf8() +
          R"(", "Anamnese": {"print_only": "true", "formulas": "keine Liste"}})");
    QSignalSpy editor(m_dialog.get(), &FormsSettingsDialog::templateEditorRequested);
    // The text "true" is not taken for the boolean, so the box stays unchecked.
    EXPECT_FALSE(find<QCheckBox>("printOnly_Anamnese")->isChecked());
    QTest::mouseClick(find("editTemplate_Anamnese"), Qt::LeftButton);
    // The message is awaited first; counting signals right after the click would pass even if the
    // editor were requested a moment later.
    ASSERT_TRUE(test::waitUntil([this]() { return message().startsWith("Fehler: "); }));
    EXPECT_EQ(editor.size(), 0);

    // A form without a broken entry opens the editor, which shows that the zero above comes from
    // the bad entry and not from a dead signal. The second argument is the template's full path.
    QTest::mouseClick(find("editTemplate_Herz-Kreislauf_Bogen"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&editor]() { return editor.size() == 1; }));
    EXPECT_EQ(editor.at(0).at(1).toString(), under("vorlagen/Herz-Kreislauf_Bogen.pdf"));
}

// Takes one form from an installation with unsaved edits to a fresh one, where the stored spelling
// ANAMNESE meets the template Anamnese.
TEST_F(FormsSettingsDialogTest, ExportThenImportIntoAFreshConfiguration) {
    start(
        R"({"pdf_templates_dir": ")" + under("vorlagen").toUtf8() +
        R"(", "ANAMNESE": {"custom_name": "Anamnese", "export_fields": ["a"], "results": 1, "eigen": true}})");
    // Typed text is appended to the loaded name, so "Anamnese" becomes "Anamnese neu". It is not
    // saved before the export.
    QTest::keyClicks(find<QLineEdit>("customName_Anamnese"), " neu");
    m_dialogs.real << "formChoiceDialog";
    // Answers the folder picker in advance, while the form choice itself is operated for real.
    m_dialogs.folders.push_back(under("export"));
    QDir().mkpath(under("export"));
    QTest::mouseClick(find("exportButton"), Qt::LeftButton);
    QDialog* choice = test::openDialog("formChoiceDialog");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->windowTitle(), "Formularkonfigurationen exportieren");
    test::expectEveryControlNamed(*choice);
    test::expectFitsItsScreen(*choice);
    // For an export the forms start unchosen, so Space ticks this one. The box carries the
    // template's spelling, the exported member that of the file.
    QTest::keyClick(choice->findChild<QCheckBox*>("choice_Anamnese"), Qt::Key_Space);
    ASSERT_TRUE(test::press(choice, "choiceAcceptButton"));
    ASSERT_TRUE(test::waitUntil([this]() { return message().startsWith("Erfolgreich exportiert nach:\n"); }))
        << message().toStdString();
    const QStringList files = QDir(under("export")).entryList({"vexoforms_export_*.json"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString exportFile = under("export/") + files.first();
    const json exported = json::parse(readFile(exportFile).toStdString());
    ASSERT_TRUE(exported.contains("ANAMNESE")) << exported.dump();
    // The export takes the name from the dialog's current state; config.json still holds the old
    // one.
    EXPECT_EQ(exported["ANAMNESE"]["custom_name"], "Anamnese neu");
    EXPECT_EQ(exported["ANAMNESE"]["eigen"], true);

    // A second installation: nothing configured yet.
    writeFile(configFile(), R"({"pdf_templates_dir": ")" + under("vorlagen").toUtf8() + R"("})");
    // Reopening drops the unsaved edit as well, so the new name can come from nowhere but the
    // imported file.
    open();
    m_dialogs.files.push_back(exportFile);
    QTest::mouseClick(find("importButton"), Qt::LeftButton);
    // Every configuration of the file is offered chosen.
    choice = test::openDialog("formChoiceDialog");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->windowTitle(), "Formularkonfigurationen importieren");
    // On import the boxes are named after the members of the file, hence the capital letters here.
    EXPECT_TRUE(choice->findChild<QCheckBox*>("choice_ANAMNESE")->isChecked());
    ASSERT_TRUE(test::press(choice, "choiceAcceptButton"));
    ASSERT_TRUE(test::waitUntil([this]() {
        return message().startsWith("Konfigurationen erfolgreich importiert.");
    })) << message().toStdString();
    // The import fills the dialog's fields and the file follows with "Speichern".
    EXPECT_EQ(find<QLineEdit>("customName_Anamnese")->text(), "Anamnese neu");
    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this]() { return m_dialog->result() == QDialog::Accepted; }));
    // The dialog's state wrote the form under the template's spelling before the import matched it.
    EXPECT_EQ(configJson()["Anamnese"], exported["ANAMNESE"]);
    // Both spellings side by side would leave two entries for one template.
    EXPECT_FALSE(configJson().contains("ANAMNESE"));
}

TEST_F(FormsSettingsDialogTest, ImportFailuresLeaveTheStateAlone) {
    start(R"({"pdf_templates_dir": ")" + under("vorlagen").toUtf8() +
          R"(", "Anamnese": {"custom_name": "A"}})");
    struct Case {
        QByteArray bytes;
        const char* message;
    };
    // The first file parses but is an array, the second is an object without a form. Each has its
    // own message, so the user can tell a wrong file from an empty one.
    const Case cases[] = {{"[1]", "Fehler beim Import: Die Datei enthält kein JSON-Objekt."},
                          {"{}", "Fehler beim Import: Keine Formulare in Datei gefunden."}};
    for (const Case& c : cases) {
        writeFile(under("import.json"), c.bytes);
        // One answer is used up per click on the import button, so each case adds its own.
        m_dialogs.files.push_back(under("import.json"));
        QTest::mouseClick(find("importButton"), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&]() { return message() == QString::fromUtf8(c.message); }))
            << message().toStdString();
        EXPECT_EQ(m_dialog->state().formStates["Anamnese"].customName, "A");
        // Each case starts with an empty message bar.
        find<core::ui::shell::MessageBar>("formsSettingsMessage")->clear();
    }
}

// Opened with every section, the dialog fits a small screen, names each control for a screen reader
// and counts its templates in the number German needs.
TEST_F(FormsSettingsDialogTest, OpenSectionsFitNameTheirControlsAndCountTemplates) {
    start(R"({"pdf_templates_dir": ")" + under("vorlagen").toUtf8() + R"(",
        "tablets": [{"id": "t1", "name": "Flur", "ip": "http://192.168.1.5:8080"}]})");
    // Section headers are checkable buttons. Those already open are skipped because a click would
    // close them again.
    const auto openAll = [this]() {
        m_dialog->show();
        for (QToolButton* header : m_dialog->findChildren<QToolButton*>())
            if (header->objectName().endsWith("Header") && !header->isChecked())
                header->click();
    };
    openAll();
    EXPECT_EQ(find<QLabel>("formsSubtitle")->text(), "2 Formular(e) konfiguriert");
    test::expectFitsItsScreen(*m_dialog);
    test::expectEveryControlNamed(*m_dialog);
    {
        // And over the window on the reception screen, at the largest text step.
        test::ReceptionScreen reception;
        core::AppContext context{logger(core::kSystemModule)};
        context.dialogs = &m_dialogs;
        FormsSettingsDialog small(*m_controller, context, m_processes,
                                  core::Logger(QStringLiteral("Vexoforms"), m_log), &reception.window());
        // An empty printer list keeps the dialog's width independent of the printers installed on
        // the machine.
        small.setPrinterSource([]() -> QCoro::Task<QStringList> { co_return QStringList{}; });
        // Sections are filled while loading; measured earlier, the dialog would fit without its
        // contents.
        ASSERT_TRUE(test::waitUntil([&small]() { return !small.isLoading(); }));
        small.show();
        for (QToolButton* header : small.findChildren<QToolButton*>())
            if (header->objectName().endsWith("Header") && !header->isChecked())
                header->click();
        test::expectFitsItsScreen(small);
        test::expectEveryControlNamed(small);
    }

    ASSERT_TRUE(QFile::remove(under("vorlagen/Anamnese.pdf")));
    // The old dialog goes first, then the controller reads the folder again, and the new dialog is
    // built from that. The count drops from two to one.
    m_dialog.reset();
    test::runSync(m_controller->initialize());
    open();
    openAll();
    EXPECT_EQ(find<QLabel>("formsSubtitle")->text(), "1 Formular konfiguriert");
    // All matching labels are collected, so the comparison also fails if the count appears twice
    // or not at all.
    QStringList counts;
    for (QLabel* label : m_dialog->findChildren<QLabel*>())
        if (label->text().endsWith(" im Ordner"))
            counts << label->text();
    EXPECT_EQ(counts, QStringList{"1 Vorlage im Ordner"});
}

} // namespace
} // namespace vexo::forms::ui
