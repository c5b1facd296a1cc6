/*
 * Exercises the path from a key press to a shortcut text, and from that text to an action. The
 * first tests check the text builder alone; the others use a fixture with a real window, stored
 * settings and a hotkey manager whose callbacks append a name to a shared list. A test stores a
 * shortcut, sends key events to a widget, then compares that list. The recorder field runs the
 * other way, turning a press into the text that gets stored. Recording and matching have to yield
 * the same text for one key press, or a recorded shortcut could not fire.
 */
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/core_settings_controller.h"
#include "core/ui/settings/hotkey_recorder_field.h"
#include "core/ui/shell/global_hotkey_manager.h"
#include "core/utils/shortcut_text.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::utils::buildShortcutString;

namespace {

// Modifiers come out as Ctrl, Alt, Shift, Meta, whatever order the flags are combined in. Two rows
// are edge cases: Space has no label, so Ctrl+Space shrinks to plain "Ctrl", and the keypad flag
// leaves no trace, so Ctrl+E from the keypad equals the normal one.
TEST(ShortcutText, BuildsModifiersInFixedOrderThenLabel) {
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        QString expected;
    } cases[] = {
        {Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+G"},
        {Qt::Key_G, Qt::ShiftModifier | Qt::MetaModifier, "Shift+Meta+G"},
        {Qt::Key_F5, Qt::AltModifier | Qt::MetaModifier, "Alt+Meta+F5"},
        {Qt::Key_1, Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+1"},
        {Qt::Key_F9, Qt::NoModifier, "F9"},
        {Qt::Key_Space, Qt::ControlModifier, "Ctrl"},
        {Qt::Key_E, Qt::ControlModifier | Qt::KeypadModifier, "Ctrl+E"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildShortcutString(c.key, c.mods), c.expected);
}

TEST(ShortcutText, ModifierKeys) {
    // CapsLock and AltGr count as modifiers too, although the builder has no prefix for them in
    // the cases above. Escape and Space are ordinary keys here, even though Space has no label.
    for (int key :
         {Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_CapsLock, Qt::Key_AltGr})
        EXPECT_TRUE(core::utils::isModifierKey(key)) << key;
    for (int key : {Qt::Key_A, Qt::Key_F1, Qt::Key_Escape, Qt::Key_Space})
        EXPECT_FALSE(core::utils::isModifierKey(key)) << key;
    EXPECT_EQ(core::utils::getKeyLabel(Qt::Key_Shift), "");
    EXPECT_EQ(core::utils::getKeyLabel(Qt::Key_A), "A");
}

// Fixture that holds one visible window with a line edit, and a manager that reads the hotkeys
// from the settings controller. The manager is built once in SetUp, yet tests change the settings
// afterwards and expect the next key press to follow them, so hotkeys must not be frozen at
// construction.
class HotkeyTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets,
                                                                    std::make_shared<platform::FileWorker>(),
                                                                    logger(core::kSystemModule));
        // Settings are loaded before the manager is constructed on top of them.
        test::runSync(m_settings->load());
        m_window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_window.get());
        m_edit = new QLineEdit(m_window.get());
        layout->addWidget(m_edit);
        m_manager = new core::ui::shell::GlobalHotkeyManager(
            m_window.get(), *m_settings, [this]() { fired << "gdt"; }, [this]() { fired << "fhir"; },
            [this]() { fired << "move"; }, logger(core::kMainModule));
        m_window->show();
    }
    void TearDown() override {
        // The manager was handed the controller by reference, so the window and its children are
        // destroyed while the controller still exists.
        m_window.reset();
        m_settings.reset();
        LoggedTest::TearDown();
    }
    // Sends one key press to the line edit; true when something consumed it.
    bool press(int key, Qt::KeyboardModifiers mods, bool autoRepeat = false, QWidget* target = nullptr) {
        // The event carries no text, so a line edit has nothing to insert even when the press is
        // passed on. Tests that check typed characters use QTest::keyClick instead. sendEvent
        // delivers directly to the target, without needing focus or an active window.
        QKeyEvent event(QEvent::KeyPress, key, mods, QString(), autoRepeat);
        QApplication::sendEvent(target ? target : m_edit, &event);
        return event.isAccepted() && m_edit->text().isEmpty();
    }
    // Changes the GDT entry alone; the FHIR and move entries keep their stored values.
    void setGdtHotkey(const QString& text) {
        test::runSync(m_settings->update([&text](core::CoreSettings& s) { s.hotkey_gdt = text; }));
    }

    test::MemorySecretStore m_secrets;
    std::unique_ptr<core::CoreSettingsController> m_settings;
    std::unique_ptr<QWidget> m_window;
    // Owned by the window through Qt's parent link, so it dangles once TearDown resets the window.
    QLineEdit* m_edit = nullptr;
    core::ui::shell::GlobalHotkeyManager* m_manager = nullptr;
    // Names of the actions run, in order. Tests clear it between steps so that an earlier hit
    // cannot hide a missing one.
    QStringList fired;
};

