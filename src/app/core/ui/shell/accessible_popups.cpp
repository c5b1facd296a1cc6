/*
 * Swaps the application's accessible object for one that appends the visible top-level menus to
 * Qt's own children. Counting, lookup by index and reverse lookup each collect the menus afresh,
 * so their numbering has to agree: windows first, then menus in the order of topLevelWidgets().
 * The factory supplies this object once it is installed.
 */
#include "core/ui/shell/accessible_popups.h"

#include <QAccessible>
#include <QAccessibleApplication>
#include <QApplication>
#include <QMenu>

namespace vexo::core::ui::shell {

namespace {

// The application's root with the menus that are open after its windows.
class ApplicationWithPopups : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openMenus().size()); }

    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QMenu*> menus = openMenus();
        // With two windows and one open menu, index 2 becomes 0 and yields that menu; index 3
        // becomes 1 and yields null.
        index -= windows;
        return index < menus.size() ? QAccessible::queryAccessibleInterface(menus[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const int window = QAccessibleApplication::indexOfChild(child); window >= 0)
            return window;
        const QList<QMenu*> menus = openMenus();
        for (qsizetype i = 0; i < menus.size(); ++i)
            if (child && child->object() == menus[i])
                return QAccessibleApplication::childCount() + int(i);
        return -1;
    }

private:
    static QList<QMenu*> openMenus() {
        QList<QMenu*> menus;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(window); menu && menu->isVisible())
                menus << menu;
        return menus;
    }
};

QAccessibleInterface* applicationWithPopups(const QString& className, QObject* object) {
    if (object && object == QCoreApplication::instance() && className == QLatin1String("QApplication"))
        return new ApplicationWithPopups;
    // Null leaves the object to Qt's other factories, so widgets keep their usual interfaces.
    return nullptr;
}

} // namespace

void exposePopupsToScreenReaders() {
    // A static's initialiser runs once, so repeated calls don't register the factory again.
    static const bool installed = []() {
        QAccessible::installFactory(applicationWithPopups);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace vexo::core::ui::shell
