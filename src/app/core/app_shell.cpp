/*
 * Builds the window's widgets once, then keeps them current through rebuild(), which turns the
 * settings, the current user and m_selectedIndex into theme, header, tabs and visible page. The
 * controllers' change signals and the tab clicks all end there. The selected tab is a position in
 * the list of enabled modules, and that list is computed afresh at each use, so a position can
 * mean another module once a switch changes. Shortcuts arrive from the hotkey manager and are
 * passed on only when the active module's title fits. Switching the user is a coroutine that can
 * outlive the shell while it waits.
 */
#include "core/app_shell.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/core_settings_controller.h"
#include "core/database/user_db_controller.h"
#include "core/global_hotkey_manager.h"
#include "core/message_bar.h"
#include "core/module_shortcut_target.h"
#include "core/module_theme.h"
#include "core/ui/global_settings_dialog.h"
#include "core/ui/password_prompt_dialog.h"
#include "modules/Vexoforms/vexoforms_controller.h"
#include "modules/varodozed/varodozed_controller.h"

namespace vexo::core {

namespace {

// Height left free above the header; only the background gradient from paintEvent() shows there.
constexpr int kCaptionStripHeight = 32;

// Each title is the key into m_screens, the tab's text, part of object names and what the shortcut
// handlers compare with activeModuleTitle(). A changed spelling therefore changes all of these at
// once.
const QString kVarodozed = QStringLiteral("Varodozed");
const QString kVexoMail = QStringLiteral("VexoMail");
const QString kVexoDocs = QStringLiteral("VexoDocs");
const QString kVexoforms = QStringLiteral("Vexoforms");

// Style sheets get the colour as #rrggbb; an alpha value is dropped.
QString rgb(const QColor& c) {
    return c.name(QColor::HexRgb);
}

// Draws a white bold glyph centred on a disc of 28 pixels, which leaves a margin of 2 on each side
// of the 32 pixel square. The pixmap is made transparent first because a new one has undefined
// content, which would show in the corners around the disc.
QIcon roundIcon(const QColor& colour, const QString& glyph) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 28, 28);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(16);
    p.setFont(f);
    p.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

} // namespace

