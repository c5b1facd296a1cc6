/*
 * Google Test cases that drive a real AppShell window through its widgets, its accessibility tree
 * and simulated keys, and check tabs, user switching, messages and layout on small screens. The
 * fixture builds settings, users and modules and links them by raw pointers in one AppContext; a
 * test arranges its starting state, calls openShell and then finds widgets by object name.
 * Asynchronous work is finished with runSync, while later effects are awaited with waitUntil or
 * processEvents. The free functions between the later tests gather a screen's controls, check that
 * they are scrolled into view and record the path that Tab takes; the layout and keyboard tests
 * build on them.
 */
#include <algorithm>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "core/core_settings_controller.h"
#include "core/database/user_db_controller.h"
#include "core/ui/shell/app_shell.h"
#include "core/ui/shell/message_bar.h"
#include "core/ui/shell/password_prompt_dialog.h"
#include "core/window_title.h"
#include "support/accessible_names.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"
#include "support/test_modules.h"
#include "support/text_step.h"

using namespace vexo;
using core::ui::shell::AppShell;
using test::runSync;

namespace {

// Owns whatever the shell points to, so a test may change settings, users or modules while the
// window is open and watch it follow. No shell exists until the test calls openShell, which leaves
// room to arrange the starting state first. m_paths and logger() come from the base class.
class ShellTest : public test::LoggedTest {
protected:
    // The order matters: settings are loaded and the user database is initialised before a user is
    // added, and the context is filled last because its pointers come from objects made above it.
    // Each test therefore starts with Anna signed in and no window open.
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets,
                                                                    std::make_shared<platform::FileWorker>(),
                                                                    logger(core::kSystemModule));
        runSync(m_settings->load());
        core::UserDbOptions options;
        // A low iteration count keeps the password work cheap, as nearly every test adds users and
        // some check passwords too.
        options.passwordIterations = 2;
        m_users = std::make_unique<core::UserDbController>(m_secrets, m_userPreferences, m_paths.paths(),
                                                           std::make_shared<platform::SystemClock>(),
                                                           logger(core::kSystemModule), options);
        runSync(m_users->init(""));
        m_modules = std::make_unique<test::TestModules>(m_paths.paths(), m_secrets, logger("System"));
        m_anna = runSync(m_users->addUser("Anna", "pw"));
        m_users->setCurrentUser(m_anna);
        // The context gets plain pointers and owns none of these objects, so they have to outlive
        // any shell built from it. Replacing one of them later would leave the old pointer in the
        // context.
        m_context.coreSettings = m_settings.get();
        m_context.userDb = m_users.get();
        m_context.modules = m_modules->list();
        m_context.dialogs = &m_dialogs;
        m_context.urls = &m_modules->urls;
    }
    // The shell goes first because it works on the modules, users and settings through the
    // context's pointers. The base class is torn down last, since the objects released here were
    // built with its paths and loggers.
    void TearDown() override {
        m_shell.reset();
        m_modules.reset();
        m_users.reset();
        m_settings.reset();
        LoggedTest::TearDown();
    }
    // The reference stays valid until m_shell is reset or openShell is called again. On a second
    // call the new shell is built before the old one is destroyed, so a test that opens several
    // windows resets m_shell in between. The window is wide by default; tests of small screens
    // resize it afterwards.
    AppShell& openShell() {
        m_shell = std::make_unique<AppShell>(m_context);
        m_shell->resize(1200, 800);
        m_shell->show();
        return *m_shell;
    }
    // Reads the titles from the live buttons, so it needs an open shell and gives the state at the
    // moment of the call. isVisible also depends on the parents, which is why a window that was
    // never shown would yield an empty list. The titles come in child order, and the tests compare
    // that order too.
    QStringList visibleTabs() {
        QStringList titles;
        for (auto* b : m_shell->findChildren<QPushButton*>())
            if (b->objectName().startsWith("tab_") && b->isVisible())
                titles << b->text();
        return titles;
    }

    test::MemorySecretStore m_secrets;
    // Hands out the prepared passwords one after the other and records the user names it was asked
    // for, so a test can check both the outcome and whether a prompt came up at all.
    test::FakeDialogService m_dialogs;
    std::unique_ptr<core::CoreSettingsController> m_settings;
    test::MemoryPreferences m_userPreferences;
    std::unique_ptr<core::UserDbController> m_users;
    std::unique_ptr<test::TestModules> m_modules;
    core::AppUser m_anna;
    core::AppContext m_context{logger(core::kSystemModule)};
    // Declared last so that it would also be destroyed first, before the objects that m_context
    // points to.
    std::unique_ptr<AppShell> m_shell;
};

