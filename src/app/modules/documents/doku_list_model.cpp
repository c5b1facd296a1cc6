#include "modules/documents/doku_list_model.h"

#include <QBrush>
#include <QFont>
#include <QPalette>

#include <algorithm>

#include "core/app_icons.h"

namespace vexo::documents {

QString DokuListModel::sortKey(int column) {
    switch (column) {
    case PatientId:
        return QStringLiteral("Pat-ID");
    case Patient:
        return QStringLiteral("Patient");
    case Dob:
        return QStringLiteral("Geb.Datum");
    case Created:
        return QStringLiteral("Erstellt am");
    case FileName:
        return QStringLiteral("Dateiname");
    default:
        return {};
    }
}

void DokuListModel::sortRows(std::vector<DokuRow>& rows, const QString& key, bool ascending) {
    const auto compare = [&key](const DokuRow& a, const DokuRow& b) -> int {
        if (key == QLatin1String("Pat-ID"))
            return a.file.patientId.compare(b.file.patientId);
        if (key == QLatin1String("Patient")) {
            const auto names = [](const DokuRow& r) {
                return r.local ? std::pair(r.local->lastName, r.local->firstName)
                               : std::pair(r.file.lastName, r.file.firstName);
            };
            const auto [al, af] = names(a);
            const auto [bl, bf] = names(b);
            const int last = al.compare(bl);
            return last != 0 ? last : af.compare(bf);
        }
        if (key == QLatin1String("Geb.Datum"))
            return a.file.dob.compare(b.file.dob);
        if (key == QLatin1String("Dateiname"))
            return a.displayName.toLower().compare(b.displayName.toLower());
        return a.file.date < b.file.date ? -1 : (b.file.date < a.file.date ? 1 : 0);
    };
    sortBy(rows, ascending, compare);
}

DokuListModel::DokuListModel(QObject* parent)
    : NamedRowsModel(ColumnCount, QStringLiteral("Erstellt am"), parent) {}

int DokuListModel::rowOf(const QString& fileName) const {
    for (size_t i = 0; i < rows().size(); ++i)
        if (rows()[i].file.fileName == fileName)
            return int(i);
    return -1;
}

QVariant DokuListModel::data(const QModelIndex& index, int role) const {
    const DokuRow* row = rowAt(index.row());
    if (!row)
        return {};
    if (role == Qt::CheckStateRole || role == Qt::BackgroundRole)
        return selectionData(index, role);
    if (role == Qt::FontRole && index.column() == Patient) {
        QFont font;
        font.setBold(true);
        return font;
    }
    if (role == Qt::ToolTipRole && index.column() == PatientId)
        return QStringLiteral("Patienten-ID ändern");
    if (role == Qt::AccessibleDescriptionRole)
        return m_buttonsDescription ? m_buttonsDescription(index.row(), index.column()) : QString();
    if (role == Qt::DecorationRole && index.column() == PatientId)
        return core::appIcon(core::AppIcon::Edit);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case PatientId:
        return (row->file.patientId == QLatin1String("-") ? QStringLiteral("ID...") : row->file.patientId);
    case Patient:
        return row->shownFirstName.isEmpty()
                   ? row->shownLastName
                   : row->shownLastName + QStringLiteral(",\n") + row->shownFirstName;
    case Dob:
        return core::Patient::formatDob(row->shownDob);
    case Created:
        return row->file.date.toString(QStringLiteral("dd.MM.yyyy"));
    case FileName:
        return row->displayName;
    default:
        return role == Qt::AccessibleTextRole ? QVariant(QStringLiteral("Auswahl")) : QVariant();
    }
}

QVariant DokuListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    // The tick box and store columns have no visible title; a screen reader names them.
    if (role == Qt::AccessibleTextRole)
        return section == Selected ? QStringLiteral("Auswahl")
               : section == Store  ? QStringLiteral("In Datenbank speichern")
                                   : QVariant();
    return sortLabel(section,
                     section == FileName ? QStringLiteral("Dateiname & Aktionen") : sortKey(section));
}

} // namespace vexo::documents