// The order matters: rebuild() at the end uses the header, the tab row, the stack and the user
// menu, so all of them must exist by then. The coreSettings and userDb pointers of the context
// must be set; vexoforms and varodozed may be null and are checked wherever they are used.
AppShell::AppShell(const AppContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_passwordPrompt(&ui::showPasswordPromptDialog) {
    setObjectName(QStringLiteral("appShell"));

    // Every module's screen exists once and keeps its state while its tab is hidden.
    m_area = new QStackedWidget(this);
    m_area->setObjectName(QStringLiteral("moduleArea"));
    m_screens.insert(kVarodozed, makePlaceholder(kVarodozed, QStringLiteral("Telefon-Transkripte")));
    m_screens.insert(kVexoMail, makePlaceholder(kVexoMail, QStringLiteral("E-Mail-Anhänge")));
    m_screens.insert(kVexoDocs, makePlaceholder(kVexoDocs, QStringLiteral("Dokumenten-Eingang")));
    m_screens.insert(kVexoforms, makePlaceholder(kVexoforms, QStringLiteral("Formulare")));
    // The map iterates by title, so the stack's order differs from the tab order. That has no
    // effect, because rebuild() picks the page by its widget and not by its index.
    for (QWidget* screen : m_screens)
        m_area->addWidget(screen);
    // Shown by rebuild() when every module is switched off. It is kept as a plain QWidget pointer,
    // so setting the alignment needs the cast.
    m_emptyPage = new QLabel(QStringLiteral("Keine Module aktiviert"));
    m_emptyPage->setObjectName(QStringLiteral("noModulesLabel"));
    static_cast<QLabel*>(m_emptyPage)->setAlignment(Qt::AlignCenter);
    m_emptyPage->setStyleSheet(QStringLiteral("color: #5B6B7C; font-size: 16pt;"));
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
    // The tabs have a row of their own, so rebuildTabs() can remove and append them without moving
    // the brand label or the two buttons.
    m_tabRow = new QHBoxLayout;
    m_tabRow->setSpacing(6);
    headerRow->addLayout(m_tabRow);
    headerRow->addSpacing(12);

    m_userButton = new QToolButton(m_header);
    m_userButton->setObjectName(QStringLiteral("userMenuButton"));
    m_userButton->setToolTip(QStringLiteral("Benutzerprofil & Wechseln"));
    m_userButton->setPopupMode(QToolButton::InstantPopup);
    m_userButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_userMenu = new QMenu(m_userButton);
    m_userMenu->setObjectName(QStringLiteral("userMenu"));
    // The menu is filled each time it is about to open, so it lists the users as they are at that
    // moment and needs no refresh in rebuild().
    connect(m_userMenu, &QMenu::aboutToShow, this, &AppShell::fillUserMenu);
    m_userButton->setMenu(m_userMenu);
    headerRow->addWidget(m_userButton);

    m_settingsButton = new QToolButton(m_header);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setToolTip(QStringLiteral("Globale Einstellungen"));
    m_settingsButton->setText(QStringLiteral("⚙"));
    connect(m_settingsButton, &QToolButton::clicked, this, &AppShell::openSettings);
    headerRow->addWidget(m_settingsButton);

    m_messageBar = new MessageBar(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 12);
    layout->setSpacing(12);
    layout->addSpacing(kCaptionStripHeight);
    layout->addWidget(m_header);
    layout->addWidget(m_area, 1);
    layout->addWidget(m_messageBar);

    // The handlers look up the active module when a key is pressed, not here, so a change of tab
    // needs no new registration.
    m_hotkeys = new GlobalHotkeyManager(
        this, *m_context.coreSettings, [this]() { triggerGdtExport(); }, [this]() { triggerFhirExport(); },
        [this]() { triggerMoveVexoDocs(); });

    connect(m_context.coreSettings, &CoreSettingsController::changed, this, &AppShell::rebuild);
    connect(m_context.userDb, &UserDbController::changed, this, &AppShell::rebuild);
    if (m_context.vexoforms) {
        // Qt calls slots in the order of their connection: handleVexoformsState() must move
        // m_selectedIndex before rebuild() draws it. With the two swapped, the tab bar would show
        // the previous choice until the next signal.
        connect(m_context.vexoforms, &forms::VexoformsController::changed, this, &AppShell::handleVexoformsState);
        connect(m_context.vexoforms, &forms::VexoformsController::changed, this, &AppShell::rebuild);
    }
    if (m_context.varodozed)
        connect(m_context.varodozed, &varodozed::VarodozedController::changed, this, &AppShell::rebuild);
    // The first fill; until here the header has no colours and no tabs, and the user button has no
    // text.
    rebuild();
}

// The title goes into the object name so that the style's id selector hits this frame alone; a
// selector by type would also reach the labels, since QLabel derives from QFrame. The page is
// returned without a parent, and the stack takes ownership when the constructor adds it.
QWidget* AppShell::makePlaceholder(const QString& title, const QString& description) {
    auto* page = new QFrame;
    page->setObjectName(QStringLiteral("placeholder_") + title);
    page->setStyleSheet(QStringLiteral("#placeholder_%1 { background: white; border-radius: 14px; }").arg(title));
    auto* heading = new QLabel(title, page);
    heading->setStyleSheet(QStringLiteral("font-size: 20pt; font-weight: bold; color: #102030;"));
    auto* line = new QLabel(description, page);
    line->setStyleSheet(QStringLiteral("font-size: 12pt; color: #5B6B7C;"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(heading, 0, Qt::AlignCenter);
    layout->addWidget(line, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

// The order of the checks is the order of the tabs. The number in each entry is the module's theme
// and stays with the module: with show_email off, VexoDocs moves up to position 1 but keeps theme
// 2.
QList<AppShell::ModuleEntry> AppShell::availableModules() const {
    const CoreSettings& s = m_context.coreSettings->values();
    QList<ModuleEntry> modules;
    if (s.show_varodozed)
        modules.append({kVarodozed, m_screens.value(kVarodozed), 0});
    if (s.show_email)
        modules.append({kVexoMail, m_screens.value(kVexoMail), 1});
    if (s.show_doku)
        modules.append({kVexoDocs, m_screens.value(kVexoDocs), 2});
    if (s.show_vexoforms)
        modules.append({kVexoforms, m_screens.value(kVexoforms), 3});
    return modules;
}

// Takes any number; rebuild() puts a position outside the list back to 0.
void AppShell::selectTab(int index) {
    m_selectedIndex = index;
    rebuild();
}

// Returns an empty title when no module is enabled. The range is checked here too, because the
// list follows the settings of this moment while m_selectedIndex was last corrected in rebuild().
QString AppShell::activeModuleTitle() const {
    const QList<ModuleEntry> modules = availableModules();
    if (m_selectedIndex < 0 || m_selectedIndex >= modules.size())
        return {};
    return modules.at(m_selectedIndex).title;
}

// Acts only when the request mark changes, by comparing it with the one seen last. While a request
// stays active, further signals leave the tab alone, so the user can look at another module
// meanwhile. It is connected only when the forms controller exists and so uses the pointer
// unchecked.
void AppShell::handleVexoformsState() {
    const bool active = m_context.vexoforms->isRequestActive();
    if (active && !m_lastRequestActive) {
        // With all four modules on, count is 4 and the selection becomes 3, the Vexoforms tab,
        // which is appended last. With none on, the selection stays as it is.
        const qsizetype count = availableModules().size();
        if (count > 0)
            m_selectedIndex = int(count - 1);
    } else if (!active && m_lastRequestActive) {
        // The end of a request leads back to the first tab, not to the one that was open before
        // it.
        m_selectedIndex = 0;
    }
    m_lastRequestActive = active;
}

// Safe to call at any time after construction and as often as needed, as it derives everything
// anew. The steps build on each other: the position is corrected first, the theme follows from it,
// and rebuildTabs() reads both.
void AppShell::rebuild() {
    const QList<ModuleEntry> modules = availableModules();
    // With position 3 and only two modules left, the selection falls back to 0. An empty list also
    // gives 0, which is why each access to the list below first asks whether it is empty.
    if (m_selectedIndex < 0 || m_selectedIndex >= modules.size())
        m_selectedIndex = 0;
    m_themeIndex = modules.isEmpty() ? 0 : modules.at(m_selectedIndex).themeIndex;
    const ModuleTheme& theme = ModuleTheme::byIndex(m_themeIndex);

    // A style sheet also applies to child widgets, so this one colours the brand label and both
    // tool buttons. The tabs are QPushButtons, which the QToolButton rules do not match; they
    // bring their own sheets.
    m_header->setStyleSheet(
        QStringLiteral("#headerBar { border-radius: 14px; background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                       "stop:0 %1, stop:1 %2); }"
                       "#brandLabel { color: white; font-weight: bold; font-size: 15pt; }"
                       "QToolButton { color: white; background: rgba(255,255,255,0.16); border: none; "
                       "border-radius: 10px; padding: 6px 12px; font-weight: bold; }"
                       "QToolButton:hover { background: rgba(255,255,255,0.28); }"
                       "QToolButton::menu-indicator { subcontrol-position: right center; right: 6px; }"
                       "#userMenuButton { padding-right: 22px; }")
            .arg(rgb(theme.primary), rgb(theme.accent)));
    m_userMenu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: white; border-radius: 8px; padding: 6px; }"
                                             "QMenu::item { padding: 6px 18px; border-radius: 6px; }"
                                             "QMenu::item:selected { background: rgba(255,255,255,0.2); }"
                                             "QMenu::item:disabled { color: rgba(255,255,255,0.65); }"
                                             "QMenu::separator { height: 1px; background: rgba(255,255,255,0.3); "
                                             "margin: 4px 8px; }")
                                  .arg(rgb(theme.primary)));

    // Without a current user the button shows a general word in place of the name.
    const std::optional<AppUser>& user = m_context.userDb->currentUser();
    m_userButton->setText(QStringLiteral("👤 ") + (user ? user->username : QStringLiteral("Angemeldet")));

    rebuildTabs(modules);
    m_area->setCurrentWidget(modules.isEmpty() ? m_emptyPage : modules.at(m_selectedIndex).screen);
    // The background is painted by paintEvent() from m_themeIndex, so a new theme shows there only
    // after a repaint is requested.
    update();
}