// The switches are turned off before the window opens, so this covers a shell that starts without
// modules, not one that loses them. The placeholder label is then the current page of the module
// area.
TEST_F(ShellTest, AllModulesOffShowsNoTabsAndActionsDoNothing) {
    runSync(m_settings->update([](core::CoreSettings& s) {
        s.show_varodozed = s.show_email = s.show_doku = s.show_vexoforms = false;
    }));
    AppShell& shell = openShell();
    EXPECT_TRUE(visibleTabs().isEmpty());
    auto* area = shell.findChild<QStackedWidget*>("moduleArea");
    EXPECT_EQ(area->currentWidget()->objectName(), "noModulesLabel");
    EXPECT_EQ(static_cast<QLabel*>(area->currentWidget())->text(), "Keine Module aktiviert");
    EXPECT_EQ(shell.activeModuleTitle(), "");
    // With no active module there is nothing to hand these actions to. The check is that both
    // calls return without a crash, hence no expectation after them.
    shell.triggerGdtExport();
    shell.triggerMoveVexoDocs();
}

// The shell remembers a position, not a module. VexoDocs is at index 2 of four; without VexoMail
// index 2 is Vexoforms, so the active module changes although the index does not. Without
// Vexoforms two tabs remain, index 2 lies past the end and the selection falls back to 0.
TEST_F(ShellTest, TabsFollowSwitchesAndIndexIsAPosition) {
    AppShell& shell = openShell();
    EXPECT_EQ(visibleTabs(), (QStringList{"Varodozed", "VexoMail", "VexoDocs", "Vexoforms"}));
    shell.findChild<QPushButton*>("tab_VexoDocs")->click();
    EXPECT_EQ(shell.activeModuleTitle(), "VexoDocs");
    m_settings->toggleModule("email");
    const QStringList three{"Varodozed", "VexoDocs", "Vexoforms"};
    // The result of toggleModule is not awaited here, so the tabs may change only once events have
    // run. The failure message lists the tabs that were there instead.
    EXPECT_TRUE(test::waitUntil([&]() { return visibleTabs() == three; }))
        << visibleTabs().join(",").toStdString();
    EXPECT_EQ(shell.activeModuleTitle(), "Vexoforms"); // same position, next module
    m_settings->toggleModule("vexoforms");
    EXPECT_TRUE(test::waitUntil([&]() { return shell.selectedIndex() == 0; })); // beyond the shorter list
}

TEST_F(ShellTest, ModuleTabsAreATabListAndTheKeyboardSwitchesThem) {
    AppShell& shell = openShell();
    shell.show();
    // Qt reports a focus widget only while one of the program's windows is active. Without this
    // wait focusWidget() could be null and the keys below would have no target.
    QApplication::setActiveWindow(&shell);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
    shell.findChild<QPushButton*>("tab_Varodozed")->setFocus();
    QAccessibleInterface* list =
        QAccessible::queryAccessibleInterface(shell.findChild<QWidget*>("moduleTabs"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    // Looks the button up on each call instead of keeping a pointer, because switching modules
    // makes the tab buttons anew and an older pointer would no longer belong to the bar.
    const auto tab = [&shell](const char* title) {
        return QAccessible::queryAccessibleInterface(shell.findChild<QPushButton*>(QString("tab_") + title));
    };
    EXPECT_EQ(tab("Varodozed")->role(), QAccessible::PageTab);
    EXPECT_EQ(tab("Varodozed")->text(QAccessible::Name), "Varodozed");
    EXPECT_TRUE(tab("Varodozed")->state().selected);
    EXPECT_FALSE(tab("VexoDocs")->state().selected);

    struct Case {
        QKeySequence keys;
        QString title;
    };
    // The steps build on each other, so their order is part of the test. Starting from index 0 the
    // selection goes 1, 2, 3, wraps to 0, wraps back to 3, then 2, 1 and 0. Inserting or removing
    // a step shifts what the relative keys after it reach.
    const QList<Case> cases{
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), "VexoMail"},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), "VexoDocs"},
        {QKeySequence(Qt::ALT | Qt::Key_4), "Vexoforms"},
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), "Varodozed"}, // round to the first
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), "Vexoforms"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), "VexoDocs"}, // as X11 reports it
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), "VexoMail"},
        {QKeySequence(Qt::ALT | Qt::Key_1), "Varodozed"},
    };
    for (const Case& c : cases) {
        // The keys go to whatever holds the focus now, not to a fixed tab. A switch that lost the
        // focus would therefore make the next step fail as well.
        QTest::keySequence(QApplication::focusWidget(), c.keys);
        EXPECT_EQ(shell.activeModuleTitle(), c.title) << c.keys.toString().toStdString();
    }
    EXPECT_TRUE(tab("Varodozed")->state().selected);
    EXPECT_EQ(QApplication::focusWidget(), shell.findChild<QPushButton*>("tab_Varodozed"))
        << "the keyboard stays on the selected tab";
    // Pressing the tab is the action a screen reader offers.
    tab("VexoDocs")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // No events are run between the action and this check, so the press has to take effect before
    // doAction returns.
    EXPECT_EQ(shell.activeModuleTitle(), "VexoDocs");
    EXPECT_TRUE(tab("VexoDocs")->state().selected);
}

