/*
 * Opens dialogs of the forms module for real and ends them by button, Enter, Escape, the window's
 * close button or the loss of their parent. Most tests walk a table: a row starts the coroutine
 * that asks, which stops at the open dialog, then finds the dialog by its object name, ends it,
 * lets the coroutine finish and checks what the asking code did. Where the fake dialog service is
 * used, the dialog's id goes into its real list before the question is asked. The tests of the
 * discard question share closeWindow, which drives both the window and the question.
 */
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <functional>

#include "modules/forms/editor/pdf_editor_ui.h"
#include "modules/forms/form_jobs_fixture.h"
#include "modules/forms/forms_settings_fixture.h"
#include "modules/forms/run/ask_string_dialog.h"
#include "modules/forms/tablet_pairing_fixture.h"
#include "modules/forms/ui/forms_screen.h"
#include "modules/forms/ui/screen_run_context.h"
#include "pdf_editor_fixture.h"
#include "support/ci_skip.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"

// The forms module's own dialogs, opened for real through the code that asks them, answered with their
// real buttons and keys, and the effect on the asking code checked.
namespace vexo::forms {
namespace {

using json = nlohmann::ordered_json;

using test::Ending;

// One way to end a dialog. The name labels the row in a failure. The button matters for
// Ending::Press and may be given by object name or by visible text, like "targetTablet1" and
// "Lokal am PC öffnen" in the first table; the other endings leave it empty.
struct Answer {
    const char* name;
    Ending ending;
    QString button;
};

// Ends the open dialog or window the row's way; `dropParent` deletes what the dialog was opened over.
[[nodiscard]] bool answer(QWidget* window, const Answer& a, const std::function<void()>& dropParent = {}) {
    return test::endDialog(window, a.ending, a.button, dropParent);
}

// Toggles a check box or clicks a button of the dialog from the keyboard: focus on it, then Space;
// false when it has none.
bool toggle(QWidget* dialog, const QString& name) {
    QAbstractButton* button = test::dialogButton(dialog, name);
    if (!button)
        return false;
    // Focus moves with its events only in the active window.
    button->window()->activateWindow();
    if (!QTest::qWaitForWindowActive(button->window()))
        return false;
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    return true;
}

// Closes a window with edits the row's way and answers "Änderungen verwerfen?" when the row expects
// it (asked over that window, keeping the edits by default); then the window is closed or still open.
void closeWindow(QWidget* window, test::FakeDialogService& dialogs, const Answer& closing,
                 const std::optional<Answer>& question, bool closed) {
    dialogs.asked.clear();
    // The ASSERT macros need a function that returns void, and a failure ends this function alone.
    // The callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE, which stops them too.
    ASSERT_TRUE(answer(window, closing));
    if (question) {
        QDialog* asking = test::openDialog(QStringLiteral("confirmDialog"));
        ASSERT_NE(asking, nullptr);
        EXPECT_EQ(asking->windowTitle(), QStringLiteral("Änderungen verwerfen?"));
        EXPECT_EQ(asking->parentWidget(), window);
        test::expectNoDestructiveDefault(*asking);
        ASSERT_TRUE(answer(asking, *question));
        ASSERT_TRUE(test::waitUntil([&]() { return !asking->isVisible(); }));
    }
    // The list was cleared above, so this counts the questions of this closing alone. With no
    // question expected it must be 0, which also catches one that was asked and left open.
    EXPECT_EQ(dialogs.asked.size(), question ? 1 : 0);
    // For a window that should close, this waits until it is hidden. For one that should stay,
    // closed is false and the condition is already true while it is visible, so the wait ends at
    // once. The window has to outlive its closing, which it does because the callers own it.
    EXPECT_TRUE(test::waitUntil([&]() { return window->isVisible() != closed; }));
    EXPECT_EQ(window->isVisible(), !closed);
}

// "Ziel auswählen" over the forms screen with two remote tablets: the clicked tablet's job, a local
// job, or none.
class TargetChoiceDialog : public FormJobsTest {
protected:
    void SetUp() override {
        FormJobsTest::SetUp();
        m_forms.vexoformsConfigPath = m_dir.filePath(QStringLiteral("config"));
        writeFile(QDir(m_forms.vexoformsConfigPath).filePath(QStringLiteral("config.json")),
                  R"({"tablets": [{"id":"a","name":"Empfang","ip":"http://203.0.113.10:8080"},)"
                  R"({"id":"b","name":"Wartezimmer","ip":"http://198.51.100.7:8080"}]})");
        m_dialogs.real << QStringLiteral("targetChoiceDialog");
    }
    void TearDown() override {
        // The screen was built on the controller and dialog service of the base fixture, so it has
        // to be gone before those are torn down.
        m_view.reset();
        FormJobsTest::TearDown();
    }
    std::unique_ptr<ui::FormsScreen> m_view;
};

TEST_F(TargetChoiceDialog, StartsTheChosenJob) {
    // The flag started tells whether a run is expected; pcOnly and tablet are compared only then.
    // The tablet is the id from config.json, with no value when the form opens on this PC.
    struct Case {
        Answer answer;
        bool started;
        bool pcOnly;
        std::optional<QString> tablet;
    };
    // The object names count from 0, so targetTablet1 is the second entry, Wartezimmer with id b.
    // The first tablet is pressed by its text instead, the name with the address in brackets,
    // which checks that text as well.
    const QList<Case> cases{
        {{"second tablet", Ending::Press, "targetTablet1"}, true, false, QStringLiteral("b")},
        {{"first tablet", Ending::Press, "Empfang (http://203.0.113.10:8080)"},
         true,
         false,
         QStringLiteral("a")},
        {{"this PC", Ending::Press, "Lokal am PC öffnen"}, true, true, std::nullopt},
        {{"Abbrechen", Ending::Press, "targetCancel"}, false, false, std::nullopt},
        {{"Escape", Ending::Escape, {}}, false, false, std::nullopt},
        {{"screen closed", Ending::ParentGone, {}}, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.name);
        // Each row begins with an empty run record and a new screen: the sizes below count this
        // row's runs alone, and a row that closes the screen leaves none for a row after it.
        m_run = {};
        m_view = std::make_unique<ui::FormsScreen>(*m_controller, m_dialogs);
        m_view->show();
        // A QCoro task starts running when it is created, so startForm is already waiting at the
        // dialog here. The task has to be kept until runSync finishes it.
        QCoro::Task<> starting = m_view->startForm(QStringLiteral("Anamnese"));
        QDialog* dialog = test::openDialog(QStringLiteral("targetChoiceDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Ziel auswählen"));
        EXPECT_EQ(dialog->parentWidget(), m_view.get());
        EXPECT_TRUE(test::dialogButton(dialog, QStringLiteral("targetTablet1")));
        EXPECT_FALSE(test::dialogButton(dialog, QStringLiteral("targetTablet2"))) << "two tablets offered";
        test::expectNoDestructiveDefault(*dialog);
        QPointer<QDialog> watched(dialog);
        ASSERT_TRUE(answer(dialog, c.answer, [this]() { m_view.reset(); }));
        vexo::test::runSync(std::move(starting));
        EXPECT_TRUE(test::waitUntil([&]() { return !watched; })) << "the dialog is let go";
        // The job runs on its own once started; without one, startForm has ended without starting it.
        if (c.started) {
            ASSERT_TRUE(test::waitUntil([&]() { return m_run.patients.size() == 1; }));
        }
        ASSERT_TRUE(test::waitUntil([&]() { return !m_controller->requests().isProcessing(); }));
        ASSERT_EQ(m_run.patients.size(), c.started ? 1 : 0);
        if (c.started) {
            EXPECT_EQ(m_run.pcOnly.first(), c.pcOnly);
            EXPECT_EQ(m_run.tablets.first(), c.tablet);
        }
    }
}

// "Eingabe erforderlich" of a form run, asked over the screen through the dialog service.
class AskStringDialogTest : public test::LoggedTest {
protected:
    test::FakeDialogService m_dialogs;
};

TEST_F(AskStringDialogTest, GivesTheTextAsTypedOrNothing) {
    // The member given is what askString returns: no value when the question was given up, an
    // empty text when OK was pressed without typing. The two must stay apart, as only the first is
    // a cancel.
    struct Case {
        Answer answer;
        QString typed;
        std::optional<QString> given;
    };
    // The blanks around 12 are kept, because askString hands on the text as typed. In the
    // cancelled rows x is typed first, to show that it isn't handed on.
    const QList<Case> cases{
        {{"OK", Ending::Press, "askStringOk"}, QStringLiteral(" 12 "), QStringLiteral(" 12 ")},
        {{"OK without text", Ending::Press, "OK"}, QString(), QString()},
        {{"Enter", Ending::Enter, {}}, QStringLiteral("7"), QStringLiteral("7")},
        {{"Abbrechen", Ending::Press, "askStringCancel"}, QStringLiteral("x"), std::nullopt},
        {{"Escape", Ending::Escape, {}}, QStringLiteral("x"), std::nullopt},
        {{"screen closed", Ending::ParentGone, {}}, QStringLiteral("x"), std::nullopt},
    };
    m_dialogs.real << QStringLiteral("askStringDialog");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.name);
        // Held by a pointer so that the row "screen closed" can delete it while the dialog is
        // open. The context stays alive then, and askString still has to end, with no value.
        auto screen = std::make_unique<QWidget>();
        screen->show();
        ui::ScreenRunContext context(screen.get(), nullptr, m_dialogs);
        QCoro::Task<std::optional<QString>> asking =
            context.askString(QStringLiteral("Bitte Wert manuell eingeben:"));
        auto* dialog = test::openDialog<run::AskStringDialog>(QStringLiteral("askStringDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Eingabe erforderlich"));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("askStringPrompt"))->text(),
                  QStringLiteral("Bitte Wert manuell eingeben:"));
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("askStringField"));
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->text().isEmpty());
        test::expectNoDestructiveDefault(*dialog);
        QTest::keyClicks(field, c.typed);
        ASSERT_TRUE(answer(dialog, c.answer, [&screen]() { screen.reset(); }));
        EXPECT_EQ(vexo::test::runSync(std::move(asking)), c.given);
    }
    // The ids aren't cleared between the rows, so six rows must leave six entries: each question
    // went through the dialog service once.
    EXPECT_EQ(m_dialogs.askedIds.size(), cases.size());
    EXPECT_TRUE(std::all_of(m_dialogs.askedIds.cbegin(), m_dialogs.askedIds.cend(),
                            [](const QString& id) { return id == QLatin1String("askStringDialog"); }));
}

