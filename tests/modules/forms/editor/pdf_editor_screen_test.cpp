/*
 * Exercises the editor screen as a user meets it: hovering and clicking fields, choosing from the
 * drop-downs, adding rows and saving. The fixture opens the screen over a template and hands it a
 * save callback that either records the configuration or fails. Tests act on widgets found by
 * object name and then compare what the controller holds with what is displayed. Widgets may be
 * rebuilt after a change, so several tests look them up again instead of keeping a pointer.
 */
#include "modules/forms/editor/pdf_editor_ui.h"
#include "modules/forms/editor/pdf_preview.h"
#include "modules/forms/pdf_editor_fixture.h"
#include "platform/app_error.h"
#include "support/accessible_names.h"
#include "support/run_sync.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace vexo::forms::editor::test {
namespace {

class TemplateEditorScreenTest : public TemplateEditorTest {
protected:
    // Opens the screen over a template and waits until it has loaded.
    std::unique_ptr<PdfEditorUI> open(const QByteArray& bytes = templateBytes()) {
        auto screen = std::make_unique<PdfEditorUI>(
            writeTemplate(bytes), m_config, m_files,
            [this](PdfFormConfig config) -> QCoro::Task<> { return store(std::move(config)); }, &m_dialogs,
            logger("Vexoforms"));
        screen->resize(1200, 760);
        // The spy is attached before show(), so a loaded signal sent early is not missed. The wait
        // gives up after 10 seconds and fails the test without stopping it.
        QSignalSpy loaded(screen.get(), &PdfEditorUI::loaded);
        screen->show();
        EXPECT_TRUE(loaded.wait(10000));
        return screen;
    }

    // Stands in for the real storing step. Being a coroutine, it does not throw at the call: the
    // exception is kept in the task and reaches whoever awaits it, here the screen's save.
    QCoro::Task<> store(PdfFormConfig config) {
        if (m_failSave)
            throw platform::StorageError(QStringLiteral("config.json ist schreibgeschützt."));
        m_saved.append(std::move(config));
        co_return;
    }

    // Rows share one object name, so they are told apart by their accessible name, which is the
    // field's name. An unknown name gives null.
    QFrame* fieldRow(PdfEditorUI& screen, const QString& name) {
        for (auto* frame : screen.findChildren<QFrame*>(QStringLiteral("fieldRow")))
            if (frame->accessibleName() == name)
                return frame;
        return nullptr;
    }

    // Sends the hover event directly, so the result does not depend on where the real mouse
    // pointer is. sendEvent delivers synchronously, and the effect can be checked on the next
    // line.
    static void enter(QWidget* widget) {
        QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(widget, &event);
    }

    // Read when the save runs, not when the screen is opened, because the callback goes through
    // the fixture.
    bool m_failSave = false;
    QList<PdfFormConfig> m_saved;
    vexo::test::FakeDialogService m_dialogs;
};

TEST_F(TemplateEditorScreenTest, HoveringARowTurnsToItsPageAndMarksIt) {
    const auto screen = open();
    PdfPreview& preview = screen->preview();
    EXPECT_EQ(preview.page(), 0);
    auto* frame = screen->findChild<QWidget*>(QStringLiteral("fieldHighlight"));
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->isVisible());

    // Page numbers count from 0, so the field on the third page must bring up page 2.
    enter(fieldRow(*screen, "Seite3"));
    EXPECT_EQ(preview.page(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->controller().pageIndex(), 2);
    const int seite3 = field(screen->controller(), "Seite3");
    // Empty when the field has no frame to show. The frame is 4 pixels larger than the field in
    // each direction, which the ratio below takes off again: a frame of 204 × 44 would give 200 /
    // 40 = 5, as 100 / 20 does.
    const std::optional<QRectF> expected = preview.frameOf(seite3);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->geometry(), expected->toRect());
    // The page is shown whole and centred: its 100 × 20 point field keeps its proportions.
    EXPECT_NEAR((expected->width() - 4) / (expected->height() - 4), 5.0, 0.01);

    // The selected field lies on page 1: while page 3 is shown, nothing is marked.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(fieldRow(*screen, "Seite3"), &leave);
    screen->controller().setSelectedField(field(screen->controller(), "A"));
    EXPECT_FALSE(frame->isVisible());
    // Hovering turns the page back, which selecting the same field did not do.
    enter(fieldRow(*screen, "A"));
    EXPECT_EQ(preview.page(), 0);
    EXPECT_TRUE(frame->isVisible());
}