TEST_F(ShellTest, EnterPressesTheFocusedTabOrHeaderButtonAndEveryControlIsNamed) {
    // A second user gives the menu an entry to find besides the signed-in Anna.
    runSync(m_users->addUser("Bert", "pw"));
    AppShell& shell = openShell();
    QApplication::setActiveWindow(&shell);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
    test::expectEveryControlNamed(shell);

    // Every tab lies in the Tab chain, in reading order, and Enter selects the focused one.
    auto* first = shell.findChild<QPushButton*>("tab_Varodozed");
    first->setFocus(Qt::TabFocusReason);
    QStringList reached{QApplication::focusWidget()->objectName()};
    // One starting tab plus three presses covers the four tabs, and the focus ends on the last
    // one, which the Return key below then selects.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(reached, (QStringList{"tab_Varodozed", "tab_VexoMail", "tab_VexoDocs", "tab_Vexoforms"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(shell.activeModuleTitle(), "Vexoforms");

    // The user menu opens from Enter; it runs its own loop, so it is read and closed from inside.
    auto* userButton = shell.findChild<QToolButton*>("userMenuButton");
    auto* menu = shell.findChild<QMenu*>("userMenu");
    QStringList entries;
    // aboutToShow fires before the menu is on the screen, so reading and closing are queued and
    // run once the menu's own loop handles events. Calling close directly here would come too
    // early, and without any close the key press that opens the menu would not return.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &entries]() {
        QMetaObject::invokeMethod(
            menu,
            [menu, &entries]() {
                for (const QAction* action : menu->actions())
                    entries << action->text();
                menu->close();
            },
            Qt::QueuedConnection);
    });
    userButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(userButton, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&entries]() { return !entries.isEmpty(); }));
    EXPECT_TRUE(entries.contains("Abmelden")) << entries.join(",").toStdString();
    EXPECT_TRUE(entries.contains("Bert")) << entries.join(",").toStdString();
}

// The mark selects by position as well: switching it on goes to the last tab, index 3 here.
// Switching it off goes to index 0, not back to the tab chosen before, which is why tab 2 is
// selected in between.
TEST_F(ShellTest, RequestMarkSelectsLastTabAndFallsBackToFirst) {
    AppShell& shell = openShell();
    shell.selectTab(1);
    m_modules->forms.requests().setRequestActive(true);
    EXPECT_EQ(shell.activeModuleTitle(), "Vexoforms");
    shell.selectTab(2);
    m_modules->forms.requests().setRequestActive(false);
    EXPECT_EQ(shell.selectedIndex(), 0);

    // With two modules left the tabs are Varodozed and VexoMail. The mark now lands on VexoMail,
    // which shows that it takes the last tab there is and does not search for the module that
    // raised it.
    runSync(m_settings->update([](core::CoreSettings& s) {
        s.show_vexoforms = false;
        s.show_doku = false;
    }));
    m_modules->forms.requests().setRequestActive(true);
    EXPECT_EQ(shell.activeModuleTitle(), "VexoMail");
}

// The user menu's entries are there before it opens, so a screen reader finds them in the menu as it
// appears; a user added later is among them.
TEST_F(ShellTest, UserMenuListsOtherUsersAndSignsOut) {
    AppShell& shell = openShell();
    // Reads the entries through the accessibility interface without opening the menu. Children
    // without a name are skipped, and a missing interface gives an empty list, which the
    // comparison below reports as a failure.
    const auto entries = [&shell]() {
        QStringList texts;
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(shell.userMenu());
        for (int i = 0; menu && i < menu->childCount(); ++i)
            if (!menu->child(i)->text(QAccessible::Name).isEmpty())
                texts << menu->child(i)->text(QAccessible::Name);
        return texts;
    };
    // The signed-in user appears as a status line and not as someone to switch to, so with one
    // user these two entries are the whole menu.
    EXPECT_EQ(entries(), (QStringList{"Angemeldet: Anna", "Abmelden"}));
    runSync(m_users->addUser("Bert", "pw"));
    EXPECT_TRUE(test::waitUntil([&]() { return entries().contains("Bert"); }))
        << entries().join(",").toStdString();
    shell.findChild<QAction*>("logoutAction")->trigger();
    EXPECT_FALSE(m_users->currentUser());
}

