#pragma once

#include <QObject>
#include <QString>

#include "platform/coro.h"

namespace vexo::core {

struct AppContext;
class ModuleShortcutTarget;
class RequestHandler;
namespace data {
class FolderSyncPart;
}

// One module as the core sees it. Each module implements it; the root registers the modules in
// their fixed order, and the shell, the window title and the settings dialog know no module by name.
class AppModule : public QObject {
    Q_OBJECT
public:
    // A module's screen for one shell, with what the keyboard shortcuts reach of it (may be none).
    struct Screen {
        QWidget* widget = nullptr;
        ModuleShortcutTarget* shortcuts = nullptr;
    };

    using QObject::QObject;

    // Reads what the module keeps and starts its work; called once, in the fixed order, after every
    // module is made. A failure is logged by the caller and the module stays usable.
    virtual QCoro::Task<> initialize() { co_return; }

    // The word of its core-settings switch: "varodozed", "email", "doku" or "vexoforms".
    virtual QString key() const = 0;
    // Tab title, also the label of its switch in the settings dialog.
    virtual QString title() const = 0;
    // Index of its ModuleTheme.
    virtual int themeIndex() const = 0;
    // A new screen, owned by parent; the shell makes one per sign-in and keeps it while its tab is hidden.
    virtual Screen createScreen(const AppContext& context, QWidget* parent) = 0;

    // Something waits for this user (the tab's badge and the window title show it).
    virtual bool needsAttention(const QString& username) const {
        Q_UNUSED(username);
        return false;
    }
    // A request of the practice system is being served: the shell brings the module's tab forward
    // while it lasts and returns to the first tab afterwards.
    virtual bool isRequestActive() const { return false; }
    // The module that takes GDT wake-ups and practice-system links; at most one does.
    virtual RequestHandler* requestHandler() { return nullptr; }
    // The module's object of the folder-structure document; none when it keeps no folders there.
    virtual data::FolderSyncPart* folderSyncPart() { return nullptr; }

Q_SIGNALS:
    // needsAttention() or isRequestActive() may answer differently now.
    void stateChanged();
};

} // namespace vexo::core
