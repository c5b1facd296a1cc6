#pragma once

#include <optional>

#include <vector>

#include <QAbstractTableModel>
#include <QTimer>
#include <QUrl>

#include "core/database/patient.h"
#include "core/ui/patients/patient_search_index.h"

namespace vexo::core::ui::patients {

// The rows of the patient manager: the shared patient table as the search and the order show it.
// A new table resets the model once; a new query or order only picks other positions of the same
// table, so nothing per row is built while typing.
class PatientTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        IdColumn,
        LastNameColumn,
        FirstNameColumn,
        DobColumn,
        PhoneColumn,
        EmailColumn,
        ActionsColumn
    };
    static constexpr int kColumnCount = ActionsColumn + 1;

    explicit PatientTableModel(QObject* parent = nullptr);

    // The table as the store holds it (shared, not copied).
    void setPatients(QList<Patient> patients);
    // The trimmed search text; a longer text that holds the previous one searches only the rows shown.
    // Typed before a large table's search keys are ready, the rows follow once they are.
    void setQuery(const QString& query);
    void setOrder(PatientSearchIndex::Order order);

    const Patient* patientAt(int row) const;
    // The address a phone or e-mail cell opens; empty for other cells and for cells without a value.
    QUrl linkAt(const QModelIndex& index) const;

    // "tel:" with digits and "+" only; "mailto:" with the address percent-encoded, so patient data can
    // never add headers or a body.
    static QUrl phoneUrl(const QString& phone);
    static QUrl mailUrl(const QString& email);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    static bool isLink(const Patient& patient, int column);
    // Shows the rows the query finds, from the rows shown when it only narrows the last query.
    void showMatches(bool narrows);
    void refill(std::vector<int> shown);

    PatientSearchIndex m_index;
    PatientSearchIndex::Order m_order = PatientSearchIndex::Order::NameAscending;
    QString m_query;
    // Positions in the table, in the shown order.
    std::vector<int> m_shown;
    // Builds the search keys of a new table in slices between events.
    QTimer m_keyBuilder;
    // The shown rows are not yet those of the query; the key builder shows them when done.
    bool m_filterPending = false;
    // A reloaded table while a search is on: its keys are built first, the rows shown meanwhile stay.
    std::optional<PatientSearchIndex> m_incoming;
};

} // namespace vexo::core::ui::patients
