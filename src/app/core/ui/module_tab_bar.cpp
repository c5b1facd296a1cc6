/*
 * Gives the tab bar and its buttons their roles for assistive technology through an accessibility
 * factory. The first bar built installs the factory for the whole process; Qt then calls it when
 * an object's accessible interface is wanted, and it answers just for the bar and the buttons
 * directly inside it. Selection isn't stored here but read from the button's checked state.
 */
#include "core/ui/shell/module_tab_bar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace vexo::core::ui::shell {

namespace {

// A tab of the bar: pressed to select it, selected while checked.
class ModuleTabAccessible final : public QAccessibleWidget {
public:
    explicit ModuleTabAccessible(QWidget* tab)
        : QAccessibleWidget(tab, QAccessible::PageTab) {
        // Names the signal through which the button's state changes, since selection follows
        // toggled rather than clicked.
        addControllingSignal(QStringLiteral("toggled(bool)"));
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        state.checkable = false; // announced as selected, not as a check box
        state.checked = false;
        return state;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && !button()->accessibleName().isEmpty())
            return button()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction())
            button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Qt asks with a class name as key. The bar is matched by that name, so renaming or moving the
// class means changing the string; buttons are matched by their parent, whatever their class. Null
// leaves the object to Qt's other factories.
QAccessibleInterface* tabInterfaces(const QString& key, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (key == QLatin1String("vexo::core::ui::shell::ModuleTabBar"))
        return new QAccessibleWidget(widget, QAccessible::PageTabList);
    // This check is what makes the unchecked cast in button() valid.
    if (qobject_cast<QAbstractButton*>(object) && qobject_cast<ModuleTabBar*>(object->parent()))
        return new ModuleTabAccessible(widget);
    return nullptr;
}

} // namespace

ModuleTabBar::ModuleTabBar(QWidget* parent)
    : QWidget(parent) {
    // A static local runs its initializer once, so further bars don't install the factory again.
    static const bool installed = []() {
        QAccessible::installFactory(tabInterfaces);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("moduleTabs"));
    setAccessibleName(QStringLiteral("Module"));
}

} // namespace vexo::core::ui::shell