// The three prepared answers are used up in order: a cancelled prompt, a password that is not
// Ben's, and the right one. Anna stays signed in through the first two.
TEST_F(ShellTest, SwitchUserWithCancelWrongAndRightPassword) {
    const core::AppUser ben = runSync(m_users->addUser("Ben", "geheim"));
    AppShell& shell = openShell();
    m_dialogs.passwords = {std::nullopt, QString(""), QString("geheim")};
    runSync(shell.switchToUser(ben));
    EXPECT_EQ(m_users->currentUser()->id, m_anna.id);
    // Cancelling is no error, so the bar stays hidden. This has to be checked before the next
    // attempt, which does show a message.
    EXPECT_FALSE(shell.messageBar()->isVisible());

    runSync(shell.switchToUser(ben));
    EXPECT_EQ(m_users->currentUser()->id, m_anna.id);
    EXPECT_TRUE(shell.messageBar()->isVisible());
    EXPECT_EQ(shell.messageBar()->text(), "Falsches Passwort!");
    EXPECT_EQ(shell.messageBar()->kind(), core::ui::shell::MessageBar::Kind::Error);

    runSync(shell.switchToUser(ben));
    EXPECT_EQ(m_users->currentUser()->id, ben.id);
    // Each attempt asks exactly once and names the user to sign in; a failed attempt does not
    // spare the next one its prompt.
    EXPECT_EQ(m_dialogs.passwordsAskedFor, (QStringList{"Ben", "Ben", "Ben"}));
}

// The refusal comes before the prompt: no password is asked for, Anna stays signed in and the bar
// shows a warning, whereas a wrong password gives an error.
TEST_F(ShellTest, SwitchToUserWithoutPasswordIsRefused) {
    const core::AppUser carl = runSync(m_users->addUser("Carl", ""));
    AppShell& shell = openShell();
    runSync(shell.switchToUser(carl));
    EXPECT_TRUE(m_dialogs.passwordsAskedFor.isEmpty());
    EXPECT_EQ(m_users->currentUser()->id, m_anna.id);
    EXPECT_EQ(shell.messageBar()->kind(), core::ui::shell::MessageBar::Kind::Warning);
}

TEST_F(ShellTest, BadgeAndWindowTitleFollowUnreadAssignedTranscripts) {
    AppShell& shell = openShell();
    // findChild returns the label itself, so this says that no badge exists, not merely that it is
    // hidden.
    EXPECT_FALSE(shell.findChild<QLabel*>("varodozedBadge"));
    EXPECT_EQ(core::windowTitleFor(m_users->currentUser(), m_context.modules), "Vexooffice");
    m_modules->phone.setTranscripts({{"t1.json", "none", "Anna"}});
    EXPECT_TRUE(shell.findChild<QLabel*>("varodozedBadge"));
    EXPECT_EQ(core::windowTitleFor(m_users->currentUser(), m_context.modules),
              "(!) Vexooffice - Neue Anfrage");
    // The same unread transcript counts for nothing when nobody is signed in; the mark in the
    // title belongs to a user.
    EXPECT_EQ(core::windowTitleFor(std::nullopt, m_context.modules), "Vexooffice");
    // Neither transcript counts for Anna now: hers is done, and the open one is assigned to
    // someone else. The last check shows that "Unbekannt" is not treated as a user, because even
    // an open transcript under that name does not count as assigned.
    m_modules->phone.setTranscripts({{"t1.json", "done", "Anna"}, {"t2.json", "none", "Unbekannt"}});
    EXPECT_EQ(core::windowTitleFor(m_users->currentUser(), m_context.modules), "Vexooffice");
    EXPECT_FALSE(m_modules->phone.hasUnreadAssigned("Unbekannt"));
}

TEST_F(ShellTest, PasswordPromptReturnsTextAsTypedOrNothing) {
    QWidget parent;
    parent.show();
    for (const bool accept : {true, false}) {
        // The task starts running with the call, so the dialog is already a child of the parent
        // before the result is awaited. The test can thus fill in and answer the prompt first and
        // collect the answer afterwards.
        auto task = core::ui::shell::showPasswordPromptDialog(&parent, "Ben");
        auto* dialog = parent.findChild<QDialog*>("passwordPromptDialog");
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Passwort für Ben");
        auto* field = dialog->findChild<QLineEdit*>("passwordPromptField");
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        // The spaces must survive: trimming them would change the password. The same text is typed
        // before cancelling, to show that a cancelled prompt gives no value even when the field is
        // filled.
        test::typeText(field, "  pw ");
        dialog->findChild<QPushButton*>(accept ? "passwordPromptOk" : "passwordPromptCancel")->click();
        const std::optional<QString> answer = runSync(std::move(task));
        if (accept)
            EXPECT_EQ(answer, std::optional<QString>("  pw "));
        else
            EXPECT_FALSE(answer);
        // The dialog may outlive its answer for a moment. Waiting until it is gone keeps the
        // second pass from finding the first pass's dialog under the same name.
        EXPECT_TRUE(test::waitUntil([&parent]() {
            return !parent.findChild<QDialog*>("passwordPromptDialog");
        })) << "the answered prompt to go";
    }
}