TEST_F(AskStringDialogTest, AsksOverTheWindowWhileAnotherTabIsInFront) {
    QWidget window;
    // A stacked widget shows just its current page, so index 1 hides the screen while it stays
    // inside the window. The widgets made with new belong to the window through tabs and are
    // deleted with it.
    auto* tabs = new QStackedWidget(&window);
    auto* screen = new QWidget;
    tabs->addWidget(screen);
    tabs->addWidget(new QWidget);
    tabs->setCurrentIndex(1);
    window.show();
    ASSERT_FALSE(screen->isVisible());
    m_dialogs.real << QStringLiteral("askStringDialog");
    ui::ScreenRunContext context(screen, nullptr, m_dialogs);
    EXPECT_TRUE(context.isOpen());
    QCoro::Task<std::optional<QString>> asking =
        context.askString(QStringLiteral("Bitte Wert manuell eingeben:"));
    auto* dialog = test::openDialog<run::AskStringDialog>(QStringLiteral("askStringDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), &window);
    QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("askStringField")), QStringLiteral("42"));
    ASSERT_TRUE(vexo::test::press(dialog, QStringLiteral("askStringOk")));
    EXPECT_EQ(vexo::test::runSync(std::move(asking)), QStringLiteral("42"));
}

// The check-box choice of export and import in the forms settings.
class FormChoiceDialog : public ui::FormsSettingsDialogTest {
protected:
    void SetUp() override {
        FormsSettingsDialogTest::SetUp();
        // The JSON is put together from raw strings around the path of the template folder. Two
        // forms are configured, one with a hyphen and an underscore in its key. The call also
        // creates the settings dialog, which the export test goes on to use.
        start(
            R"({"pdf_templates_dir": ")" + under("vorlagen").toUtf8() +
            R"(", "Anamnese": {"custom_name": "Anamnese-Bogen"}, "Herz-Kreislauf_Bogen": {"custom_name": "Herz"}})");
        m_dialogs.real << QStringLiteral("formChoiceDialog");
        QDir().mkpath(under("export"));
    }
    QStringList exported() const {
        return QDir(under("export")).entryList({QStringLiteral("vexoforms_export_*.json")}, QDir::Files);
    }
};

