#include "core/app_icons.h"

#include <QHash>

namespace vexo::core {

namespace {

QIcon bundled(const char* name) {
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

QIcon themed(const char* themeName, const char* bundledName) {
    return QIcon::fromTheme(QLatin1String(themeName), bundled(bundledName));
}

QIcon makeIcon(AppIcon icon) {
    switch (icon) {
    case AppIcon::User:
        return bundled("user");
    case AppIcon::Settings:
        return bundled("settings");
    case AppIcon::Preferences:
        return themed("preferences-system", "settings-dark");
    case AppIcon::Lock:
        return themed("changes-prevent", "lock");
    case AppIcon::Folder:
        return themed("folder-open", "folder");
    case AppIcon::Logout:
        return themed("system-log-out", "logout");
    case AppIcon::Reset:
        return themed("edit-undo", "reset");
    case AppIcon::Delete:
        return themed("edit-delete", "delete");
    case AppIcon::Refresh:
        return themed("view-refresh", "refresh");
    case AppIcon::Edit:
        return themed("document-edit", "edit");
    case AppIcon::Copy:
        return themed("edit-copy", "copy");
    case AppIcon::Search:
        return themed("edit-find", "search");
    case AppIcon::Warning:
        return themed("dialog-warning", "warning");
    case AppIcon::Send:
        return themed("document-send", "send");
    case AppIcon::Add:
        return themed("list-add", "add");
    case AppIcon::AddPatient:
        return themed("contact-new", "add-user");
    case AppIcon::Remove:
        return themed("list-remove", "remove");
    case AppIcon::Previous:
        return themed("go-previous", "previous");
    case AppIcon::Next:
        return themed("go-next", "next");
    case AppIcon::Save:
        return themed("document-save", "save");
    case AppIcon::Move:
        return themed("transform-move", "move");
    case AppIcon::HandOver:
        return themed("go-last", "hand-over");
    case AppIcon::History:
        return themed("document-open-recent", "history");
    case AppIcon::Stop:
        return themed("process-stop", "stop");
    case AppIcon::Selected:
        return themed("object-select", "selected");
    case AppIcon::Calendar:
        return themed("x-office-calendar", "calendar");
    case AppIcon::Person:
        return themed("avatar-default", "person");
    }
    return {};
}

} // namespace

QIcon appIcon(AppIcon icon) {
    // Icons are asked for at every paint of a row or button: each is made once, so that its SVG is
    // drawn once per size and not at every paint. The desktop's theme decides between its icon and
    // the bundled one, so another theme makes them anew. Icons belong to the window's thread.
    static QHash<int, QIcon> made;
    static QString madeForTheme;
    const QString theme = QIcon::themeName();
    if (theme != madeForTheme) {
        made.clear();
        madeForTheme = theme;
    }
    const auto found = made.constFind(int(icon));
    if (found != made.cend())
        return *found;
    return *made.insert(int(icon), makeIcon(icon));
}

} // namespace vexo::core