TEST_F(ShellTest, LongUserNameIsCutAtItsEndAndTheTabsKeepTheirPlace) {
    AppShell& shell = openShell();
    auto* userButton = shell.findChild<QToolButton*>("userMenuButton");
    auto* firstTab = shell.findChild<QPushButton*>("tab_Varodozed");
    // Taken while the short name is shown and in the window's coordinates, so that it can be
    // compared with the place of the tab after the user has changed.
    const QPoint shortNamePlace = firstTab->mapTo(&shell, QPoint(0, 0));
    const QString longName = "Dr. med. Maximiliane Sophie-Charlotte von Hohenberg-Wittelsbach";
    const core::AppUser longUser = runSync(m_users->addUser(longName, "pw"));
    m_users->setCurrentUser(longUser);
    QCoreApplication::processEvents();
    // 0x2026 is the single ellipsis character, so the cut has to be part of the button's text; the
    // full name remains available in the tooltip.
    EXPECT_TRUE(userButton->text().endsWith(QChar(0x2026))) << userButton->text().toStdString();
    EXPECT_TRUE(userButton->text().startsWith("Dr. med."));
    EXPECT_EQ(userButton->toolTip(), longName);
    // The tab is looked up again in case the change of user has replaced the button that firstTab
    // points to.
    EXPECT_EQ(shell.findChild<QPushButton*>("tab_Varodozed")->mapTo(&shell, QPoint(0, 0)), shortNamePlace);
}

// A small practice screen at the largest text: the name is cut at its end in whole lines of text, and
// every header control stays inside the window.
TEST_F(ShellTest, LongUserNameAtTheLargestTextOnASmallScreenIsCutAndTheHeaderFits) {
    // Made before the shell and kept to the end of the test, so the window is built and measured
    // with the large text in effect.
    const test::TextStep largest;
    const QString longName = "Dr. Anna-Lena Schneider-Müller";
    const core::AppUser longUser = runSync(m_users->addUser(longName, "pw"));
    m_users->setCurrentUser(longUser);
    AppShell& shell = openShell();
    // Only the header is measured here: the width of a module's screen is its module's business.
    shell.findChild<QWidget*>("moduleArea")->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The new size policy lowers the window's minimum size only once the layout is worked out
    // again. Without this step the resize below could be held at the old, larger minimum.
    shell.layout()->activate();
    const QRect screen(0, 0, 1024, 600);
    shell.resize(screen.size());
    QCoreApplication::processEvents();
    // A header that needs more room would have kept the window larger than asked. The measurements
    // below mean something only at exactly this size, so the test stops here otherwise.
    ASSERT_EQ(shell.size(), screen.size());
    auto* userButton = shell.findChild<QToolButton*>("userMenuButton");
    EXPECT_TRUE(userButton->text().endsWith(QChar(0x2026))) << userButton->text().toStdString();
    EXPECT_TRUE(userButton->text().startsWith("Dr. "));
    EXPECT_EQ(userButton->toolTip(), longName);
    // The text as drawn (the header's bold font) fits beside the icon, the padding and the menu arrow.
    const QFontMetrics drawn(userButton->font());
    EXPECT_LE(drawn.horizontalAdvance(userButton->text()) + userButton->iconSize().width() + 34,
              userButton->width());
    EXPECT_GE(userButton->height(), drawn.height() + 8) << "the name is cut in half";
    auto* header = shell.findChild<QWidget*>("headerBar");
    // The user and settings buttons are tool buttons, which the search for push buttons below does
    // not find, so they are listed by hand together with the brand label.
    QList<QWidget*> controls{userButton, shell.findChild<QToolButton*>("settingsButton"),
                             shell.findChild<QLabel*>("brandLabel")};
    for (QPushButton* tab : header->findChildren<QPushButton*>())
        controls << tab;
    for (QWidget* control : controls) {
        const QRect inScreen(control->mapTo(&shell, QPoint(0, 0)), control->size());
        EXPECT_TRUE(screen.contains(inScreen)) << control->objectName().toStdString();
        // Lying inside the window is not enough, as a layout short of space can squeeze a control.
        // Its height has to hold one line of its own font, and its width its own minimum.
        EXPECT_GE(control->height(), control->fontMetrics().height()) << control->objectName().toStdString();
        EXPECT_GE(control->width(), control->minimumSizeHint().width())
            << control->objectName().toStdString();
    }
}

// The controls of a module's screen that its page must bring into view: every shown widget that takes
// the keyboard or is a button, not those inside a list, a table or a scrolling part of their own (that
// part is the control).
QList<QWidget*> screenControls(QWidget* screen) {
    QList<QWidget*> controls;
    for (QWidget* widget : screen->findChildren<QWidget*>()) {
        // Asks whether the widget would show if the screen did, so the answer does not depend on
        // the screen's page being the current one. A button on a hidden panel is left out.
        if (!widget->isVisibleTo(screen))
            continue;
        bool inner = false;
        // The climb starts at the parent and stops before the screen. A table is therefore kept as
        // a control while the widgets inside it are dropped, and the page that scrolls the screen
        // does not count because it lies further out.
        for (QWidget* up = widget->parentWidget(); up && up != screen; up = up->parentWidget())
            inner = inner || qobject_cast<QAbstractScrollArea*>(up);
        if (inner)
            continue;
        // Buttons count even when Tab skips them, other widgets only with the Tab bit in their
        // focus policy, so one that takes focus by click alone is left out. Disabled controls are
        // included; callers that need the keyboard check isEnabled themselves.
        if (qobject_cast<QAbstractButton*>(widget) || (widget->focusPolicy() & Qt::TabFocus))
            controls << widget;
    }
    return controls;
}

