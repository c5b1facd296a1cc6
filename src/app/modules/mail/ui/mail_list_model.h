#pragma once

#include "core/ui/named_rows_model.h"

#include <QStringList>

#include <functional>

#include <vector>

#include "modules/mail/email_file.h"

namespace vexo::mail::ui {

// One inbox file as the mail list shows it.
struct MailRow {
    EmailFile file;
    QString displayName;
    bool upToDate = false; // its patient is stored locally as listed
};

// The mail inbox list: the rows in the chosen order, the selection (file names in the order they were
// added, kept across every re-listing, also after a file left the list) and the sort column.
class MailListModel : public core::ui::NamedRowsModel<MailRow> {
    Q_OBJECT
public:
    enum Column { Selected, Store, From, PatientId, Patient, Dob, Received, FileName, ColumnCount };
    // The sort key of a labelled column; empty for the others.
    static QString sortKey(int column);
    // "05.03.2024", "-" without a date; the date as listed, no time zone conversion.
    static QString formatDate(const QDateTime& date);

    explicit MailListModel(QObject* parent = nullptr);

    // All files count as selected when the counts agree (a name whose file left still counts).
    bool allSelected() const { return !rows().empty() && selection().size() == qsizetype(rows().size()); }

    static void sortRows(std::vector<MailRow>& rows, const QString& key, bool ascending);

    QVariant data(const QModelIndex& index, int role) const override;
    // What a screen reader says of the buttons drawn into a cell (the cell's description).
    void setButtonsDescription(std::function<QString(int row, int column)> describe) {
        m_buttonsDescription = std::move(describe);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

protected:
    QString keyOfColumn(int column) const override { return sortKey(column); }
    void order(std::vector<MailRow>& rows) const override { sortRows(rows, sortColumn(), sortAscending()); }

private:
    std::function<QString(int row, int column)> m_buttonsDescription;
};

} // namespace vexo::mail::ui
