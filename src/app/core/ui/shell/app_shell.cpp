#include "core/ui/shell/app_shell.h"
#include "core/ui/shell/module_tab_bar.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/app_module.h"
#include "core/core_logs.h"
#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "core/module_shortcut_target.h"
#include "core/module_theme.h"
#include "core/ui/settings/global_settings_dialog.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/button_enter_keys.h"
#include "core/ui/shell/global_hotkey_manager.h"
#include "core/ui/shell/message_bar.h"
#include "core/ui/shell/user_menu_button.h"
#include "platform/dialog_service.h"

namespace vexo::core::ui::shell {

namespace {

// A notice about where data is kept stays long enough to be read.
constexpr int kStorageNoticeMs = 12000;
// What a page shows around the widget it scrolls to for the keyboard.
constexpr int kFocusMargin = 8;

// A module's screen in its scrolling page. A screen whose texts wrap is given the least height its
// width allows (lists and texts at their smallest), not the height it would like: only what then
// doesn't fit scrolls.
class ScreenHolder final : public QWidget {
public:
    explicit ScreenHolder(QWidget* parent)
        : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    void hold(QWidget* screen) { layout()->addWidget(screen); }
    int heightForWidth(int width) const override { return layout()->totalMinimumHeightForWidth(width); }
};

// Scrolls a bar so that [start, end) of its content shows in room: whole when it fits (with up to
// margin around it), else its start.
void scrollTo(QScrollBar* bar, int start, int end, int room) {
    if (end - start > room) {
        bar->setValue(start);
        return;
    }
    const int margin = std::min(kFocusMargin, (room - (end - start)) / 2);
    if (end + margin > bar->value() + room)
        bar->setValue(end + margin - room);
    else if (start - margin < bar->value())
        bar->setValue(start - margin);
}

// The whole widget in the page's view, not only its text cursor (as QScrollArea::ensureWidgetVisible
// does for a field): a field at the page's edge shows its frame and what it holds.
void reveal(QScrollArea* page, QWidget* widget) {
    const QRect rect(widget->mapTo(page->widget(), QPoint(0, 0)), widget->size());
    scrollTo(page->horizontalScrollBar(), rect.left(), rect.right() + 1, page->viewport()->width());
    scrollTo(page->verticalScrollBar(), rect.top(), rect.bottom() + 1, page->viewport()->height());
}

} // namespace

AppShell::AppShell(const AppContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_log(context.logOf(kMainModule)) {
    setObjectName(QStringLiteral("appShell"));
    pressButtonsByEnter();

    // Every module's screen exists once and keeps its state while its tab is hidden.
    m_area = new QStackedWidget(this);
    m_area->setObjectName(QStringLiteral("moduleArea"));
    // A screen larger than a small window (1024×600 at a large text step) scrolls inside its page
    // instead of pushing the window beyond the screen; the header and the message bar stay.
    for (AppModule* module : std::as_const(m_context.modules)) {
        auto* page = new QScrollArea(m_area);
        page->setObjectName(module->key() + QStringLiteral("Page"));
        page->setProperty("role", QStringLiteral("modulePage"));
        page->setFrameShape(QFrame::NoFrame);
        page->setFocusPolicy(Qt::NoFocus);
        page->setWidgetResizable(true);
        page->viewport()->setAutoFillBackground(false);
        auto* holder = new ScreenHolder(page);
        holder->setObjectName(module->key() + QStringLiteral("Holder"));
        const AppModule::Screen screen = module->createScreen(m_context, holder);
        holder->hold(screen.widget);
        page->setWidget(holder);
        // The page fills what it holds with the window colour; the shell's tint shows through, as
        // before the screens scrolled.
        holder->setAutoFillBackground(false);
        screen.widget->setAutoFillBackground(false);
        m_screens.insert(module, screen);
        m_pages.insert(module, page);
        m_area->addWidget(page);
    }
    // The keyboard's widget is in view wherever it comes from (Tab from the header, a shortcut, a
    // dialog closing): the page scrolls to it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now)
            return;
        for (QScrollArea* page : std::as_const(m_pages))
            if (page->widget() && page->widget()->isAncestorOf(now))
                reveal(page, now);
    });
    m_emptyPage = new QLabel(QStringLiteral("Keine Module aktiviert"));
    m_emptyPage->setObjectName(QStringLiteral("noModulesLabel"));
    static_cast<QLabel*>(m_emptyPage)->setAlignment(Qt::AlignCenter);
    m_area->addWidget(m_emptyPage);