// Replaces the whole row of tabs instead of changing the existing ones. It expects m_selectedIndex
// and m_themeIndex to fit the list passed in, as rebuild() has just arranged.
void AppShell::rebuildTabs(const QList<ModuleEntry>& modules) {
    // A tab may be the sender of the click that got here: hide it now, delete it later.
    for (const QPointer<QWidget>& tab : std::as_const(m_tabs)) {
        // The pointer is null if the tab was already destroyed in another way.
        if (!tab)
            continue;
        // The old tab stays a child of the header until the event loop deletes it. Without its
        // name, a search by object name finds only the new tab.
        tab->setObjectName(QString());
        tab->hide();
        m_tabRow->removeWidget(tab);
        tab->deleteLater();
    }
    m_tabs.clear();
    const ModuleTheme& theme = ModuleTheme::byIndex(m_themeIndex);
    const std::optional<AppUser>& user = m_context.userDb->currentUser();
    // Without the Varodozed controller nothing counts as unread.
    const bool unread =
        m_context.varodozed && m_context.varodozed->hasUnreadAssigned(user ? user->username : QString());
    for (int i = 0; i < modules.size(); ++i) {
        const ModuleEntry& entry = modules.at(i);
        auto* tab = new QPushButton(entry.title, m_header);
        tab->setObjectName(QStringLiteral("tab_") + entry.title);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setFlat(true);
        const bool selected = i == m_selectedIndex;
        // The selected tab is the reverse of the others: white with the theme's primary colour as
        // text, and without a hover effect.
        tab->setStyleSheet(
            selected ? QStringLiteral("QPushButton { background: white; color: %1; font-weight: bold; "
                                      "border-radius: 10px; padding: 7px 16px; }")
                           .arg(rgb(theme.primary))
                     : QStringLiteral("QPushButton { background: rgba(255,255,255,0.18); color: white; "
                                      "font-weight: bold; border-radius: 10px; padding: 7px 16px; }"
                                      "QPushButton:hover { background: rgba(255,255,255,0.3); }"));
        // The mark sits only on the Varodozed tab. A square of 16 pixels with a corner radius of 8
        // appears as a circle.
        if (entry.title == kVarodozed && unread) {
            auto* badge = new QLabel(QStringLiteral("!"), tab);
            badge->setObjectName(QStringLiteral("varodozedBadge"));
            badge->setAlignment(Qt::AlignCenter);
            badge->setFixedSize(16, 16);
            badge->setStyleSheet(QStringLiteral("background: #E53935; color: white; border-radius: 8px; "
                                                "font-weight: bold; font-size: 8pt;"));
            auto* badgeRow = new QHBoxLayout(tab);
            badgeRow->setContentsMargins(0, 2, 2, 0);
            badgeRow->addStretch();
            badgeRow->addWidget(badge, 0, Qt::AlignTop);
            // The button's size hint is worked out from its text and does not count the badge, so
            // 14 pixels are added to keep the two apart.
            tab->setMinimumWidth(tab->sizeHint().width() + 14);
        }
        // The position is captured by value for each tab. It stays right because the tabs are made
        // anew whenever rebuild() runs, and the connection ends with its button.
        connect(tab, &QPushButton::clicked, this, [this, i]() { selectTab(i); });
        m_tabRow->addWidget(tab);
        m_tabs.append(tab);
    }
}

