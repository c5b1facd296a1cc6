/*
 * Tests the transcript list from its model up to the keyboard. The first tests use
 * TranscriptListModel and TranscriptText alone, with signal spies showing how a new list is taken
 * over. The PhoneListTest cases write transcript files, call open(), which starts the controller
 * and shows the screen, and then work the list through TranscriptListDriver. Their checks compare
 * the controller's selection, the model's rows and the widgets. Files are written before open();
 * the one test that changes them later runs refreshTranscripts itself.
 */
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include "modules/phone/phone_test_support.h"
#include "modules/phone/transcript_list_driver.h"
#include "modules/phone/ui/transcript_list_model.h"
#include "modules/phone/ui/transcript_text.h"
#include "modules/phone/ui/varodozed_screen.h"
#include "support/fakes.h"
#include "support/run_sync.h"
#include "support/test_services.h"

using namespace vexo;
using phone::ui::TranscriptListModel;
using phone::ui::TranscriptText;
using phone::ui::VarodozedUI;

namespace {

// Two rows made with the same id and name count as unchanged to the model, so a list can be
// repeated simply by building it again.
TranscriptListModel::Row row(const char* id, const char* lastName = "Muster") {
    TranscriptListModel::Row r;
    r.transcript.id = QString::fromLatin1(id);
    r.transcript.patientLastName = QString::fromLatin1(lastName);
    return r;
}

QStringList rowsOf(const VarodozedUI& ui) {
    QStringList ids;
    for (const phone::Transcript& t : ui.visible())
        ids << t.id;
    return ids;
}

QStringList idsOf(const TranscriptListModel& model) {
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i)
        ids << model.row(i).transcript.id;
    return ids;
}

// The spies count from their construction on, so a test creates them once its starting list is in
// place. The counts are running totals and are not cleared between steps.
struct Spies {
    explicit Spies(TranscriptListModel& model)
        : inserted(&model, &QAbstractItemModel::rowsInserted)
        , removed(&model, &QAbstractItemModel::rowsRemoved)
        , moved(&model, &QAbstractItemModel::rowsMoved)
        , changed(&model, &QAbstractItemModel::dataChanged)
        , reset(&model, &QAbstractItemModel::modelReset) {}
    QSignalSpy inserted, removed, moved, changed, reset;
};

TEST(TranscriptListModel, AsksWhetherAPatientCanBeAddedOncePerRowAndPatient) {
    TranscriptListModel model;
    QStringList asked;
    // The rule notes down each question, so the test sees when and how often the model asks, not
    // just what it answers.
    model.setAddPatientRule([&asked](const phone::Transcript& t) {
        asked << t.id;
        return t.patientLastName == "Neu";
    });
    // Marks the answer as still open, which differs from a known "no": the model asks the rule
    // when such a row is first read.
    const auto unknown = [](TranscriptListModel::Row r) {
        r.canAddPatientKnown = false;
        return r;
    };
    std::vector<TranscriptListModel::Row> many;
    // Row 5 alone has the name the rule accepts. The temporary byte array lives until the end of
    // the statement, and row() has copied its text by then.
    for (int i = 0; i < 1000; ++i)
        many.push_back(unknown(row(QByteArray::number(i).constData(), i == 5 ? "Neu" : "Muster")));
    model.update(many);
    EXPECT_TRUE(asked.isEmpty()); // a row nobody paints or acts on is not asked about
    EXPECT_TRUE(model.row(5).canAddPatient);
    EXPECT_FALSE(model.row(6).canAddPatient);
    // The second look at row 5 uses the kept answer: three reads so far, but two questions.
    model.row(5);
    EXPECT_EQ(asked, (QStringList{"5", "6"}));

    // The same list again, and a row whose look alone changed: the answers stay.
    many[5].look = TranscriptListModel::Look::Selected;
    model.update(many);
    // The row is found by its id. It arrives with its answer open, as the whole list before it
    // did, but its patient fields are the same, so the kept answer is carried over.
    model.updateRow(unknown(row("6")));
    EXPECT_TRUE(model.row(5).canAddPatient);
    EXPECT_FALSE(model.row(6).canAddPatient);
    EXPECT_EQ(asked.size(), 2);

    // Other patient fields, or another patient table: asked again.
    model.updateRow(unknown(row("5", "Muster")));
    // The last name went from "Neu" to "Muster", so the earlier yes no longer holds and the rule
    // is asked a third time.
    EXPECT_FALSE(model.row(5).canAddPatient);
    EXPECT_EQ(asked.size(), 3);
    Spies spies(model);
    model.forgetAddPatientAnswers();
    // One signal covers the whole list instead of one per row. The asking itself waits until a row
    // is read again, as row 6 is next.
    EXPECT_EQ(spies.changed.count(), 1);
    model.row(6);
    EXPECT_EQ(asked, (QStringList{"5", "6", "5", "6"}));
}

