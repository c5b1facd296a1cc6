#pragma once

#include "core/ui/documents/document_list_model.h"

#include <QStringList>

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
class DokuListModel : public core::ui::documents::DocumentListModel<DokuRow> {
    Q_OBJECT
public:
    enum Column { Selected, Store, PatientId, Patient, Dob, Created, FileName, ColumnCount };
    // The sort keys of the labelled columns.
    static QString sortKey(int column);

    explicit DokuListModel(QObject* parent = nullptr);

    int rowOf(const QString& fileName) const;

    static void sortRows(std::vector<DokuRow>& rows, const QString& key, bool ascending);

protected:
    QString keyOfColumn(int column) const override { return sortKey(column); }
    void order(std::vector<DokuRow>& rows) const override { sortRows(rows, sortColumn(), sortAscending()); }
    QVariant cellText(const DokuRow& row, int column) const override;
    QString headerLabel(int section) const override;
    QVariant spokenHeader(int) const override { return {}; }
};

} // namespace vexo::documents