// The stored text is compared with the built one ignoring case but otherwise literally, and the
// first hit ends the search. With GDT and FHIR both set to "Ctrl+E", only "gdt" is recorded. A
// stored "Ctrl" fires on Ctrl+Space, because that press builds exactly "Ctrl".
TEST_F(HotkeyTest, MatchesCaseInsensitiveInOrderGdtFhirMove) {
    const struct {
        QString gdt, fhir, move;
        int key;
        Qt::KeyboardModifiers mods;
        QStringList expected;
    } cases[] = {
        {"ctrl+alt+1", "", "", Qt::Key_1, Qt::ControlModifier | Qt::AltModifier, {"gdt"}},
        {"Ctrl+E", "Ctrl+E", "", Qt::Key_E, Qt::ControlModifier, {"gdt"}},
        {"", "Ctrl+E", "Ctrl+E", Qt::Key_E, Qt::ControlModifier, {"fhir"}},
        {"", "", "F9", Qt::Key_F9, Qt::NoModifier, {"move"}},
        {"Alt+Ctrl+1", "", "", Qt::Key_1, Qt::ControlModifier | Qt::AltModifier, {}}, // no reordering
        {" Ctrl+E", "", "", Qt::Key_E, Qt::ControlModifier, {}},                      // no trimming
        {"Ctrl", "", "", Qt::Key_Space, Qt::ControlModifier, {"gdt"}},
        {"", "", "", Qt::Key_E, Qt::ControlModifier, {}},
    };
    for (const auto& c : cases) {
        // All three entries are written for each row, empty ones included, so no hotkey survives
        // from the previous row.
        test::runSync(m_settings->update([&c](core::CoreSettings& s) {
            s.hotkey_gdt = c.gdt;
            s.hotkey_fhir = c.fhir;
            s.hotkey_move_vexodocs = c.move;
        }));
        fired.clear();
        press(c.key, c.mods);
        EXPECT_EQ(fired, c.expected) << c.gdt.toStdString() << "|" << c.fhir.toStdString();
    }
}

