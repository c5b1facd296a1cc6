#include "modules/mail/ui/mail_list_model.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPalette>

#include <algorithm>

#include "core/app_icons.h"

namespace vexo::mail::ui {

namespace {

const QString kUnknown = QStringLiteral("Unbekannt");

// Dates compare in time order; a file without one counts as later than every dated file.
int compareDates(const QDateTime& a, const QDateTime& b) {
    if (!a.isValid() || !b.isValid())
        return a.isValid() ? -1 : (b.isValid() ? 1 : 0);
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

QString MailListModel::sortKey(int column) {
    switch (column) {
    case From:
        return QStringLiteral("Von");
    case PatientId:
        return QStringLiteral("Pat-ID");
    case Patient:
        return QStringLiteral("Patient");
    case Dob:
        return QStringLiteral("Geb.Datum");
    case Received:
        return QStringLiteral("Empfangen am");
    case FileName:
        return QStringLiteral("Dateiname");
    default:
        return {};
    }
}

QString MailListModel::formatDate(const QDateTime& date) {
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QStringLiteral("-");
}

void MailListModel::sortRows(std::vector<MailRow>& rows, const QString& key, bool ascending) {
    // Texts compare by character code, case-sensitive; only the display name is case-folded.
    const auto compare = [&key](const MailRow& a, const MailRow& b) -> int {
        if (key == QLatin1String("Von"))
            return a.file.sender.compare(b.file.sender);
        if (key == QLatin1String("Pat-ID"))
            return a.file.patientId.compare(b.file.patientId);
        if (key == QLatin1String("Patient")) {
            const int last = a.file.lastName.compare(b.file.lastName);
            return last != 0 ? last : a.file.firstName.compare(b.file.firstName);
        }
        if (key == QLatin1String("Geb.Datum"))
            return a.file.dob.compare(b.file.dob);
        if (key == QLatin1String("Dateiname"))
            return a.displayName.toLower().compare(b.displayName.toLower());
        return compareDates(a.file.emailDate, b.file.emailDate);
    };
    sortBy(rows, ascending, compare);
}

MailListModel::MailListModel(QObject* parent)
    : NamedRowsModel(ColumnCount, QStringLiteral("Empfangen am"), parent) {}

QVariant MailListModel::data(const QModelIndex& index, int role) const {
    const MailRow* row = rowAt(index.row());
    if (!row)
        return {};
    const EmailFile& file = row->file;
    if (role == Qt::CheckStateRole || role == Qt::BackgroundRole)
        return selectionData(index, role);
    if (role == Qt::ForegroundRole) {
        if (index.column() == PatientId && file.patientId == QLatin1String("-"))
            return QColor(Qt::gray);
        if (index.column() == From && !file.sender.isEmpty() && file.sender != kUnknown)
            return QPalette().brush(QPalette::Link).color();
    }
    if (role == Qt::FontRole && (index.column() == Patient || index.column() == From)) {
        QFont font;
        if (index.column() == Patient)
            font.setBold(true);
        else if (!file.sender.isEmpty() && file.sender != kUnknown)
            font.setUnderline(true);
        return font;
    }
    if (role == Qt::ToolTipRole) {
        if (index.column() == PatientId)
            return QStringLiteral("Patienten-ID ändern");
        if (index.column() == From)
            return file.sender;
    }
    if (role == Qt::AccessibleDescriptionRole)
        return m_buttonsDescription ? m_buttonsDescription(index.row(), index.column()) : QString();
    if (role == Qt::DecorationRole && index.column() == PatientId)
        return core::appIcon(core::AppIcon::Edit);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case From:
        return file.sender;
    case PatientId:
        return (file.patientId == QLatin1String("-") ? QStringLiteral("ID...") : file.patientId);
    case Patient:
        return file.firstName.isEmpty() ? file.lastName
                                        : file.lastName + QStringLiteral(",\n") + file.firstName;
    case Dob:
        return file.dob;
    case Received:
        return formatDate(file.emailDate);
    case FileName:
        return row->displayName;
    default:
        return role == Qt::AccessibleTextRole ? QVariant(QStringLiteral("Auswahl")) : QVariant();
    }
}

QVariant MailListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    if (role == Qt::DisplayRole)
        return sortLabel(section, sortKey(section));
    // The tick box and store columns have no visible title; a screen reader names them.
    return section == Selected ? QStringLiteral("Auswahl")
           : section == Store  ? QStringLiteral("In Datenbank speichern")
                               : sortKey(section);
}

} // namespace vexo::mail::ui