QString nameOf(const QWidget* widget) {
    return widget ? widget->objectName() + QLatin1Char(' ') + widget->metaObject()->className()
                  : QStringLiteral("(none)");
}

// The control shows in its page's viewport: whole when it is no larger than the viewport, else the part
// the page scrolled to.
void expectInView(QScrollArea* page, QWidget* control) {
    // Coordinates are relative to the visible part of the page, after scrolling. In a viewport 300
    // high, a control at y 280 with a height of 30 ends at 310 and fails; a negative y means that
    // it is scrolled out at the top.
    const QRect inPage(control->mapTo(page->viewport(), QPoint(0, 0)), control->size());
    const QRect view = page->viewport()->rect();
    if (control->width() <= view.width() && control->height() <= view.height())
        EXPECT_TRUE(view.contains(inPage)) << nameOf(control).toStdString();
    else
        EXPECT_TRUE(view.intersects(inPage)) << nameOf(control).toStdString();
}

// The reception PC: 1024×600 at 125 % (819×480 as the program sees it) and 1024×600 at the largest
// text step. The shell fits that window; what a module's screen doesn't fit scrolls inside its page:
// every control of every screen lies inside its screen and is brought into view, by the page and by
// the keyboard.
TEST_F(ShellTest, TheWindowFitsASmallScreenAndEveryControlScrollsIntoView) {
    struct Case {
        QSize window;
        int step;
        bool fhir; // the hand-over buttons are one more in each bar
    };
    const int largest = core::CoreSettingsController::kMaxFontSizeStep;
    const Case cases[] = {{QSize(819, 480), 0, false},
                          {QSize(819, 480), 0, true},
                          // Less the window's frame and the desktop's panel: the pages scroll.
                          {QSize(800, 420), 0, true},
                          {QSize(1024, 600), largest, false},
                          {QSize(1024, 600), largest, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << " step " << c.step << " fhir " << c.fhir);
        // Set before the window opens, so each case builds its shell with the buttons it is meant
        // to measure.
        runSync(m_settings->update([&c](core::CoreSettings& s) { s.fhir_enabled = c.fhir; }));
        const test::TextStep text(c.step);
        // A long name: the detail's heading takes two lines.
        phone::Transcript call("t1.json", "none", "Anna");
        call.patientLastName = "Mustermann-Schneider";
        call.patientFirstName = "Anna-Lena";
        call.patientBirthDate = "1984-11-23";
        call.patientPhoneNumber = "030 12345678";
        call.text = "Bitte um Rückruf.";
        m_modules->phone.setTranscripts({call});
        // A selected transcript fills the detail part of the Varodozed screen, so its controls are
        // shown and measured too.
        m_modules->phone.setSelected("t1.json");
        AppShell& shell = openShell();
        QApplication::setActiveWindow(&shell);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
        shell.resize(c.window);
        QCoreApplication::processEvents();
        // A window cannot be made smaller than its layout's minimum. These two checks name the
        // direction that is too large before the exact size is required below.
        EXPECT_LE(shell.minimumSizeHint().width(), c.window.width());
        EXPECT_LE(shell.minimumSizeHint().height(), c.window.height());
        ASSERT_EQ(shell.size(), c.window);
        // Controls that have to turn up on at least one of the four screens. The loop checks just
        // what it finds, so without this list a control that was hidden or renamed would go
        // unnoticed.
        const QStringList must{"moveButton",        "pvsButton",        "gdtButton",      "renameButton",
                               "deleteButton",      "noteInput",        "sendNoteButton", "doneButton",
                               "mailArchiveButton", "mailDeleteButton", "mailLogToggle"};
        QStringList seen;
        for (const QString& title : QStringList{"Varodozed", "VexoMail", "VexoDocs", "Vexoforms"}) {
            SCOPED_TRACE(title.toStdString());
            shell.findChild<QPushButton*>("tab_" + title)->click();
            QCoreApplication::processEvents();
            auto* area = shell.findChild<QStackedWidget*>("moduleArea");
            auto* page = qobject_cast<QScrollArea*>(area->currentWidget());
            ASSERT_TRUE(page);
            // The available modules are in the same order as the tabs, so the selected index leads
            // to the screen of the tab just clicked.
            QWidget* screen = shell.availableModules().at(shell.selectedIndex()).screen;
            ASSERT_TRUE(screen);
            ASSERT_TRUE(page->isAncestorOf(screen));
            const QList<QWidget*> controls = screenControls(screen);
            EXPECT_FALSE(controls.isEmpty());
            for (QWidget* control : controls) {
                seen << control->objectName();
                // Inside its screen: a control beyond the screen's own edge is out of every page's reach.
                const QRect inScreen(control->mapTo(screen, QPoint(0, 0)), control->size());
                EXPECT_TRUE(screen->rect().contains(inScreen))
                    << nameOf(control).toStdString() << " at " << inScreen.x() << "," << inScreen.y() << " "
                    << inScreen.width() << "x" << inScreen.height() << " in " << screen->width() << "x"
                    << screen->height();
                // A disabled control cannot take the focus, so focusing it would not scroll the
                // page. It goes to the other branch, which scrolls to it directly.
                if (control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)) {
                    // Reached by the keyboard from either end of the page: the page follows the focus.
                    for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::BacktabFocusReason}) {
                        const bool fromEnd = reason == Qt::BacktabFocusReason;
                        // The page is first moved to the far end the focus would come from: the
                        // start for Tab, the end for Shift+Tab. A control that lies elsewhere is
                        // then in view only if the page really followed the focus.
                        page->horizontalScrollBar()->setValue(fromEnd ? page->horizontalScrollBar()->maximum()
                                                                      : 0);
                        page->verticalScrollBar()->setValue(fromEnd ? page->verticalScrollBar()->maximum()
                                                                    : 0);
                        // Setting the focus on a widget that already has it sends no focus event,
                        // and the page would stay where it was. This matters in the second pass,
                        // where the control still holds the focus from the first.
                        control->clearFocus();
                        control->setFocus(reason);
                        QCoreApplication::processEvents();
                        expectInView(page, control);
                    }
                } else {
                    // Shown for the eye, as it is when it can be used.
                    page->ensureWidgetVisible(control, 0, 0);
                    expectInView(page, control);
                }
                // A control can be in view within its page while the page itself reaches beyond
                // the window, so the window is checked separately.
                const QRect inShell(control->mapTo(&shell, QPoint(0, 0)), control->size());
                EXPECT_TRUE(shell.rect().intersects(inShell)) << nameOf(control).toStdString();
                // Not pressed flat by a neighbour that needs more room than its screen allowed for.
                const int least = control->minimumHeight() > 0 ? control->minimumHeight()
                                                               : control->minimumSizeHint().height();
                EXPECT_GE(control->height(), least) << nameOf(control).toStdString();
            }
        }
        for (const QString& name : must)
            EXPECT_TRUE(seen.contains(name)) << name.toStdString();
        // Closed before the next case changes the settings, the text step and the transcripts, so
        // the old window does not react to them and no two shells exist at once.
        m_shell.reset();
    }
}