TEST(TranscriptListModel, TakesANewListOverByDifference) {
    TranscriptListModel model;
    model.update({row("a"), row("b"), row("c"), row("d")});
    // A persistent index follows its row as long as the model reports inserts, removals and moves,
    // and becomes invalid on a reset. It shows here what a view's current row would go through.
    const QPersistentModelIndex c = model.index(2);
    Spies spies(model);

    // One changed, one gone, two new ones around the rest.
    model.update({row("n1"), row("a"), row("b", "Meier"), row("c"), row("n2")});
    EXPECT_EQ(idsOf(model), (QStringList{"n1", "a", "b", "c", "n2"}));
    // From a, b, c, d to n1, a, b, c, n2: d is removed, n1 and n2 go in at separate places, and c
    // slides from 2 to 3 without counting as moved.
    EXPECT_EQ(spies.removed.count(), 1);
    EXPECT_EQ(spies.inserted.count(), 2);
    EXPECT_EQ(spies.moved.count(), 0);
    EXPECT_EQ(spies.reset.count(), 0);
    ASSERT_EQ(spies.changed.count(), 1);
    // A plain index keeps the row it had when the signal was sent, so 2 means that b was reported
    // after n1 had been put in front of it.
    EXPECT_EQ(spies.changed[0][0].value<QModelIndex>().row(), 2);
    EXPECT_EQ(c.row(), 3);
    EXPECT_EQ(model.rowOf("c"), 3);
    EXPECT_EQ(model.rowOf("d"), -1);

    // Nothing changed: no signal at all.
    model.update({row("n1"), row("a"), row("b", "Meier"), row("c"), row("n2")});
    // Still the totals of the step before, so this update added nothing to them.
    EXPECT_EQ(spies.changed.count(), 1);
    EXPECT_EQ(spies.inserted.count(), 2);

    // A row that went to the top (priority) moves.
    model.update({row("c"), row("n1"), row("a"), row("b", "Meier"), row("n2")});
    EXPECT_EQ(idsOf(model), (QStringList{"c", "n1", "a", "b", "n2"}));
    // The step is reported as a move, so the persistent index goes along with c from 3 to 0;
    // removing and inserting the row would have lost it.
    EXPECT_EQ(spies.moved.count(), 1);
    EXPECT_EQ(c.row(), 0);
    EXPECT_EQ(spies.reset.count(), 0);

    // The list turned round: taken over whole.
    model.update({});
    std::vector<TranscriptListModel::Row> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(row(QByteArray::number(i).constData()));
    // The single reset expected below is the total over emptying, filling and reversing, so the
    // first two steps get by without one.
    model.update(many);
    std::reverse(many.begin(), many.end());
    model.update(many);
    EXPECT_EQ(spies.reset.count(), 1);
    EXPECT_EQ(model.row(0).transcript.id, "199");
    // The lookup by id has to follow the reset as well: "0" went from the first row to the last.
    EXPECT_EQ(model.rowOf("0"), 199);
}

TEST(TranscriptListModel, EachRowHasAnAccessibleName) {
    TranscriptListModel model;
    model.update({row("a"), row("b", "")});
    EXPECT_EQ(model.index(0).data(Qt::AccessibleTextRole).toString(), "Transkript Muster");
    // Without any name the text falls back to "Unbekannt", so a screen reader still has something
    // to say.
    EXPECT_EQ(model.index(1).data(Qt::AccessibleTextRole).toString(), "Transkript Unbekannt");
    EXPECT_EQ(model.index(1).data(TranscriptListModel::kIdRole).toString(), "b");
}

