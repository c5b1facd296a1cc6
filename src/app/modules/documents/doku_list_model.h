#pragma once

#include "core/ui/named_rows_model.h"

#include <QStringList>

#include <functional>

#include <optional>
#include <vector>

#include "core/database/patient.h"
#include "modules/documents/doku_file.h"

namespace vexo::documents {

// One document as the organizer's list shows it: completed from the local patient table.
struct DokuRow {
    DokuFile file;
    QString displayName;
    std::optional<core::Patient> local;
    QString shownLastName;
    QString shownFirstName;
    QString shownDob;
    bool upToDate = false;
};

// The organizer's list: the rows in the chosen order, the selection (by file name, so it survives
// every re-listing) and the sort column and direction.
class DokuListModel : public core::ui::NamedRowsModel<DokuRow> {
    Q_OBJECT
public:
    enum Column { Selected, Store, PatientId, Patient, Dob, Created, FileName, ColumnCount };
    // The sort keys of the labelled columns.
    static QString sortKey(int column);

    explicit DokuListModel(QObject* parent = nullptr);

    int rowOf(const QString& fileName) const;

    static void sortRows(std::vector<DokuRow>& rows, const QString& key, bool ascending);

    QVariant data(const QModelIndex& index, int role) const override;
    // What a screen reader says of the buttons drawn into a cell (the cell's description).
    void setButtonsDescription(std::function<QString(int row, int column)> describe) {
        m_buttonsDescription = std::move(describe);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

protected:
    QString keyOfColumn(int column) const override { return sortKey(column); }
    void order(std::vector<DokuRow>& rows) const override { sortRows(rows, sortColumn(), sortAscending()); }

private:
    std::function<QString(int row, int column)> m_buttonsDescription;
};

} // namespace vexo::documents