    m_header = new QFrame(this);
    m_header->setObjectName(QStringLiteral("headerBar"));
    m_header->setMinimumHeight(56);
    auto* headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(20, 8, 12, 8);
    headerRow->setSpacing(8);
    auto* brand = new QLabel(QStringLiteral("Vexooffice"), m_header);
    brand->setObjectName(QStringLiteral("brandLabel"));
    headerRow->addWidget(brand);
    headerRow->addStretch(1);
    m_tabBar = new ModuleTabBar(m_header);
    m_tabRow = new QHBoxLayout(m_tabBar);
    m_tabRow->setContentsMargins(0, 0, 0, 0);
    m_tabRow->setSpacing(6);
    headerRow->addWidget(m_tabBar);
    headerRow->addSpacing(12);

    m_userButton = new UserMenuButton(m_header);
    m_userButton->setObjectName(QStringLiteral("userMenuButton"));
    m_userButton->setAccessibleName(QStringLiteral("Benutzermenü"));
    m_userButton->setToolTip(QStringLiteral("Benutzerprofil & Wechseln"));
    m_userButton->setIcon(appIcon(AppIcon::User));
    m_userMenu = new QMenu(m_userButton);
    m_userMenu->setObjectName(QStringLiteral("userMenu"));
    // Filled before it first opens, so a screen reader learns its entries as it appears, and again as
    // it opens, for the users known by then.
    fillUserMenu();
    connect(m_userMenu, &QMenu::aboutToShow, this, &AppShell::fillUserMenu);
    // A user added or removed meanwhile (not while the menu is open under the pointer).
    connect(m_context.userDb, &UserDbController::changed, this, [this]() {
        if (!m_userMenu->isVisible())
            fillUserMenu();
    });
    m_userButton->setMenu(m_userMenu);
    headerRow->addWidget(m_userButton);

    m_settingsButton = new QToolButton(m_header);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setAccessibleName(QStringLiteral("Allgemeine Einstellungen"));
    m_settingsButton->setToolTip(QStringLiteral("Allgemeine Einstellungen"));
    m_settingsButton->setIcon(appIcon(AppIcon::Settings));
    connect(m_settingsButton, &QToolButton::clicked, this, &AppShell::openSettings);
    headerRow->addWidget(m_settingsButton);

    m_messageBar = new MessageBar(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    layout->addWidget(m_header);
    layout->addWidget(m_area, 1);
    layout->addWidget(m_messageBar);

    // Switching modules by keyboard, as in tabbed desktop programs.
    const auto step = [this](int by) {
        const int count = int(availableModules().size());
        if (count > 0)
            selectTab((m_selectedIndex + by + count) % count);
    };
    for (const QKeySequence& next :
         {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)})
        addShellShortcut(next, [step]() { step(1); });
    // X11 reports Ctrl+Shift+Tab as Tab with both modifiers, other platforms as Backtab.
    for (const QKeySequence& previous :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)})
        addShellShortcut(previous, [step]() { step(-1); });
    for (int i = 0; i < 9; ++i)
        addShellShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + i)), [this, i]() {
            if (i < availableModules().size())
                selectTab(i);
        });

    m_hotkeys = new GlobalHotkeyManager(
        this, *m_context.coreSettings, [this]() { triggerGdtExport(); }, [this]() { triggerFhirExport(); },
        [this]() { triggerMoveVexoDocs(); }, m_log);

    connect(m_context.coreSettings, &CoreSettingsController::changed, this, &AppShell::rebuild);
    connect(m_context.userDb, &UserDbController::changed, this, &AppShell::rebuild);
    // Storage the user must know about: a shared database replaced by the local one, a secret that
    // cannot be kept beyond this session.
    const auto warnLong = [this](const QString& text) {
        if (!text.isEmpty())
            m_messageBar->showWarning(text, kStorageNoticeMs);
    };
    connect(m_context.userDb, &UserDbController::fallbackNoticeChanged, this, warnLong);
    connect(m_context.coreSettings, &CoreSettingsController::secretKeptForSessionOnly, this, warnLong);
    if (m_context.patientDb)
        connect(m_context.patientDb, &PatientDbController::fallbackNoticeChanged, this, warnLong);
    QString notice = m_context.userDb->fallbackNotice();
    if (notice.isEmpty() && m_context.patientDb)
        notice = m_context.patientDb->fallbackNotice();
    warnLong(notice);
    for (AppModule* module : std::as_const(m_context.modules)) {
        connect(module, &AppModule::stateChanged, this, [this, module]() {
            followRequest(module);
            rebuild();
        });
    }
    rebuild();
}