TEST(TranscriptText, LongLinesAreBrokenAndLongTextsCut) {
    // 14 characters repeated 1000 times give 14,000 in one line with blanks to break at. The next
    // text has 5,000 characters and no blank, so a break there can fall on any character.
    const QString words = QString(QStringLiteral("Rückruf bitte ")).repeated(1000);
    const QString solid(5000, QLatin1Char('x'));
    struct Case {
        const char* name;
        QString text;
        bool cut;
    };
    const Case cases[] = {
        {"short", QStringLiteral("Bitte Rückruf\nDanke"), false},
        {"words", words, false},
        {"no blank", solid, false},
        {"a megabyte in one line", QString(1 << 20, QLatin1Char('y')), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TranscriptText shown = TranscriptText::forDisplay(c.text);
        EXPECT_EQ(shown.note.isEmpty(), !c.cut);
        qsizetype longest = 0;
        for (const QString& line : shown.text.split(QLatin1Char('\n')))
            longest = std::max(longest, line.size());
        EXPECT_LE(longest, TranscriptText::kLineChars);
        // Line breaks and blanks are taken out of both sides before comparing. What is left must
        // be the same characters in the same order, so nothing is lost or doubled at a break.
        QString joined = shown.text;
        joined.remove(QLatin1Char('\n'));
        // The limit counts characters of the original text; the breaks added for display do not
        // use any of it up.
        QString original = c.cut ? c.text.left(TranscriptText::kShownChars) : c.text;
        // A break at a blank takes the blank's place.
        original.remove(QLatin1Char('\n'));
        original.remove(QLatin1Char(' '));
        joined.remove(QLatin1Char(' '));
        EXPECT_EQ(joined, original);
    }
    // The loop ignores blanks and breaks, so a short text is compared once more to see that it
    // comes through unchanged.
    EXPECT_EQ(TranscriptText::forDisplay(QStringLiteral("Bitte Rückruf\nDanke")).text,
              "Bitte Rückruf\nDanke");
    EXPECT_EQ(TranscriptText::forDisplay(QString(1 << 20, QLatin1Char('y'))).note,
              "… gekürzt: nur die ersten 256 KB werden angezeigt");
}

class PhoneListTest : public test::PhoneTest {
protected:
    void TearDown() override {
        // The screen was built on the base fixture's controller, so it has to go before the base
        // tears that down.
        screen.reset();
        PhoneTest::TearDown();
    }
    VarodozedUI& open() {
        // start() comes first because the screen is built on the controller. The fake dialogs are
        // put into the context before the screen receives it, and what is copied can then be read
        // from dialogs.clipboard.
        start();
        context.dialogs = &dialogs;
        screen = std::make_unique<VarodozedUI>(*controller, context, *launcher);
        screen->resize(1200, 700);
        screen->show();
        return *screen;
    }
    void write(const QString& id, const QString& time, const QString& text = QStringLiteral("Rückruf")) {
        // Cuts the five characters of ".json", so "b.json" gets the last name "b". Ids passed here
        // need that ending.
        writeTranscript(id, {{"patientLastName", id.chopped(5).toStdString()},
                             {"text", text.toStdString()},
                             {"emailDate", time.toStdString()}});
    }

    core::AppContext context{test::quietLogger(core::kSystemModule)};
    test::FakeDialogService dialogs;
    std::unique_ptr<VarodozedUI> screen;
};

TEST_F(PhoneListTest, ArrowKeysMoveAndEnterSelects) {
    // The list shows the newest message first, so these times put a, b and c into rows 0, 1 and 2.
    write("a.json", "2024-06-20T10:00:00");
    write("b.json", "2024-06-20T09:00:00");
    write("c.json", "2024-06-20T08:00:00");
    const test::TranscriptListDriver list(&open());
    list.focusRow("a.json");
    QTest::keyClick(list.list(), Qt::Key_Down);
    QTest::keyClick(list.list(), Qt::Key_Down);
    // Two steps down have moved the keyboard's row from a to c, but moving does not select; that
    // takes Enter or Space.
    EXPECT_EQ(controller->selected(), nullptr);
    QTest::keyClick(list.list(), Qt::Key_Return);
    ASSERT_TRUE(controller->selected());
    EXPECT_EQ(controller->selected()->id, "c.json");
    QTest::keyClick(list.list(), Qt::Key_Up);
    QTest::keyClick(list.list(), Qt::Key_Space);
    EXPECT_EQ(controller->selected()->id, "b.json");
    // Selecting another row has to update two of them: b takes on the selected look and c loses
    // it.
    EXPECT_EQ(list.row("b.json")->look, TranscriptListModel::Look::Selected);
    EXPECT_EQ(list.row("c.json")->look, TranscriptListModel::Look::Plain);
    EXPECT_EQ(list.list()->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(), "Transkript b");
}

// The actions painted into a row are reachable without a mouse: the menu key opens them for the
// keyboard's row, and Enter on an entry does what a click on the part does.
TEST_F(PhoneListTest, TheMenuKeyOffersTheRowsActions) {
    writeTranscript("a.json", {{"patientLastName", "Muster"},
                               {"patientFirstName", "Anna"},
                               {"patientBirthDate", "1970-03-05"},
                               {"text", "Rückruf"},
                               {"emailDate", "2024-06-20T10:00:00"}});
    write("b.json", "2024-06-20T09:00:00");
    const test::TranscriptListDriver list(&open());
    list.focusRow("a.json");
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        SCOPED_TRACE(key.toString().toStdString());
        // Without this the second key could pass on the text copied in the first round.
        dialogs.clipboard.clear();
        QTest::keySequence(list.list(), key);
        // The menu opened by this key: the one of the key before may still await its deletion.
        QPointer<QMenu> menu;
        // Polled, because the menu need not be on the screen yet when the key press returns.
        ASSERT_TRUE(test::waitUntil([&]() {
            for (QMenu* open : screen->findChildren<QMenu*>(QStringLiteral("transcriptRowMenu")))
                if (open->isVisible())
                    menu = open;
            return !menu.isNull();
        }));
        QAction* copyName = nullptr;
        QStringList texts;
        for (QAction* action : menu->actions()) {
            texts << action->text();
            if (action->text() == "Name kopieren")
                copyName = action;
        }
        EXPECT_TRUE(texts.contains("Geburtsdatum kopieren")) << texts.join(", ").toStdString();
        ASSERT_TRUE(copyName) << texts.join(", ").toStdString();
        // Makes the entry active directly, so Return triggers it and the test does not depend on
        // how many arrow presses lead there.
        menu->setActiveAction(copyName);
        QTest::keyClick(menu, Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([&]() { return !dialogs.clipboard.isEmpty(); }));
        EXPECT_EQ(dialogs.clipboard, "Muster, Anna");
        // A null pointer means the menu is already deleted. If it is still waiting for that, being
        // hidden is enough.
        EXPECT_TRUE(menu.isNull() || !menu->isVisible());
    }
}

