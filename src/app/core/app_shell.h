#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include "platform/coro.h"

#include "core/app_context.h"
#include "core/database/app_user.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace vexo::core {

class GlobalHotkeyManager;
class MessageBar;

// The main window's content while a user is signed in: one tab per enabled module in its colour
// theme, the user menu, the settings button and the message bar. Follows the forms controller's
// request mark and routes the keyboard shortcuts to the active organizer or mail screen.
class AppShell : public QWidget {
    Q_OBJECT
public:
    using PasswordPrompt = std::function<QCoro::Task<std::optional<QString>>(QWidget*, QString)>;

    struct ModuleEntry {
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

    void setPasswordPrompt(PasswordPrompt prompt) { m_passwordPrompt = std::move(prompt); }
    QMenu* userMenu() const { return m_userMenu; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void handleVexoformsState();
    void rebuild();
    void rebuildTabs(const QList<ModuleEntry>& modules);
    void fillUserMenu();
    QWidget* makePlaceholder(const QString& title, const QString& description);

    AppContext m_context;
    int m_selectedIndex = 0;
    bool m_lastRequestActive = false;
    int m_themeIndex = 0;
    PasswordPrompt m_passwordPrompt;

    QMap<QString, QWidget*> m_screens;
    QWidget* m_header = nullptr;
    QHBoxLayout* m_tabRow = nullptr;
    QList<QPointer<QWidget>> m_tabs;
    QStackedWidget* m_area = nullptr;
    QWidget* m_emptyPage = nullptr;
    QToolButton* m_userButton = nullptr;
    QMenu* m_userMenu = nullptr;
    QToolButton* m_settingsButton = nullptr;
    MessageBar* m_messageBar = nullptr;
    GlobalHotkeyManager* m_hotkeys = nullptr;
};

} // namespace vexo::core