TEST_F(FormChoiceDialog, ExportWritesTheChosenForms) {
    struct Case {
        Answer answer;
        QStringList ticked;  // buttons clicked before answering
        QStringList written; // members of the export file; empty: no file and no folder asked
    };
    const QList<Case> cases{
        {{"one chosen", Ending::Press, "choiceAcceptButton"}, {"choice_Anamnese"}, {"Anamnese"}},
        {{"all chosen", Ending::Press, "Exportieren"},
         {"chooseAllButton"},
         {"Anamnese", "Herz-Kreislauf_Bogen"}},
        {{"Enter", Ending::Enter, {}}, {"choice_Herz-Kreislauf_Bogen"}, {"Herz-Kreislauf_Bogen"}},
        {{"Abbrechen", Ending::Press, "Abbrechen"}, {"choice_Anamnese"}, {}},
        {{"Escape", Ending::Escape, {}}, {"choice_Anamnese"}, {}},
        {{"settings closed", Ending::ParentGone, {}}, {"choice_Anamnese"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.name);
        for (const QString& file : exported())
            QFile::remove(under("export/") + file);
        m_dialogs.folderRequests.clear();
        // A folder is queued only when the row gets as far as asking for one; otherwise it would
        // be left over and be handed to a later row.
        if (!c.written.isEmpty())
            m_dialogs.folders.push_back(under("export"));
        // The settings dialog is opened again only after a row has deleted it; otherwise the rows
        // share one. The accept button must be disabled each time, so no choice may be carried
        // over from the row before.
        if (!m_dialog)
            open();
        m_dialog->show();
        QCoro::Task<> exporting = m_dialog->exportConfigurations();
        QDialog* dialog = test::openDialog(QStringLiteral("formChoiceDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Formularkonfigurationen exportieren"));
        // The cast is needed for isDefault(), which QPushButton has and QAbstractButton doesn't.
        // The button is the default but disabled, so Enter can export only once a form is chosen,
        // as in the row "Enter".
        EXPECT_TRUE(
            static_cast<QPushButton*>(test::dialogButton(dialog, QStringLiteral("choiceAcceptButton")))
                ->isDefault());
        EXPECT_FALSE(test::dialogButton(dialog, QStringLiteral("choiceAcceptButton"))->isEnabled())
            << "nothing chosen yet";
        test::expectNoDestructiveDefault(*dialog);
        for (const QString& button : c.ticked)
            ASSERT_TRUE(toggle(dialog, button));
        ASSERT_TRUE(answer(dialog, c.answer, [this]() { m_dialog.reset(); }));
        vexo::test::runSync(std::move(exporting));
        EXPECT_EQ(m_dialogs.folderRequests.size(), c.written.isEmpty() ? 0 : 1);
        const QStringList files = exported();
        ASSERT_EQ(files.size(), c.written.isEmpty() ? 0 : 1);
        if (c.written.isEmpty())
            continue;
        const json written = json::parse(ui::readFile(under("export/") + files.first()).toStdString());
        QStringList members;
        // An ordered_json keeps the members in the order of the file, so the comparison also fixes
        // their order and not just which forms were written.
        for (auto it = written.begin(); it != written.end(); ++it)
            members << QString::fromStdString(it.key());
        EXPECT_EQ(members, c.written);
    }
}

TEST_F(FormChoiceDialog, ImportTakesTheChosenForms) {
    writeFile(under("import.json"),
              R"({"Anamnese": {"custom_name": "Neu A"}, "Herz-Kreislauf_Bogen": {"custom_name": "Neu H"}})");
    struct Case {
        Answer answer;
        QStringList unticked; // clicked before answering: all are offered chosen
        QString anamnese;
        QString herz;
    };
    // In "one left out" Anamnese keeps the name Anamnese-Bogen from the settings while the other
    // form becomes Neu H, so an import has to merge form by form.
    const QList<Case> cases{
        {{"all", Ending::Press, "Importieren"}, {}, "Neu A", "Neu H"},
        {{"one left out", Ending::Enter, {}}, {"choice_Anamnese"}, "Anamnese-Bogen", "Neu H"},
        {{"Abbrechen", Ending::Press, "choiceCancelButton"}, {}, "Anamnese-Bogen", "Herz"},
        {{"Escape", Ending::Escape, {}}, {}, "Anamnese-Bogen", "Herz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.name);
        // Opened anew for each row: the first row takes over Neu A, yet the next expects
        // Anamnese-Bogen again, so imported names must not be carried from row to row.
        open();
        m_dialog->show();
        // Queued in the cancelled rows as well: the file is asked for before the choice, as its
        // content makes up the list that is offered.
        m_dialogs.files.push_back(under("import.json"));
        QCoro::Task<> importing = m_dialog->importConfigurations();
        QDialog* dialog = test::openDialog(QStringLiteral("formChoiceDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Formularkonfigurationen importieren"));
        test::expectNoDestructiveDefault(*dialog);
        for (const QString& box : c.unticked)
            ASSERT_TRUE(toggle(dialog, box));
        ASSERT_TRUE(answer(dialog, c.answer));
        vexo::test::runSync(std::move(importing));
        EXPECT_EQ(m_dialog->state().formStates["Anamnese"].customName, c.anamnese);
        EXPECT_EQ(m_dialog->state().formStates["Herz-Kreislauf_Bogen"].customName, c.herz);
    }
}

// "Änderungen verwerfen?" when the forms settings are closed with unsaved edits by Escape or the window's
// close button; "Abbrechen" discards them unasked.
class SettingsDiscardQuestion : public ui::FormsSettingsDialogTest {};

TEST_F(SettingsDiscardQuestion, AsksOnlyForRealChangesAndKeepsThemUnlessAgreed) {
    struct Case {
        const char* name;
        std::function<void()> edit;
        Answer closing;                 // how the settings are closed
        std::optional<Answer> question; // how the question is answered; none: no question expected
        bool closed;
    };
    const auto typeFolder = [this]() {
        QTest::keyClicks(find<QLineEdit>("transferDirField"), "/neu");
    };
    // The click is followed by a wait until the tablet is gone from the state, because the dialog
    // has to count as edited before it is closed.
    const auto unpair = [this]() {
        QTest::mouseClick(find("removeTablet0"), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([this]() { return m_dialog->state().tablets.isEmpty(); }));
    };
    // Typing x and deleting it leaves the old name, so the dialog has to compare contents: a mere
    // note that something was typed would lead to a question here.
    const auto typeAndUndo = [this]() {
        auto* name = find<QLineEdit>("tabletName0");
        QTest::keyClicks(name, "x");
        QTest::keyClick(name, Qt::Key_Backspace);
    };
    // What the editor hands over through saveFromEditor doesn't count as an unsaved change of the
    // settings, so closing them afterwards asks nothing.
    const auto editorSave = [this]() {
        PdfFormConfig config;
        config.mappingLastName = QStringLiteral("Nachname");
        vexo::test::runSync(m_dialog->saveFromEditor(QStringLiteral("Anamnese"), config));
    };
    const Answer escape{"Escape", Ending::Escape, {}};
    const Answer discard{"Verwerfen", Ending::Press, "confirmAcceptButton"};
    const Answer keep{"Weiter bearbeiten", Ending::Press, "Weiter bearbeiten"};
    // Here escape serves twice: as a way to close the settings and, in one row, as the answer to
    // the question, where it keeps the edits. Enter keeps them too, so discarding at the question
    // takes a press of its own button.
    const QList<Case> cases{
        {"nothing edited", []() {}, escape, std::nullopt, true},
        {"edit undone by hand", typeAndUndo, escape, std::nullopt, true},
        {"only the editor's save", editorSave, escape, std::nullopt, true},
        {"folder, discarded", typeFolder, escape, discard, true},
        {"folder, kept", typeFolder, escape, keep, false},
        // "Abbrechen" is the choice to discard: no question
        {"folder, Abbrechen", typeFolder, {"Abbrechen", Ending::Press, "cancelButton"}, std::nullopt, true},
        {"unpaired, Enter keeps",
         unpair,
         {"close button", Ending::Close, {}},
         Answer{"Enter", Ending::Enter, {}},
         false},
        {"unpaired, Escape keeps", unpair, escape, escape, false},
        {"unpaired, discarded", unpair, {"close button", Ending::Close, {}}, discard, true},
        {"unpaired, Abbrechen", unpair, {"Abbrechen", Ending::Press, "Abbrechen"}, std::nullopt, true},
    };
    m_dialogs.real << QStringLiteral("confirmDialog");
    const QByteArray config =
        R"({"pdf_templates_dir": ")" + under("vorlagen").toUtf8() +
        R"(", "tablets": [{"id": "t1", "name": "Flur", "ip": "http://192.168.1.5:8080"}]})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets the pairing secret back; its key ends in t1, the id of the tablet in the
        // config. The old dialog is dropped before start() brings in the config again.
        m_secrets.entries = {{"vexoforms_tablet_pairing_t1", "s1"}};
        m_dialog.reset();
        start(config);
        m_dialog->show();
        EXPECT_TRUE(find("saveButton")->isDefault());
        c.edit();
        // Read after the edit and not before it: the comparison is about the closing alone, and a
        // write made by the edit itself must not count against it.
        const QByteArray before = ui::readFile(configFile());
        const ui::FormsSettingsState edited = m_dialog->state();
        ASSERT_NO_FATAL_FAILURE(closeWindow(m_dialog.get(), m_dialogs, c.closing, c.question, c.closed));
        EXPECT_NE(m_dialog->result(), QDialog::Accepted);
        EXPECT_EQ(ui::readFile(configFile()), before) << "closing never writes";
        EXPECT_TRUE(m_secrets.entries.contains("vexoforms_tablet_pairing_t1")) << "nor deletes a pairing";
        if (!c.closed) {
            EXPECT_EQ(m_dialog->state().tablets, edited.tablets) << "the edits stay";
            EXPECT_EQ(m_dialog->state().transferDir, edited.transferDir);
        }
    }
}

