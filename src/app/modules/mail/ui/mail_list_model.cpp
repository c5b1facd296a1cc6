/*
 * Turns inbox files into table cells and puts them in order, on top of a shared document list.
 * Sender and receive date are the columns this model adds to the shared column map. Their sort
 * keys are German labels, and sortRows() picks the comparison by the same text, so a label changed
 * in sortKey() must change there too.
 */
#include "modules/mail/ui/mail_list_model.h"

#include <QColor>
#include <QFont>
#include <QPalette>

#include "core/module_theme.h"

namespace vexo::mail::ui {

namespace {

constexpr core::ui::documents::DocumentColumns kColumns{MailListModel::Selected,  MailListModel::Store,
                                                        MailListModel::PatientId, MailListModel::Patient,
                                                        MailListModel::Dob,       MailListModel::FileName};

// Dates compare in time order; a file without one counts as later than every dated file.
int compareDates(const QDateTime& a, const QDateTime& b) {
    // A dated file against an undated one gives -1, the reverse 1, and two undated files give 0,
    // which keeps the ordering consistent.
    if (!a.isValid() || !b.isValid())
        return a.isValid() ? -1 : (b.isValid() ? 1 : 0);
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

QString MailListModel::sortKey(int column) {
    switch (column) {
    case From:
        return QStringLiteral("Von");
    case Received:
        return QStringLiteral("Empfangen am");
    default:
        return sharedSortKey(kColumns, column);
    }
}

QString MailListModel::formatDate(const QDateTime& date) {
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QStringLiteral("-");
}

void MailListModel::sortRows(std::vector<MailRow>& rows, const QString& key, bool ascending) {
    // Returns references so that the names are not copied for the comparison; they are valid only
    // while the row stays in place.
    const auto names = [](const MailRow& r) {
        return std::pair<const QString&, const QString&>(r.file.lastName, r.file.firstName);
    };
    // "Von" is the one key tested here; any other key that reaches this comparison sorts by date.
    sortDocuments(rows, key, ascending, names, [&key](const MailRow& a, const MailRow& b) {
        if (key == QLatin1String("Von"))
            return a.file.sender.compare(b.file.sender);
        return compareDates(a.file.emailDate, b.file.emailDate);
    });
}

// The starting sort key is the text sortKey() gives for Received.
MailListModel::MailListModel(QObject* parent)
    : DocumentListModel(kColumns, ColumnCount, QStringLiteral("Empfangen am"), parent) {}

QVariant MailListModel::ownData(const MailRow& row, int column, int role) const {
    const EmailFile& file = row.file;
    // A sender that is blank or the placeholder gets neither link colour nor underline.
    const bool knownSender = !file.sender.isEmpty() && file.sender != kUnknownValue;
    if (role == Qt::ForegroundRole) {
        if (column == PatientId && file.patientId == QLatin1String("-"))
            return core::ModuleTheme::byIndex(0).mutedText; // the "muted" role's colour
        if (column == From && knownSender)
            return QPalette().brush(QPalette::Link).color();
    }
    if (column != From)
        return {};
    if (role == Qt::FontRole) {
        QFont font;
        if (knownSender)
            font.setUnderline(true);
        return font;
    }
    if (role == Qt::ToolTipRole)
        return file.sender;
    return {};
}

QVariant MailListModel::cellText(const MailRow& row, int column) const {
    const EmailFile& file = row.file;
    switch (column) {
    case From:
        return file.sender;
    case Patient:
        return patientText(file.lastName, file.firstName);
    case Dob:
        return file.dob;
    case Received:
        return formatDate(file.emailDate);
    default:
        return {};
    }
}

} // namespace vexo::mail::ui
