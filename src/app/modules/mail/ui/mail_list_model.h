#pragma once

#include "core/ui/documents/document_list_model.h"

#include <QStringList>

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
class MailListModel : public core::ui::documents::DocumentListModel<MailRow> {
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

protected:
    QString keyOfColumn(int column) const override { return sortKey(column); }
    void order(std::vector<MailRow>& rows) const override { sortRows(rows, sortColumn(), sortAscending()); }
    // The sender: a link when it is known.
    QVariant ownData(const MailRow& row, int column, int role) const override;
    QVariant cellText(const MailRow& row, int column) const override;
};

} // namespace vexo::mail::ui