// The keyboard's row menu offers what the row shows the mouse: no call or copy without a number, no
// copy of a name or birth date the row does not have, no update without a differing number.
TEST_F(PhoneListTest, TheMenuKeyOffersOnlyWhatTheRowShows) {
    // The empty object keeps the two entries that need no patient data. In the last case the
    // dashes for birth date and number count as missing, so copying the name is the one addition.
    const struct {
        const char* id;
        Json transcript;
        QStringList offered; // the add-patient entry follows its own rule and is left out here
    } cases[] = {
        {"all.json",
         {{"patientLastName", "Muster"},
          {"patientFirstName", "Anna"},
          {"patientBirthDate", "1970-03-05"},
          {"patientPhoneNumber", "0171 1"}},
         {"Status ändern …", "Patienten-ID ändern", "Name kopieren", "Geburtsdatum kopieren",
          "Anrufen: 0171 1", "Telefonnummer kopieren"}},
        {"nothing.json", Json::object(), {"Status ändern …", "Patienten-ID ändern"}},
        {"placeholders.json",
         {{"patientLastName", "Muster"}, {"patientBirthDate", "-"}, {"patientPhoneNumber", "-"}},
         {"Status ändern …", "Patienten-ID ändern", "Name kopieren"}},
    };
    // Gives the transcripts times of their own, 10:00, 10:01 and 10:02, with the minute padded to
    // two digits. The rows are later found by id, so the order of the list does not matter.
    int minute = 0;
    for (const auto& c : cases) {
        Json transcript = c.transcript;
        transcript["text"] = "Rückruf";
        transcript["emailDate"] =
            QStringLiteral("2024-06-20T10:%1:00").arg(minute++, 2, 10, QLatin1Char('0')).toStdString();
        writeTranscript(c.id, transcript);
    }
    const test::TranscriptListDriver list(&open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        list.focusRow(QString::fromLatin1(c.id));
        QTest::keySequence(list.list(), QKeySequence(Qt::Key_Menu));
        QPointer<QMenu> menu;
        ASSERT_TRUE(test::waitUntil([&]() {
            for (QMenu* open : screen->findChildren<QMenu*>(QStringLiteral("transcriptRowMenu")))
                if (open->isVisible())
                    menu = open;
            return !menu.isNull();
        }));
        // The add-patient entry is recognised by its text beginning with "Daten". The rest is
        // compared as a whole list, so a surplus entry or another order fails too.
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->text().startsWith("Daten"))
                texts << action->text();
        EXPECT_EQ(texts, c.offered);
        // The next round searches by the same object name, so this menu must be gone from view
        // before the next key press.
        menu->close();
        ASSERT_TRUE(test::waitUntil([&]() { return menu.isNull() || !menu->isVisible(); }));
    }
}