// "Änderungen verwerfen?" when the template editor is closed with unsaved edits, except by its button
// "Schließen ohne Speichern".
class EditorDiscardQuestion : public editor::test::TemplateEditorTest {
protected:
    test::FakeDialogService m_dialogs;
    QList<PdfFormConfig> m_saved;
};

TEST_F(EditorDiscardQuestion, AsksOnlyForRealChangesAndKeepsThemUnlessAgreed) {
    struct Case {
        const char* name;
        std::function<void(editor::PdfEditorUI&)> edit;
        Answer closing;
        std::optional<Answer> question;
        bool closed;
    };
    const auto mapLastName = [](editor::PdfEditorUI& e) {
        e.controller().updatePatientMapping(QStringLiteral("lastName"), QStringLiteral("A"));
    };
    // The row that was added stays behind without a formula, and that alone must not count as a
    // change: "formula typed and removed" expects no question.
    const auto formulaAndBack = [](editor::PdfEditorUI& e) {
        e.findChild<QPushButton*>(QStringLiteral("addRowButton"))->click();
        e.controller().setRowFormula(0, QStringLiteral("[A] + [B]"), -1, -1);
        e.controller().setRowFormula(0, QString(), -1, -1);
    };
    const Answer escape{"Escape", Ending::Escape, {}};
    const Answer discard{"Verwerfen", Ending::Press, "Verwerfen"};
    const Answer keep{"Weiter bearbeiten", Ending::Press, "confirmCancelButton"};
    // The two buttons differ once there are edits: backButton asks, closeButton discards at once.
    // Without edits backButton closes the window unasked as well.
    const QList<Case> cases{
        {"nothing edited", [](editor::PdfEditorUI&) {}, escape, std::nullopt, true},
        {"formula typed and removed",
         formulaAndBack,
         {"Zurück", Ending::Press, "backButton"},
         std::nullopt,
         true},
        {"mapping, discarded", mapLastName, escape, discard, true},
        // the button that says "Schließen ohne Speichern" does so without a question
        {"mapping, Schließen ohne Speichern",
         mapLastName,
         {"Schließen ohne Speichern", Ending::Press, "closeButton"},
         std::nullopt,
         true},
        {"mapping, kept", mapLastName, {"Zurück", Ending::Press, "backButton"}, keep, false},
        {"mapping, Enter keeps", mapLastName, escape, Answer{"Enter", Ending::Enter, {}}, false},
        {"mapping, window closed, Escape keeps",
         mapLastName,
         {"close button", Ending::Close, {}},
         escape,
         false},
    };
    m_dialogs.real << QStringLiteral("confirmDialog");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The save callback is a coroutine because of its co_return, and it takes the config by
        // value. It never suspends, so its use of the captured this ends within the call.
        auto window = std::make_unique<editor::PdfEditorUI>(
            writeTemplate(templateBytes()), m_config, m_files,
            [this](PdfFormConfig config) -> QCoro::Task<> {
                m_saved.append(config);
                co_return;
            },
            &m_dialogs, logger("Vexoforms"));
        QSignalSpy loaded(window.get(), &editor::PdfEditorUI::loaded);
        window->show();
        ASSERT_TRUE(loaded.wait(10000));
        // Its Escape key works in the window the user is in.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_FALSE(window->hasUnsavedChanges());
        c.edit(*window);
        const PdfFormConfig edited = window->controller().editedConfig();
        ASSERT_NO_FATAL_FAILURE(closeWindow(window.get(), m_dialogs, c.closing, c.question, c.closed));
        EXPECT_TRUE(m_saved.isEmpty()) << "closing never saves";
        if (!c.closed) {
            EXPECT_EQ(window->controller().editedConfig(), edited) << "the edits stay";
        }
    }
}

