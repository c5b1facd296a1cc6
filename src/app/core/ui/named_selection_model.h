#pragma once

#include <QAbstractTableModel>
#include <QStringList>

namespace vexo::core::ui::documents {

// A file list whose selection is kept by name (in the order names were added, across every
// re-listing) with a tick box in column 0 and a sort column chosen by tapping its header. The
// organizer and the mail inbox list their files through it; they give the rows and their order.
class NamedSelectionModel : public QAbstractTableModel {
    Q_OBJECT
public:
    NamedSelectionModel(int columnCount, QString sortColumn, QObject* parent = nullptr);

    const QStringList& selection() const { return m_selection; }
    void setSelection(QStringList names);
    void select(const QString& name);
    void deselect(const QString& name);
    // Ticks the row's file, or unticks it when it is ticked.
    void toggle(int row);

    QString sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_ascending; }
    // The same column again flips the direction; another sorts ascending.
    void tapHeader(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

Q_SIGNALS:
    void selectionChanged();

protected:
    virtual int rowTotal() const = 0;
    virtual QString nameAt(int row) const = 0;
    // The sort key of a column; empty for a column that does not sort.
    virtual QString keyOfColumn(int column) const = 0;
    // Puts the rows in the order of the current sort column and direction.
    virtual void resort() = 0;
    // The tick box and the highlight of a selected row; nothing for other roles.
    QVariant selectionData(const QModelIndex& index, int role) const;
    // The column's label with the direction arrow when it is the sort column.
    QString sortLabel(int column, QString label) const;

private:
    int m_columns;
    QStringList m_selection;
    QString m_sortColumn;
    bool m_ascending = false;
};

} // namespace vexo::core::ui::documents