TEST_F(PhoneListTest, ARefreshKeepsSelectionAndKeyboardRow) {
    write("a.json", "2024-06-20T10:00:00");
    write("b.json", "2024-06-20T09:00:00");
    write("c.json", "2024-06-20T08:00:00");
    VarodozedUI& ui = open();
    const test::TranscriptListDriver list(&ui);
    EXPECT_TRUE(list.clickRow("b.json"));
    // The keyboard's row is put on c while b is selected, so the test can tell whether each of the
    // two survives the refresh.
    list.focusRow("c.json");
    QSignalSpy reset(list.list()->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(list.list()->model(), &QAbstractItemModel::rowsInserted);

    // One refresh brings three changes at once: a newer transcript, a removed one and one with
    // another text. The time of c stays the same, and so does its place at the end.
    write("new.json", "2024-06-21T08:00:00");
    QFile::remove(outFile("a.json"));
    write("c.json", "2024-06-20T08:00:00", QStringLiteral("geändert"));
    test::runSync(controller->refreshTranscripts());
    EXPECT_EQ(rowsOf(ui), (QStringList{"new.json", "b.json", "c.json"}));
    // No reset and a single insert mean the new list was taken over by difference. A reset would
    // have cleared the view's current row, which is checked at the end.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(controller->selected()->id, "b.json");
    EXPECT_EQ(list.row("b.json")->look, TranscriptListModel::Look::Selected);
    EXPECT_EQ(list.list()->currentIndex().data(TranscriptListModel::kIdRole).toString(), "c.json");
}

TEST_F(PhoneListTest, ALongLineIsShownBrokenAndCutWithANote) {
    write("long.json", "2024-06-20T10:00:00", QString(1 << 20, QLatin1Char('y')));
    write("short.json", "2024-06-20T09:00:00", QStringLiteral("Bitte Rückruf"));
    VarodozedUI& ui = open();
    const test::TranscriptListDriver list(&ui);
    EXPECT_TRUE(list.clickRow("long.json"));
    auto* text = ui.findChild<QPlainTextEdit*>("transcriptText");
    auto* note = ui.findChild<QLabel*>("textCutLabel");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "… gekürzt: nur die ersten 256 KB werden angezeigt");
    // Even with the lines filled to the limit, the shown text needs at least this many blocks.
    EXPECT_GE(text->document()->blockCount(), TranscriptText::kShownChars / TranscriptText::kLineChars);
    int longest = 0;
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next())
        longest = std::max(longest, block.length());
    // A block's length includes the separator at its end, hence the extra one.
    EXPECT_LE(longest, TranscriptText::kLineChars + 1);
    // Going on to a short transcript has to replace the text and also take the note away again.
    EXPECT_TRUE(list.clickRow("short.json"));
    EXPECT_EQ(text->toPlainText(), "Bitte Rückruf");
    EXPECT_FALSE(note->isVisible());
}

} // namespace