TEST_F(HotkeyTest, ConsumesOnlyMatchesAndIgnoresRepeatsAndModifiers) {
    setGdtHotkey("G");
    // keyClick supplies the text "g", so an empty edit afterwards proves the manager swallowed the
    // press; the "h" below shows that a non-matching key still reaches the widget.
    QTest::keyClick(m_edit, Qt::Key_G);
    EXPECT_EQ(fired, QStringList{"gdt"});
    EXPECT_EQ(m_edit->text(), ""); // consumed
    QTest::keyClick(m_edit, Qt::Key_H);
    EXPECT_EQ(m_edit->text(), "h"); // passed on
    m_edit->clear();
    fired.clear();
    // An auto-repeat of a matching key must not run the action again, so holding the key down
    // triggers it once.
    press(Qt::Key_G, Qt::NoModifier, true);
    EXPECT_TRUE(fired.isEmpty());
    // "Ctrl" is a matchable text, as Ctrl+Space shows, so pressing Control on its own has to be
    // ruled out separately or the action would run on the way to any Ctrl combination.
    setGdtHotkey("Ctrl");
    press(Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(fired.isEmpty());
}

TEST_F(HotkeyTest, QuietWhileModalDialogOrRecordingAndAfterTheScreenIsGone) {
    setGdtHotkey("Ctrl+G");
    {
        // The block limits the dialog's lifetime: it has to be gone before the recorder part, or
        // the manager would stay quiet for the wrong reason. Both the dialog's own field and the
        // edit behind it are tried while it is open.
        QDialog dialog(m_window.get());
        auto* field = new QLineEdit(&dialog);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        ASSERT_TRUE(test::waitUntil([]() { return QApplication::activeModalWidget() != nullptr; }));
        press(Qt::Key_G, Qt::ControlModifier, false, field);
        press(Qt::Key_G, Qt::ControlModifier);
        EXPECT_TRUE(fired.isEmpty());
    }

    QString recorded;
    auto* recorder = new core::ui::settings::HotkeyRecorderField(
        "GDT-Export", "Ctrl+G", [&recorded](const QString& t) { recorded = t; }, m_window.get());
    m_window->layout()->addWidget(recorder);
    recorder->startRecording();
    // Records the very combination that is already the GDT hotkey. The recorder must receive it
    // instead of the action running, and once recording has ended the same press fires again.
    press(Qt::Key_G, Qt::ControlModifier, false, recorder);
    EXPECT_TRUE(fired.isEmpty());
    EXPECT_EQ(recorded, "Ctrl+G");
    EXPECT_FALSE(recorder->isRecording());
    press(Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(fired, QStringList{"gdt"});

    fired.clear();
    // Hiding the window is enough to silence the hotkeys, even though the edit still receives the
    // event.
    m_window->hide();
    press(Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(fired.isEmpty());
}

TEST_F(HotkeyTest, RecorderFieldRecordsClearsAndIgnoresModifiersAlone) {
    QStringList changes;
    auto* field = new core::ui::settings::HotkeyRecorderField(
        "FHIR-Export", "", [&changes](const QString& t) { changes << t; }, m_window.get());
    m_window->layout()->addWidget(field);
    // With no shortcut the label shows a placeholder word, while shownText() returns an empty
    // string, as checked further down.
    EXPECT_EQ(field->findChild<QLabel*>("hotkeyValue")->text(), "Keiner");
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_TRUE(field->isRecording());
    EXPECT_EQ(field->findChild<QLabel*>("hotkeyValue")->text(), "Tastendruck...");
    // Pressing and releasing a modifier leaves the recording open, so the user can hold Shift
    // first and add the real key later.
    press(Qt::Key_Shift, Qt::ShiftModifier, false, field);
    EXPECT_TRUE(field->isRecording());
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(field, &release);
    EXPECT_TRUE(field->isRecording());
    press(Qt::Key_F5, Qt::AltModifier | Qt::MetaModifier, false, field);
    EXPECT_EQ(changes, QStringList{"Alt+Meta+F5"});
    EXPECT_EQ(field->shownText(), "Alt+Meta+F5");

    field->startRecording();
    // Escape is not recorded as a key: it ends with an empty shortcut and reports that through the
    // callback, making the second entry in the list.
    press(Qt::Key_Escape, Qt::NoModifier, false, field);
    EXPECT_EQ(changes.last(), "");
    EXPECT_EQ(field->shownText(), "");

    // A tap followed by a click elsewhere changes nothing.
    field->startRecording();
    // Losing focus ends the recording without calling the callback, so the count stays at the two
    // earlier changes. The event is sent by hand, which avoids depending on real window focus.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &focusOut);
    EXPECT_FALSE(field->isRecording());
    EXPECT_EQ(changes.size(), 2);
}

TEST_F(HotkeyTest, AChosenShortcutWinsOverTheWindowsOwn) {
    int switched = 0;
    auto* own = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_1), m_window.get());
    // The shortcut is live only while focus is in the window or one of its children, hence the
    // activation and setFocus below.
    own->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(own, &QShortcut::activated, [&switched]() { ++switched; });
    QApplication::setActiveWindow(m_window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    m_edit->setFocus();
    // keyClick also runs Qt's shortcut handling, which a bare sendEvent skips; press() could not
    // show the two competing. First the window's shortcut runs, then, with "Alt+1" stored, the
    // counter stays at 1 and the hotkey runs instead.
    QTest::keyClick(m_edit, Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(switched, 1);
    EXPECT_TRUE(fired.isEmpty());
    setGdtHotkey("Alt+1");
    QTest::keyClick(m_edit, Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(switched, 1);
    EXPECT_EQ(fired, QStringList{"gdt"});
    EXPECT_TRUE(m_edit->text().isEmpty());
}

TEST_F(HotkeyTest, RecorderFieldIsReachedByTabRecordsByKeyboardAndKeepsTheFocus) {
    QStringList changes;
    auto* field = new core::ui::settings::HotkeyRecorderField(
        "GDT-Export", "Ctrl+G", [&changes](const QString& t) { changes << t; }, m_window.get());
    m_window->layout()->addWidget(field);
    // A child added to a window that is already visible is not shown at once, and a hidden widget
    // cannot take focus by Tab.
    field->show();
    QApplication::setActiveWindow(m_window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    EXPECT_EQ(a11y->text(QAccessible::Name), "Tastenkürzel GDT-Export");
    EXPECT_EQ(a11y->text(QAccessible::Value), "Ctrl+G");
    auto* clear = field->findChild<QToolButton*>("hotkeyClearButton");
    EXPECT_FALSE(clear->icon().isNull());

    m_edit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_edit, Qt::Key_Tab);
    // Return and Space start a recording; arriving by Tab must not, or moving through the form
    // would capture the next key.
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_FALSE(field->isRecording()) << "Tab into the field records nothing";
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(field->isRecording());
    EXPECT_EQ(a11y->text(QAccessible::Value), "Tastendruck...");
    QTest::keyClick(field, Qt::Key_F9, Qt::ControlModifier);
    EXPECT_EQ(changes, QStringList{"Ctrl+F9"});
    EXPECT_EQ(QApplication::focusWidget(), field) << "the keyboard stays where it was";
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_TRUE(field->isRecording());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(changes.last(), "");
    EXPECT_EQ(QApplication::focusWidget(), field);
}

// What an X11 or Wayland keyboard delivers for a shifted key of the digit row: the layout's character
// as the key, the row's key code as the scan code.
QKeyEvent shiftedDigitRow(int layoutKey, quint32 scanCode, Qt::KeyboardModifiers mods) {
    return QKeyEvent(QEvent::KeyPress, layoutKey, mods, scanCode, 0, 0);
}

// Under Shift the scan code decides, not the character: codes 10 to 19 stand for 1 to 9 and then
// 0, so 16 gives 7 for both "&" and "/", and 19 gives 0. Code 42 lies outside the row, so G keeps
// its own label.
TEST_F(HotkeyTest, ShiftedDigitRowKeysAreRecordedAndMatchedAsTheirDigit) {
    const struct {
        int layoutKey; // US and German layouts put these on the row
        quint32 scanCode;
        QString expected;
    } cases[] = {
        {Qt::Key_Exclam, 10, "Ctrl+Shift+1"},    {Qt::Key_QuoteDbl, 11, "Ctrl+Shift+2"},
        {Qt::Key_Ampersand, 16, "Ctrl+Shift+7"}, {Qt::Key_Slash, 16, "Ctrl+Shift+7"},
        {Qt::Key_Equal, 19, "Ctrl+Shift+0"},     {Qt::Key_G, 42, "Ctrl+Shift+G"},
    };
    const Qt::KeyboardModifiers mods = Qt::ControlModifier | Qt::ShiftModifier;
    for (const auto& c : cases) {
        QKeyEvent event = shiftedDigitRow(c.layoutKey, c.scanCode, mods);
        EXPECT_EQ(core::utils::buildShortcutString(event), c.expected) << c.scanCode;
    }
    // Without Shift the key is what it says (a keypad "1" is no row key).
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_Exclam, Qt::ControlModifier, 10, 0, 0);
    EXPECT_EQ(core::utils::buildShortcutString(plain), "Ctrl+!");

    // The change callback is empty here, so recording has to complete without one; the result is
    // read from the field itself.
    auto* field = new core::ui::settings::HotkeyRecorderField("GDT-Export", "", {}, m_window.get());
    field->startRecording();
    QKeyEvent recorded = shiftedDigitRow(Qt::Key_Exclam, 10, mods);
    QApplication::sendEvent(field, &recorded);
    EXPECT_EQ(field->shownText(), "Ctrl+Shift+1");

    // Closes the loop: the text just recorded from "!" is stored and must match when the same
    // event reaches the edit.
    setGdtHotkey("Ctrl+Shift+1");
    QKeyEvent pressed = shiftedDigitRow(Qt::Key_Exclam, 10, mods);
    QApplication::sendEvent(m_edit, &pressed);
    EXPECT_EQ(fired, QStringList{"gdt"});
}

} // namespace