// The keyboard's round through the window from the focused widget: the widgets Tab (or Shift+Tab)
// reaches until it is back, at most limit presses.
QList<QWidget*> keyboardRound(bool forward, int limit = 300) {
    // The list begins with the starting widget and leaves out the return to it, so a full round
    // holds each widget once. If the walk runs into a loop, such as A, B, C, B, the repeated
    // widget ends the list. After a loop or at the limit the focus is not on the start, and
    // callers tell a failed round by that.
    QWidget* start = QApplication::focusWidget();
    QList<QWidget*> reached{start};
    for (int i = 0; i < limit; ++i) {
        // Qt delivers Shift+Tab as the Backtab key with the Shift modifier, so both are sent.
        QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
        QWidget* now = QApplication::focusWidget();
        if (now == start)
            return reached;
        if (reached.contains(now)) {
            reached << now; // a trap: a round that does not come back
            return reached;
        }
        reached << now;
    }
    return reached;
}

QStringList namesOf(const QList<QWidget*>& widgets) {
    QStringList names;
    for (const QWidget* widget : widgets)
        names << nameOf(widget);
    return names;
}

// Tab and Shift+Tab walk the module tabs both ways, also after the tabs were made again (a switch of
// module makes them anew); from the first control of a module's page Shift+Tab comes back to the tabs;
// on every module, Tab walks the whole window and Shift+Tab walks it back the same way, without a trap,
// and every control the page shows lies on the way, scrolled into view when reached.
TEST_F(ShellTest, TabAndShiftTabWalkTheWholeWindowBothWays) {
    const test::TextStep text(0);
    m_modules->phone.setTranscripts({{"t1.json", "none", "Anna"}});
    m_modules->phone.setSelected("t1.json");
    AppShell& shell = openShell();
    QApplication::setActiveWindow(&shell);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
    shell.resize(819, 480);
    QCoreApplication::processEvents();
    // Switching away and back replaces the tab buttons, so the walk below runs over rebuilt ones;
    // the last tab is looked up only afterwards for the same reason.
    shell.findChild<QPushButton*>("tab_VexoDocs")->click();
    QCoreApplication::processEvents();
    shell.findChild<QPushButton*>("tab_Varodozed")->click();
    QCoreApplication::processEvents();
    auto* last = shell.findChild<QPushButton*>("tab_Vexoforms");
    last->setFocus(Qt::TabFocusReason);
    QStringList reached{QApplication::focusWidget()->objectName()};
    // Each step delivers a different list, with t2, t3 and then t4 next to t1, so the module has
    // real news every time and not a repeat of what it already shows.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        reached << QApplication::focusWidget()->objectName();
        // A module's news (a listing, a poll) on the way leaves the keyboard where it is: it used to
        // hand it to the open tab, so Shift+Tab went round between two tabs.
        m_modules->phone.setTranscripts(
            {{"t1.json", "none", "Anna"}, {QString("t%1.json").arg(i + 2), "none", "Bert"}});
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget()->objectName(), reached.last());
    }
    EXPECT_EQ(reached, (QStringList{"tab_Vexoforms", "tab_VexoDocs", "tab_VexoMail", "tab_Varodozed"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(shell.activeModuleTitle(), "Varodozed");
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "tab_Vexoforms");
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "tab_Varodozed");

    auto* area = shell.findChild<QStackedWidget*>("moduleArea");
    for (const QString& title : QStringList{"Varodozed", "VexoMail", "VexoDocs", "Vexoforms"}) {
        SCOPED_TRACE(title.toStdString());
        QPushButton* tab = shell.findChild<QPushButton*>("tab_" + title);
        tab->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tab, Qt::Key_Return);
        QCoreApplication::processEvents();
        // Return has switched the module and may have replaced the button, so the pointer is
        // fetched again before it serves as the start of both rounds.
        tab = shell.findChild<QPushButton*>("tab_" + title);
        ASSERT_EQ(QApplication::focusWidget(), tab);
        auto* page = qobject_cast<QScrollArea*>(area->currentWidget());
        ASSERT_TRUE(page);
        // Starting from the bottom, the controls at the top of a long page have to be scrolled
        // back into reach during the walk.
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        const QList<QWidget*> forward = keyboardRound(true);
        // This tells a complete round from one that was trapped or hit the limit, and it leaves
        // the focus on the tab, where the backward round has to begin.
        ASSERT_EQ(QApplication::focusWidget(), tab) << namesOf(forward).join(" > ").toStdString();
        QList<QWidget*> backward = keyboardRound(false);
        ASSERT_EQ(QApplication::focusWidget(), tab) << namesOf(backward).join(" < ").toStdString();
        // Backwards is the same round the other way.
        std::reverse(backward.begin() + 1, backward.end());
        EXPECT_EQ(namesOf(backward), namesOf(forward));
        // Every control of the page that takes the keyboard is on the round.
        for (QWidget* control : screenControls(shell.availableModules().at(shell.selectedIndex()).screen)) {
            if (control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)) {
                EXPECT_TRUE(forward.contains(control)) << nameOf(control).toStdString();
            }
        }
        // The page's first control: Shift+Tab goes back to the header.
        const qsizetype firstInPage =
            std::distance(forward.begin(), std::find_if(forward.begin(), forward.end(), [page](QWidget* w) {
                              return page->isAncestorOf(w);
                          }));
        // If no widget of the page was reached, the search ends at the list's size and the test
        // stops before using it as an index. The index is at least 1, since the first entry is the
        // tab in the header, so the entry before it exists.
        ASSERT_LT(firstInPage, forward.size());
        forward.at(firstInPage)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), forward.at(firstInPage - 1))
            << nameOf(QApplication::focusWidget()).toStdString();
        // Each widget reached in the page is in view when reached.
        tab->setFocus(Qt::TabFocusReason);
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        // As many presses as the round has widgets lead once round and back to the tab. Header
        // widgets are passed over, as they are not part of the scrolling page.
        for (int i = 0; i < forward.size(); ++i) {
            QWidget* now = QApplication::focusWidget();
            if (page->isAncestorOf(now))
                expectInView(page, now);
            QTest::keyClick(now, Qt::Key_Tab);
        }
    }
}

// The test emits the controllers' signals itself, so no real storage failure is needed. No events
// run in between, so the bar must react at once, and the later notice replaces the earlier one
// instead of waiting behind it.
TEST_F(ShellTest, StorageNoticesReachTheMessageBar) {
    AppShell& shell = openShell();
    Q_EMIT m_users->fallbackNoticeChanged("Gemeinsame Benutzerdatenbank nicht erreichbar.");
    EXPECT_TRUE(shell.messageBar()->isVisible());
    EXPECT_EQ(shell.messageBar()->kind(), core::ui::shell::MessageBar::Kind::Warning);
    EXPECT_EQ(shell.messageBar()->text(), "Gemeinsame Benutzerdatenbank nicht erreichbar.");
    Q_EMIT m_settings->secretKeptForSessionOnly("Nur für diese Sitzung gespeichert.");
    EXPECT_EQ(shell.messageBar()->text(), "Nur für diese Sitzung gespeichert.");
}

} // namespace