// Fills the whole widget whatever part was asked for, so the gradient runs from corner to corner
// and not across the damaged area.
void AppShell::paintEvent(QPaintEvent*) {
    const ModuleTheme& theme = ModuleTheme::byIndex(m_themeIndex);
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, theme.backgroundTint);
    gradient.setColorAt(1, theme.lightTint);
    painter.fillRect(rect(), gradient);
}

// Clearing the menu deletes the actions it owns and with them their connections, so repeated
// opening does not pile up handlers.
void AppShell::fillUserMenu() {
    m_userMenu->clear();
    const std::optional<AppUser> user = m_context.userDb->currentUser();
    const QString name = user ? user->username : QStringLiteral("Angemeldet");
    QAction* signedIn = m_userMenu->addAction(QStringLiteral("Angemeldet: ") + name);
    // Disabled entries serve as headings: they can be read but not chosen.
    signedIn->setEnabled(false);
    QList<AppUser> others;
    for (const AppUser& u : m_context.userDb->users()) {
        // When nobody is signed in, all users are offered.
        if (!user || u.id != user->id)
            others.append(u);
    }
    if (!others.isEmpty()) {
        m_userMenu->addSeparator();
        m_userMenu->addAction(QStringLiteral("BENUTZER WECHSELN:"))->setEnabled(false);
        for (const AppUser& other : others) {
            // The lock marks users with a password. The others can be chosen too, but
            // switchToUser() then only shows a warning.
            QAction* action = m_userMenu->addAction((other.hasPassword ? QStringLiteral("🔒  ") : QStringLiteral("👤  "))
                                                    + other.username);
            action->setObjectName(QStringLiteral("switchUser_") + other.id);
            // The user is captured as a copy, because the list is local and gone by the time the
            // entry is chosen.
            connect(action, &QAction::triggered, this, [this, other]() { switchToUser(other); });
        }
    }
    m_userMenu->addSeparator();
    QAction* logoutAction = m_userMenu->addAction(roundIcon(QColor(0xE53935), QStringLiteral("⏻")),
                                                  QStringLiteral("Abmelden"));
    logoutAction->setObjectName(QStringLiteral("logoutAction"));
    connect(logoutAction, &QAction::triggered, this, &AppShell::logout);
}