// The new tablet's name after pairing: "Speichern" or Enter adds it, Escape adds none whatever was typed.
class TabletNameDialogTest : public tablet::TabletPairingFlowTest {};

TEST_F(TabletNameDialogTest, AddsTheNamedTabletOrNone) {
    const std::optional<QHostAddress> address = tablet::ownAddress();
    if (!address)
        VEXO_SKIP_OUTSIDE_CI("no non-loopback IPv4 address on this machine");
    ASSERT_TRUE(m_tablet.start(*address));
    struct Case {
        Answer answer;
        std::optional<QString> added;
    };
    const QList<Case> cases{
        {{"Speichern", Ending::Press, "saveTabletNameButton"}, QStringLiteral("Wartezimmer")},
        {{"Enter", Ending::Enter, {}}, QStringLiteral("Wartezimmer")},
        {{"Escape", Ending::Escape, {}}, std::nullopt},
        {{"settings closed", Ending::ParentGone, {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.name);
        auto host = std::make_unique<QWidget>();
        host->show();
        // The task is stored here by startAndScan, whose returned pointer shows whether the start
        // worked. The optional begins empty because the task exists only after that call.
        std::optional<QCoro::Task<std::optional<tablet::TabletDevice>>> run;
        ASSERT_NE(startAndScan(run, host.get()), nullptr);
        ASSERT_EQ(pairingTest(m_tablet.baseUrl()).status, 200);
        auto* dialog = test::openDialog<tablet::TabletNameDialog>(QStringLiteral("tabletNameDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Tablet erfolgreich verbunden!"));
        test::expectNoDestructiveDefault(*dialog);
        // Typed with blanks around it, while the table expects plain Wartezimmer: unlike the text
        // from askString, the name is trimmed.
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("tabletNameField")),
                         QStringLiteral(" Wartezimmer "));
        ASSERT_TRUE(answer(dialog, c.answer, [&host]() { host.reset(); }));
        const std::optional<tablet::TabletDevice> added = vexo::test::runSync(std::move(*run));
        EXPECT_EQ(added ? std::optional<QString>(added->name) : std::nullopt, c.added);
        const json config = tablet_test::readJson(configPath());
        // Searched by pairing id, since both adding rows use the same name. A config without
        // "tablets" leaves this false, which fits a row that adds none.
        bool listed = false;
        if (config.contains("tablets"))
            for (const json& stored : config["tablets"])
                listed = listed || stored.value("id", std::string()) == m_tablet.pairingId.toStdString();
        EXPECT_EQ(listed, c.added.has_value());
        EXPECT_EQ(m_secrets.entries.contains("vexoforms_tablet_pairing_" + m_tablet.pairingId),
                  c.added.has_value());
    }
}

} // namespace
} // namespace vexo::forms
