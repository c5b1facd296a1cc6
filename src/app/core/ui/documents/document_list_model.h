#pragma once

#include <QFont>
#include <QString>
#include <QVariant>

#include <functional>
#include <utility>
#include <vector>

#include "core/app_icons.h"
#include "core/ui/documents/named_rows_model.h"

namespace vexo::core::ui::documents {

// Where a document list has the columns the organizer and the mail inbox share.
struct DocumentColumns {
    int selected;
    int store;
    int patientId;
    int patient;
    int dob;
    int fileName;
};

// The file list of the organizer and of the mail inbox: rows (each with `file` and `displayName`) named
// by their file, and the columns both lists show (tick box, store button, patient id, patient, birth
// date, the file name with its buttons) drawn and sorted alike. A list adds its own columns.
template <typename Row> class DocumentListModel : public NamedRowsModel<Row> {
public:
    DocumentListModel(DocumentColumns columns, int columnCount, QString sortColumn, QObject* parent)
        : NamedRowsModel<Row>(columnCount, std::move(sortColumn), parent)
        , m_columns(columns) {}

    const DocumentColumns& columns() const { return m_columns; }
    // What a screen reader says of the buttons drawn into a cell (the cell's description).
    void setButtonsDescription(std::function<QString(int row, int column)> describe) {
        m_buttonsDescription = std::move(describe);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const Row* row = this->rowAt(index.row());
        if (!row)
            return {};
        const int column = index.column();
        if (role == Qt::CheckStateRole || role == Qt::BackgroundRole)
            return this->selectionData(index, role);
        if (QVariant own = ownData(*row, column, role); own.isValid())
            return own;
        if (role == Qt::FontRole && column == m_columns.patient) {
            QFont font;
            font.setBold(true);
            return font;
        }
        if (role == Qt::ToolTipRole && column == m_columns.patientId)
            return QStringLiteral("Patienten-ID ändern");
        if (role == Qt::AccessibleDescriptionRole)
            return m_buttonsDescription ? m_buttonsDescription(index.row(), column) : QString();
        if (role == Qt::DecorationRole && column == m_columns.patientId)
            return appIcon(AppIcon::Edit);
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return {};
        if (column == m_columns.patientId)
            return row->file.patientId == QLatin1String("-") ? QStringLiteral("ID...") : row->file.patientId;
        if (column == m_columns.fileName)
            return row->displayName;
        if (QVariant text = cellText(*row, column); text.isValid())
            return text;
        if (role != Qt::AccessibleTextRole)
            return {};
        // The cells without text are read as what their column is for.
        return column == m_columns.store ? QStringLiteral("In Datenbank speichern")
                                         : QStringLiteral("Auswahl");
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
            return {};
        if (role == Qt::DisplayRole)
            return this->sortLabel(section, headerLabel(section));
        // The tick box and store columns have no visible title; a screen reader names them.
        if (section == m_columns.selected)
            return QStringLiteral("Auswahl");
        if (section == m_columns.store)
            return QStringLiteral("In Datenbank speichern");
        return spokenHeader(section);
    }

protected:
    // What only this list shows in a cell for the role; invalid: as every document list.
    virtual QVariant ownData(const Row& row, int column, int role) const {
        Q_UNUSED(row);
        Q_UNUSED(column);
        Q_UNUSED(role);
        return {};
    }
    // The text of the patient, the birth date and the list's own columns; invalid for the others.
    virtual QVariant cellText(const Row& row, int column) const = 0;
    // A column's visible title: its sort key.
    virtual QString headerLabel(int section) const { return this->keyOfColumn(section); }
    // What a screen reader says of a titled column: its sort key.
    virtual QVariant spokenHeader(int section) const { return this->keyOfColumn(section); }

    // "Nachname,\nVorname", the last name alone without a first name.
    static QString patientText(const QString& lastName, const QString& firstName) {
        return firstName.isEmpty() ? lastName : lastName + QStringLiteral(",\n") + firstName;
    }

    // The sort key of a shared column; empty for the others.
    static QString sharedSortKey(const DocumentColumns& columns, int column) {
        if (column == columns.patientId)
            return QStringLiteral("Pat-ID");
        if (column == columns.patient)
            return QStringLiteral("Patient");
        if (column == columns.dob)
            return QStringLiteral("Geb.Datum");
        if (column == columns.fileName)
            return QStringLiteral("Dateiname");
        return {};
    }

    // Orders rows by a shared key, the patient by names(row) (references to last and first), any other key by
    // other(a, b). Texts compare by character code, case-sensitive; only the display name is
    // case-folded.
    template <typename Names, typename Other>
    static void sortDocuments(std::vector<Row>& rows, const QString& key, bool ascending, Names names,
                              Other other) {
        NamedRowsModel<Row>::sortBy(rows, ascending, [&](const Row& a, const Row& b) -> int {
            if (key == QLatin1String("Pat-ID"))
                return a.file.patientId.compare(b.file.patientId);
            if (key == QLatin1String("Patient")) {
                const auto an = names(a);
                const auto bn = names(b);
                const int last = an.first.compare(bn.first);
                return last != 0 ? last : an.second.compare(bn.second);
            }
            if (key == QLatin1String("Geb.Datum"))
                return a.file.dob.compare(b.file.dob);
            if (key == QLatin1String("Dateiname"))
                return a.displayName.toLower().compare(b.displayName.toLower());
            return other(a, b);
        });
    }

private:
    DocumentColumns m_columns;
    std::function<QString(int row, int column)> m_buttonsDescription;
};

} // namespace vexo::core::ui::documents