QList<AppShell::ModuleEntry> AppShell::availableModules() const {
    QList<ModuleEntry> modules;
    for (AppModule* module : std::as_const(m_context.modules)) {
        if (m_context.coreSettings->values().isModuleShown(module->key()))
            modules.append({module, module->title(), m_screens.value(module).widget, module->themeIndex()});
    }
    return modules;
}

void AppShell::addShellShortcut(const QKeySequence& keys, const std::function<void()>& run) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, run);
}

void AppShell::selectTab(int index) {
    m_selectedIndex = index;
    rebuild();
}

QString AppShell::activeModuleTitle() const {
    const QList<ModuleEntry> modules = availableModules();
    if (m_selectedIndex < 0 || m_selectedIndex >= modules.size())
        return {};
    return modules.at(m_selectedIndex).title;
}

void AppShell::followRequest(AppModule* module) {
    const bool active = module->isRequestActive();
    const bool wasActive = m_requestModules.contains(module);
    if (active == wasActive)
        return;
    if (active) {
        m_requestModules.insert(module);
        // The module's own tab; the last one when the module is switched off.
        const QList<ModuleEntry> modules = availableModules();
        m_selectedIndex = int(modules.size()) - 1;
        for (int i = 0; i < modules.size(); ++i) {
            if (modules.at(i).module == module)
                m_selectedIndex = i;
        }
    } else {
        m_requestModules.remove(module);
        m_selectedIndex = 0;
    }
}

void AppShell::rebuild() {
    const QList<ModuleEntry> modules = availableModules();
    if (m_selectedIndex < 0 || m_selectedIndex >= modules.size())
        m_selectedIndex = 0;
    m_themeIndex = modules.isEmpty() ? 0 : modules.at(m_selectedIndex).themeIndex;
    const ModuleTheme& theme = ModuleTheme::byIndex(m_themeIndex);

    // Only the header and the empty page take the module's colours; the screens keep their look.
    const double pointSize = QApplication::font().pointSizeF();
    if (const QString sheet = AppStyle::shellSheet(); sheet != styleSheet())
        setStyleSheet(sheet);
    if (const QString sheet = AppStyle::headerSheet(theme, pointSize); sheet != m_header->styleSheet())
        m_header->setStyleSheet(sheet);
    if (const QString sheet = AppStyle::emptyPageSheet(theme, pointSize); sheet != m_emptyPage->styleSheet())
        m_emptyPage->setStyleSheet(sheet);

    const std::optional<AppUser>& user = m_context.userDb->currentUser();
    const QString name = user ? user->username : QStringLiteral("Angemeldet");
    m_userButton->setUserName(name);

    rebuildTabs(modules);
    m_area->setCurrentWidget(modules.isEmpty() ? m_emptyPage
                                               : m_pages.value(modules.at(m_selectedIndex).module));
    update();
}

