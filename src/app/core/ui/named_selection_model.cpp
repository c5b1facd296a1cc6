/*
 * Keeps the ticked names and the sort column of a table whose rows a subclass supplies. Ticks from
 * the view and calls from code both end in setSelection, which repaints the rows and reports the
 * change. A header tap changes column or direction and has the subclass reorder its rows. Because
 * ticks are names and not row numbers, they survive reordering and may name files that aren't
 * listed.
 */
#include "core/ui/documents/named_selection_model.h"

#include <QColor>
#include <QPalette>

namespace vexo::core::ui::documents {

NamedSelectionModel::NamedSelectionModel(int columnCount, QString sortColumn, QObject* parent)
    : QAbstractTableModel(parent)
    , m_columns(columnCount)
    , m_sortColumn(std::move(sortColumn)) {}

// Duplicates keep their first place: b, a, b becomes b, a. selectionChanged is emitted even for an
// equal list; select and deselect return early to avoid that.
void NamedSelectionModel::setSelection(QStringList names) {
    m_selection = std::move(names);
    m_selection.removeDuplicates();
    const int rows = rowTotal();
    // Without rows there is no valid index range to repaint, but the selection has still changed.
    if (rows > 0)
        Q_EMIT dataChanged(index(0, 0), index(rows - 1, m_columns - 1));
    Q_EMIT selectionChanged();
}

void NamedSelectionModel::select(const QString& name) {
    if (m_selection.contains(name))
        return;
    QStringList names = m_selection;
    names << name;
    setSelection(names);
}

void NamedSelectionModel::deselect(const QString& name) {
    if (!m_selection.contains(name))
        return;
    QStringList names = m_selection;
    names.removeAll(name);
    setSelection(names);
}

void NamedSelectionModel::toggle(int row) {
    if (row < 0 || row >= rowTotal())
        return;
    const QString name = nameAt(row);
    if (m_selection.contains(name))
        deselect(name);
    else
        select(name);
}

// The direction starts as descending, so the first tap on the initial sort column turns it
// ascending and the next one descending again.
void NamedSelectionModel::tapHeader(int column) {
    const QString key = keyOfColumn(column);
    if (key.isEmpty())
        return;
    if (key == m_sortColumn) {
        m_ascending = !m_ascending;
    } else {
        m_sortColumn = key;
        m_ascending = true;
    }
    // resort moves rows in place without updating persistent indexes; the reset tells views to
    // drop theirs.
    beginResetModel();
    resort();
    endResetModel();
    // The arrow is part of the header label, so both the old and the new sort column need
    // repainting.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, m_columns - 1);
}

// A valid parent is a cell, and cells have no children in a flat table.
int NamedSelectionModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rowTotal();
}

int NamedSelectionModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_columns;
}

Qt::ItemFlags NamedSelectionModel::flags(const QModelIndex& index) const {
    // Without ItemIsSelectable the view's own selection stays out of the way of the ticks.
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool NamedSelectionModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (index.row() < 0 || index.row() >= rowTotal() || role != Qt::CheckStateRole || index.column() != 0)
        return false;
    // Any value other than Checked unticks, a partial check included. The result is true even when
    // the tick was already as asked.
    if (value.toInt() == Qt::Checked)
        select(nameAt(index.row()));
    else
        deselect(nameAt(index.row()));
    return true;
}

QVariant NamedSelectionModel::selectionData(const QModelIndex& index, int role) const {
    if (index.row() < 0 || index.row() >= rowTotal())
        return {};
    const bool selected = m_selection.contains(nameAt(index.row()));
    if (role == Qt::CheckStateRole && index.column() == 0)
        return selected ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::BackgroundRole && selected)
        return QPalette().brush(QPalette::Highlight).color().lighter(170);
    return {};
}

QString NamedSelectionModel::sortLabel(int column, QString label) const {
    if (!label.isEmpty() && keyOfColumn(column) == m_sortColumn)
        label += m_ascending ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
    return label;
}

} // namespace vexo::core::ui::documents
