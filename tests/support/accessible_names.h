#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QTableView>
#include <QWidget>

#include <gtest/gtest.h>

namespace vexo::test {

// What a screen reader announces for a widget: its name and role as the accessibility tree gives them.
inline QString accessibleNameOf(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name).trimmed() : QString();
}

inline QAccessible::Role accessibleRoleOf(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->role() : QAccessible::NoRole;
}

// The text of the label a screen reader reads for the widget (its Label relation, a label whose buddy
// it is); empty when none. Linux screen readers name a drop-down by its current value and take what
// it is for from this relation.
inline QString accessibleLabelOf(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (!face)
        return QString();
    for (const auto& related : face->relations(QAccessible::Label))
        if (related.first && !related.first->text(QAccessible::Name).trimmed().isEmpty())
            return related.first->text(QAccessible::Name).trimmed();
    return QString();
}

// Every drop-down shown in the window has a label a screen reader reads with it.
inline void expectEveryDropDownLabelled(QWidget& window) {
    int dropDowns = 0;
    for (QComboBox* combo : window.findChildren<QComboBox*>()) {
        if (!combo->isVisibleTo(&window))
            continue;
        ++dropDowns;
        EXPECT_FALSE(accessibleLabelOf(combo).isEmpty())
            << combo->objectName().toStdString() << " has no label";
    }
    EXPECT_GT(dropDowns, 0) << window.objectName().toStdString() << " has no drop-down to check";
}

// Every control the user can reach in the window has a name (read as written: no mnemonic escape
// "&&" in it), and no reachable control is announced as
// a bare frame or pane; every visible header section of an item view has a title. Call it with the
// window shown.
inline void expectEveryControlNamed(QWidget& window) {
    // A hidden or empty window has nothing to announce, and so would pass unchecked.
    ASSERT_TRUE(window.isVisible()) << window.objectName().toStdString() << " is not shown";
    int controls = 0;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window) || !widget->isEnabled())
            continue;
        if (qobject_cast<QHeaderView*>(widget) || qobject_cast<QAbstractItemView*>(widget->parentWidget()))
            continue;
        const bool control = qobject_cast<QAbstractButton*>(widget) || widget->focusPolicy() != Qt::NoFocus;
        if (!control || widget->focusProxy())
            continue;
        ++controls;
        const QString label = widget->objectName() + QLatin1Char(' ') + widget->metaObject()->className();
        EXPECT_FALSE(accessibleNameOf(widget).isEmpty()) << label.toStdString() << " has no name";
        EXPECT_FALSE(accessibleNameOf(widget).contains(QLatin1String("&&")))
            << label.toStdString() << " is named " << accessibleNameOf(widget).toStdString();
        // A scroll area that takes focus (to scroll by keyboard) is announced by its name; Qt gives
        // it no other role.
        if (qobject_cast<QAbstractScrollArea*>(widget) && !qobject_cast<QAbstractItemView*>(widget))
            continue;
        const QAccessible::Role role = accessibleRoleOf(widget);
        EXPECT_TRUE(role != QAccessible::Client && role != QAccessible::Pane && role != QAccessible::Border &&
                    role != QAccessible::NoRole)
            << label.toStdString() << " has no control role";
    }
    for (QAbstractItemView* view : window.findChildren<QAbstractItemView*>()) {
        if (!view->isVisibleTo(&window) || !view->model())
            continue;
        const auto* table = qobject_cast<QTableView*>(view);
        if (!table || table->horizontalHeader()->isHidden())
            continue;
        for (int column = 0; column < view->model()->columnCount(); ++column) {
            if (table->isColumnHidden(column))
                continue;
            const QString title =
                view->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() +
                view->model()->headerData(column, Qt::Horizontal, Qt::AccessibleTextRole).toString();
            EXPECT_FALSE(title.trimmed().isEmpty())
                << view->objectName().toStdString() << " column " << column;
        }
    }
    EXPECT_GT(controls, 0) << window.objectName().toStdString() << " has no control to check";
}

} // namespace vexo::test