// The user is passed by value: the coroutine pauses twice, and the menu action that holds the
// caller's copy may be deleted in between. A switch happens only after the password was entered
// and found right.
QCoro::Task<> AppShell::switchToUser(AppUser user) {
    // The shell can be destroyed while the prompt is open or the password is checked. After each
    // wait its members may be touched only once this pointer has been tested.
    QPointer<AppShell> self(this);
    // Fetched before the first wait, so that the code after the password check need not read
    // m_context from a shell that may be gone.
    UserDbController* users = m_context.userDb;
    if (!user.hasPassword) {
        // Signing in without a password skips the forced password set of the sign-in; that user
        // goes through the sign-in instead.
        m_messageBar->showWarning(QStringLiteral("Für ") + user.username
                                  + QStringLiteral(" ist noch kein Passwort festgelegt. Bitte abmelden und bei "
                                                   "der Anmeldung ein Passwort festlegen."));
        co_return;
    }
    // No value means that the prompt ended without a password; the switch is then dropped without
    // a message.
    const std::optional<QString> entered = co_await m_passwordPrompt(this, user.username);
    if (!self || !entered)
        co_return;
    const QString id = user.id;
    const QString password = *entered;
    const bool ok = co_await users->verifyPassword(id, password);
    if (ok) {
        // Uses the pointer taken at the start and not the shell, so a right password takes effect
        // even if the shell has gone meanwhile.
        users->setCurrentUser(user);
        co_return;
    }
    // The error is shown only while the shell still exists and is visible; otherwise the wrong
    // password passes without a message.
    if (self && self->isVisible())
        self->m_messageBar->showError(QStringLiteral("Falsches Passwort!"));
}

void AppShell::logout() {
    m_context.userDb->logout();
}

// The dialog lives on the heap because open() returns at once; it deletes itself when closed. It
// blocks only the window it belongs to.
void AppShell::openSettings() {
    auto* dialog = new ui::GlobalSettingsDialog(m_context, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

// Two conditions must hold: the active module is VexoDocs or VexoMail, and its screen implements
// ModuleShortcutTarget. If either fails, the key press has no effect. With no module enabled the
// title is empty and matches neither.
void AppShell::triggerGdtExport() {
    const QString title = activeModuleTitle();
    if (title != kVexoDocs && title != kVexoMail)
        return;
    if (auto* target = dynamic_cast<ModuleShortcutTarget*>(m_screens.value(title)))
        target->triggerGdtExport();
}

// Goes to the same two modules as triggerGdtExport(), under the same conditions.
void AppShell::triggerFhirExport() {
    const QString title = activeModuleTitle();
    if (title != kVexoDocs && title != kVexoMail)
        return;
    if (auto* target = dynamic_cast<ModuleShortcutTarget*>(m_screens.value(title)))
        target->triggerFhirExport();
}

// Narrower than the two exports: moving applies to VexoDocs alone, so the key does nothing while
// VexoMail is active.
void AppShell::triggerMoveVexoDocs() {
    if (activeModuleTitle() != kVexoDocs)
        return;
    if (auto* target = dynamic_cast<ModuleShortcutTarget*>(m_screens.value(kVexoDocs)))
        target->triggerMove();
}

} // namespace vexo::core