TEST_F(TemplateEditorScreenTest, ClickingAFieldInThePreviewInsertsItsPlaceholder) {
    const auto screen = open();
    screen->findChild<QPushButton*>(QStringLiteral("addRowButton"))->click();
    QWidget* overlayA = nullptr;
    QWidget* overlayB = nullptr;
    for (auto* overlay : screen->findChildren<QWidget*>(QStringLiteral("fieldOverlay"))) {
        // Overlays that are not showing are passed over, since a click has to land on one the user
        // could see.
        if (!overlay->isVisible())
            continue;
        if (overlay->accessibleName() == "A")
            overlayA = overlay;
        if (overlay->accessibleName() == "B")
            overlayB = overlay;
    }
    ASSERT_NE(overlayA, nullptr);
    ASSERT_NE(overlayB, nullptr);
    QTest::mouseClick(overlayA, Qt::LeftButton);
    QTest::mouseClick(overlayB, Qt::LeftButton);
    // The first click meets an empty formula and inserts "[A]"; the second finds text there and
    // puts " + " before "[B]".
    EXPECT_EQ(screen->controller().rows()[0].formula, "[A] + [B]");
    EXPECT_EQ(screen->controller().selectedField(), field(screen->controller(), "B"));
    auto* formula = screen->findChild<QPlainTextEdit*>(QStringLiteral("formulaEdit"));
    ASSERT_NE(formula, nullptr);
    EXPECT_EQ(formula->toPlainText(), "[A] + [B]");
    auto* result = screen->findChild<QLabel*>(QStringLiteral("rowResult"));
    // The row is calculated with the values the template's fields hold: A and B add up to 3, shown
    // with two decimals.
    EXPECT_EQ(result->text(), "Erg: 3.00");
}

TEST_F(TemplateEditorScreenTest, ClickingARowInsertsItsPlaceholder) {
    const auto screen = open();
    screen->findChild<QPushButton*>(QStringLiteral("addRowButton"))->click();
    QTest::mouseClick(fieldRow(*screen, "B"), Qt::LeftButton);
    EXPECT_EQ(screen->controller().rows()[0].formula, "[B]");
}

// By keyboard: each row's button takes the focus by Tab and Space inserts the field.
TEST_F(TemplateEditorScreenTest, ARowsButtonInsertsItsPlaceholderByKeyboard) {
    const auto screen = open();
    screen->findChild<QPushButton*>(QStringLiteral("addRowButton"))->click();
    auto* insert = fieldRow(*screen, "B")->findChild<QToolButton*>(QStringLiteral("fieldInsert"));
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->accessibleName(), "B in die Formel einfügen");
    // The policy is a set of flags, so the Tab bit is tested instead of comparing for equality; a
    // button that also takes focus by click passes too.
    EXPECT_TRUE(insert->focusPolicy() & Qt::TabFocus);
    QTest::keyClick(insert, Qt::Key_Space);
    EXPECT_EQ(screen->controller().rows()[0].formula, "[B]");
    EXPECT_EQ(screen->controller().selectedField(), field(screen->controller(), "B"));
}

TEST_F(TemplateEditorScreenTest, EachNameOncePerDropDown) {
    pdf::test::PdfFixture fixture;
    // One field with two widgets, so its name appears twice in the controller's list: Dup, Dup,
    // Andere and Box make the 4 entries expected below.
    fixture.addField("<< /FT /Tx /T (Dup) >>", {"<< >>", "<< >>"});
    fixture.addField("<< /FT /Tx /T (Andere) >>");
    fixture.addField("<< /FT /Btn /T (Box) >>");
    // Gives the screen one export slot, so that there is an exportCombo to look at.
    m_config.results = 1;
    const auto screen = open(fixture.bytes());
    ASSERT_EQ(screen->controller().fields().size(), 4);
    for (const char* name : {"exportCombo", "lastNameCombo", "dobCombo"}) {
        auto* combo = screen->findChild<QComboBox*>(QString::fromUtf8(name));
        ASSERT_NE(combo, nullptr) << name;
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        // The second Dup is dropped, and Box is left out because it is a button field, not a text
        // field.
        EXPECT_EQ(items, (QStringList{"Dup", "Andere"})) << name;
        // With nothing mapped, no item may be preselected; index -1 is what lets the placeholder
        // text show.
        EXPECT_EQ(combo->currentIndex(), -1) << name;
        EXPECT_EQ(combo->placeholderText(), "Bitte Feld wählen");
    }
    auto* combo = screen->findChild<QComboBox*>(QStringLiteral("lastNameCombo"));
    combo->setCurrentIndex(0);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
    // signal is sent by hand.
    Q_EMIT combo->activated(0);
    EXPECT_EQ(screen->controller().config().mappingLastName, "Dup");
    // The name stands for two entries, and the first of them becomes the selected one.
    EXPECT_EQ(screen->controller().selectedField(), 0);
}