void AppShell::rebuildTabs(const QList<ModuleEntry>& modules) {
    // The same modules keep their tabs, brought up to date in place: a module's news (a listing, a
    // poll, a changed user) leaves the keyboard on the tab it is on. Only another set of modules makes
    // the tabs anew.
    bool same = m_tabs.size() == modules.size();
    for (int i = 0; same && i < modules.size(); ++i)
        same = m_tabs.at(i).module == modules.at(i).module && m_tabs.at(i).button;
    if (!same)
        remakeTabs(modules);
    const std::optional<AppUser>& user = m_context.userDb->currentUser();
    const QString username = user ? user->username : QString();
    for (int i = 0; i < m_tabs.size(); ++i) {
        QPushButton* tab = m_tabs.at(i).button;
        const ModuleEntry& entry = modules.at(i);
        const bool selected = i == m_selectedIndex;
        tab->setChecked(selected);
        if (tab->property("selected").toBool() != selected) {
            tab->setProperty("selected", selected);
            tab->style()->unpolish(tab);
            tab->style()->polish(tab);
        }
        const QString badgeName = entry.module->key() + QStringLiteral("Badge");
        auto* badge = tab->findChild<QLabel*>(badgeName, Qt::FindDirectChildrenOnly);
        const bool attention = entry.module->needsAttention(username);
        if (attention && !badge) {
            badge = new QLabel(QStringLiteral("!"), tab);
            badge->setObjectName(badgeName);
            badge->setAlignment(Qt::AlignCenter);
            badge->setFixedSize(16, 16);
            badge->setProperty("role", QStringLiteral("badge"));
            badge->setAccessibleName(QStringLiteral("Neue Anfrage"));
            auto* badgeRow = qobject_cast<QHBoxLayout*>(tab->layout());
            if (!badgeRow) {
                badgeRow = new QHBoxLayout(tab);
                badgeRow->setContentsMargins(0, 2, 2, 0);
                badgeRow->addStretch();
            }
            badgeRow->addWidget(badge, 0, Qt::AlignTop);
            tab->setMinimumWidth(tab->sizeHint().width() + 14);
        } else if (!attention && badge) {
            delete badge;
            tab->setMinimumWidth(0);
        }
    }
}

void AppShell::remakeTabs(const QList<ModuleEntry>& modules) {
    // A tab may be the sender of the click that got here: hide it now, delete it later. The keyboard
    // stays on the tabs: on the same module's tab, else on the selected one.
    AppModule* focused = nullptr;
    bool tabHadFocus = false;
    for (const Tab& tab : std::as_const(m_tabs)) {
        if (tab.button && tab.button->hasFocus()) {
            tabHadFocus = true;
            focused = tab.module;
        }
    }
    for (const Tab& tab : std::as_const(m_tabs)) {
        if (!tab.button)
            continue;
        tab.button->setObjectName(QString());
        tab.button->hide();
        m_tabRow->removeWidget(tab.button);
        tab.button->deleteLater();
    }
    m_tabs.clear();
    QPushButton* focusTo = nullptr;
    for (int i = 0; i < modules.size(); ++i) {
        const ModuleEntry& entry = modules.at(i);
        auto* tab = new QPushButton(entry.title, m_tabBar);
        tab->setObjectName(QStringLiteral("tab_") + entry.title);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setFlat(true);
        tab->setAccessibleName(entry.title);
        tab->setCheckable(true);
        // A click on the open tab keeps it open (a checkable button would uncheck itself).
        connect(tab, &QPushButton::clicked, this, [this, i]() { selectTab(i); });
        m_tabRow->addWidget(tab);
        m_tabs.append({entry.module, tab});
        if (entry.module == focused || (!focusTo && i == m_selectedIndex))
            focusTo = tab;
    }
    // New tabs would otherwise come last in the focus chain: keep the header in reading order.
    QWidget* previous = nullptr;
    for (const Tab& tab : std::as_const(m_tabs)) {
        if (previous)
            setTabOrder(previous, tab.button);
        previous = tab.button;
    }
    if (previous)
        setTabOrder(previous, m_userButton);
    setTabOrder(m_userButton, m_settingsButton);
    if (tabHadFocus && focusTo) {
        focusTo->show(); // the layout would show it only later, and a hidden widget takes no focus
        focusTo->setFocus(Qt::TabFocusReason);
    }
}

