#pragma once

#include <functional>
#include <optional>

#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "platform/coro.h"

#include "core/app_context.h"
#include "core/app_module.h"
#include "core/database/app_user.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace vexo::core {
class ModuleShortcutTarget;
} // namespace vexo::core

namespace vexo::core::ui::shell {

class GlobalHotkeyManager;
class MessageBar;
class UserMenuButton;

// The main window's content while a user is signed in: one tab per enabled module in its colour
// theme, the user menu, the settings button and the message bar. Brings a module's tab forward while
// it serves a request and routes the keyboard shortcuts to the active module's screen.
class AppShell : public QWidget {
    Q_OBJECT
public:
    struct ModuleEntry {
        AppModule* module = nullptr;
        QString title;
        QWidget* screen = nullptr;
        int themeIndex = 0;
    };

    explicit AppShell(const AppContext& context, QWidget* parent = nullptr);

    QList<ModuleEntry> availableModules() const;
    int selectedIndex() const { return m_selectedIndex; }
    void selectTab(int index);
    QString activeModuleTitle() const;
    MessageBar* messageBar() const { return m_messageBar; }

    void triggerGdtExport();
    void triggerFhirExport();
    void triggerMoveVexoDocs();

    // The user menu's actions.
    QCoro::Task<> switchToUser(AppUser user);
    void logout();
    void openSettings();

    QMenu* userMenu() const { return m_userMenu; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void followRequest(AppModule* module);
    ModuleShortcutTarget* activeShortcutTarget() const;
    void rebuild();
    void rebuildTabs(const QList<ModuleEntry>& modules);
    void remakeTabs(const QList<ModuleEntry>& modules);
    void addShellShortcut(const QKeySequence& keys, const std::function<void()>& run);
    void fillUserMenu();

    AppContext m_context;
    const Logger m_log;
    int m_selectedIndex = 0;
    QSet<AppModule*> m_requestModules; // modules whose request has brought their tab forward
    int m_themeIndex = 0;

    QMap<AppModule*, AppModule::Screen> m_screens;
    QMap<AppModule*, QScrollArea*> m_pages; // each screen's scrolling page in the module area
    QWidget* m_header = nullptr;
    QWidget* m_tabBar = nullptr;
    QHBoxLayout* m_tabRow = nullptr;
    // Each shown module's tab, in the tabs' order.
    struct Tab {
        AppModule* module = nullptr;
        QPointer<QPushButton> button;
    };
    QList<Tab> m_tabs;
    QStackedWidget* m_area = nullptr;
    QWidget* m_emptyPage = nullptr;
    UserMenuButton* m_userButton = nullptr;
    QMenu* m_userMenu = nullptr;
    QToolButton* m_settingsButton = nullptr;
    MessageBar* m_messageBar = nullptr;
    GlobalHotkeyManager* m_hotkeys = nullptr;
};

} // namespace vexo::core::ui::shell