TEST_F(TemplateEditorScreenTest, UnknownPhoneCategoryShowsTheDefaultButStaysStored) {
    m_config.mappingPhones = {{QStringLiteral("T"), QStringLiteral("Pager")}};
    const auto screen = open();
    auto* category = screen->findChild<QComboBox*>(QStringLiteral("phoneCategoryCombo"));
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(category->count(), 13);
    EXPECT_EQ(category->currentText(), "Telefon (beliebig)");
    screen->controller().addRow(); // rebuilds the column
    // The earlier pointer belongs to the column before the rebuild and must not be used any more.
    category = screen->findChild<QComboBox*>(QStringLiteral("phoneCategoryCombo"));
    // The default on display must not be written back: "Pager" stays until the user picks
    // something, as the next step does.
    EXPECT_EQ(screen->controller().config().mappingPhones[0].category, "Pager");
    Q_EMIT category->activated(2);
    EXPECT_EQ(screen->controller().config().mappingPhones[0].category, "Mobil");
}

TEST_F(TemplateEditorScreenTest, ExportButtonTextFollowsTheSlots) {
    const auto screen = open();
    auto* add = screen->findChild<QPushButton*>(QStringLiteral("addExportButton"));
    EXPECT_EQ(add->text(), "Ergebnis hinzufügen");
    add->click();
    QCoreApplication::processEvents();
    add = nullptr;
    // More than one button of this name can exist under the screen, so the one not hidden within
    // it is taken.
    for (auto* b : screen->findChildren<QPushButton*>(QStringLiteral("addExportButton")))
        if (b->isVisibleTo(screen.get()))
            add = b;
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), "Weiteres Ergebnis hinzufügen");
}

// With a calculation row, an export slot and a phone line, every control of the editor has a name and
// a role a screen reader can announce.
TEST_F(TemplateEditorScreenTest, EveryControlIsNamed) {
    const auto screen = open();
    for (const char* add : {"addRowButton", "addExportButton", "addPhoneButton"}) {
        QPushButton* button = nullptr;
        // Looked up anew in each round, because the click before may have rebuilt the controls.
        // The button must also be enabled, or the click would do nothing.
        for (auto* b : screen->findChildren<QPushButton*>(QString::fromLatin1(add)))
            if (b->isVisibleTo(screen.get()) && b->isEnabled())
                button = b;
        ASSERT_TRUE(button) << add << " is not there to press";
        QTest::mouseClick(button, Qt::LeftButton);
    }
    vexo::test::expectEveryControlNamed(*screen);
}

TEST_F(TemplateEditorScreenTest, SaveStoresAndCloses) {
    const auto screen = open();
    screen->findChild<QPushButton*>(QStringLiteral("addRowButton"))->click();
    screen->controller().setRowFormula(0, QStringLiteral("[A] + [B]"), -1, -1);
    vexo::test::runSync(screen->save());
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_EQ(m_saved[0].formulas.size(), 1);
    EXPECT_EQ(m_saved[0].formulas[0].expression, "[A] + [B]");
    // The test owns the screen, so after closing it is hidden but can still be asked.
    EXPECT_FALSE(screen->isVisible());
}

TEST_F(TemplateEditorScreenTest, FailedSaveShowsTheErrorAndStaysOpen) {
    m_failSave = true;
    const auto screen = open();
    // The save must handle the StorageError itself: its text goes behind a prefix into the message
    // label, and the screen stays open with the user's edits.
    vexo::test::runSync(screen->save());
    EXPECT_TRUE(screen->isVisible());
    auto* message = screen->findChild<QLabel*>(QStringLiteral("editorMessage"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), "Fehler beim Speichern: config.json ist schreibgeschützt.");
}

TEST_F(TemplateEditorScreenTest, ClosingWhileLoadingIsSafe) {
    // Built by hand because open() would wait for loading to end, which is just what must not
    // happen here.
    auto screen = std::make_unique<PdfEditorUI>(
        writeTemplate(templateBytes()), m_config, m_files, [](PdfFormConfig) -> QCoro::Task<> { co_return; },
        &m_dialogs, logger("Vexoforms"));
    screen->show();
    screen.reset();
    // The worker's job finishes after the screen is gone.
    const QString after =
        vexo::test::runSync(m_files->run([](const platform::FileLayer&) { return QString("ok"); }));
    // Delivers whatever is still queued on this thread, so that a late result meant for the
    // destroyed screen would show up within this test.
    QCoreApplication::processEvents();
    EXPECT_EQ(after, "ok");
}

} // namespace
} // namespace vexo::forms::editor::test