void AppShell::paintEvent(QPaintEvent*) {
    const ModuleTheme& theme = ModuleTheme::byIndex(m_themeIndex);
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, theme.backgroundTint);
    gradient.setColorAt(1, theme.lightTint);
    painter.fillRect(rect(), gradient);
}

void AppShell::fillUserMenu() {
    m_userMenu->clear();
    const std::optional<AppUser> user = m_context.userDb->currentUser();
    const QString name = user ? user->username : QStringLiteral("Angemeldet");
    QAction* signedIn = m_userMenu->addAction(QStringLiteral("Angemeldet: ") + name);
    signedIn->setEnabled(false);
    QList<AppUser> others;
    for (const AppUser& u : m_context.userDb->users()) {
        if (!user || u.id != user->id)
            others.append(u);
    }
    if (!others.isEmpty()) {
        m_userMenu->addSeparator();
        m_userMenu->addAction(QStringLiteral("BENUTZER WECHSELN:"))->setEnabled(false);
        for (const AppUser& other : others) {
            QAction* action = m_userMenu->addAction(
                appIcon(other.hasPassword ? AppIcon::Lock : AppIcon::User), other.username);
            action->setObjectName(QStringLiteral("switchUser_") + other.id);
            connect(action, &QAction::triggered, this,
                    [this, other]() { detach(switchToUser(other), m_log); });
        }
    }
    m_userMenu->addSeparator();
    QAction* logoutAction = m_userMenu->addAction(appIcon(AppIcon::Logout), QStringLiteral("Abmelden"));
    logoutAction->setObjectName(QStringLiteral("logoutAction"));
    connect(logoutAction, &QAction::triggered, this, &AppShell::logout);
}

QCoro::Task<> AppShell::switchToUser(AppUser user) {
    QPointer<AppShell> self(this);
    UserDbController* users = m_context.userDb;
    if (!user.hasPassword) {
        // Signing in without a password skips the forced password set of the sign-in; that user
        // goes through the sign-in instead.
        m_messageBar->showWarning(QStringLiteral("Für ") + user.username +
                                  QStringLiteral(" ist noch kein Passwort festgelegt. Bitte abmelden und bei "
                                                 "der Anmeldung ein Passwort festlegen."));
        co_return;
    }
    const QString username = user.username;
    const std::optional<QString> entered = co_await m_context.dialogs->password(this, username);
    if (!self || !entered)
        co_return;
    const QString id = user.id;
    const QString password = *entered;
    const bool ok = co_await users->verifyPassword(id, password);
    if (ok) {
        users->setCurrentUser(user);
        co_return;
    }
    if (self && self->isVisible())
        self->m_messageBar->showError(QStringLiteral("Falsches Passwort!"));
}

void AppShell::logout() {
    m_context.userDb->logout();
}

void AppShell::openSettings() {
    auto* dialog = new settings::GlobalSettingsDialog(m_context, *m_context.urls, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

ModuleShortcutTarget* AppShell::activeShortcutTarget() const {
    const QList<ModuleEntry> modules = availableModules();
    if (m_selectedIndex < 0 || m_selectedIndex >= modules.size())
        return nullptr;
    return m_screens.value(modules.at(m_selectedIndex).module).shortcuts;
}

void AppShell::triggerGdtExport() {
    if (ModuleShortcutTarget* target = activeShortcutTarget())
        target->triggerGdtExport();
}

void AppShell::triggerFhirExport() {
    if (ModuleShortcutTarget* target = activeShortcutTarget())
        target->triggerFhirExport();
}

void AppShell::triggerMoveVexoDocs() {
    if (ModuleShortcutTarget* target = activeShortcutTarget())
        target->triggerMove();
}

} // namespace vexo::core::ui::shell
