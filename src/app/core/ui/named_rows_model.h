#pragma once

#include <QStringList>

#include <algorithm>
#include <vector>

#include "core/ui/named_selection_model.h"

namespace vexo::core::ui {

// A file list whose rows are kept here, each named by its `file.fileName`, in the order that the list
// defines for its sort column and direction.
template <typename Row> class NamedRowsModel : public NamedSelectionModel {
public:
    using NamedSelectionModel::NamedSelectionModel;

    // Puts the rows in the current order and shows them.
    void setRows(std::vector<Row> rows) {
        order(rows);
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const Row* rowAt(int row) const {
        return row >= 0 && row < int(m_rows.size()) ? &m_rows[size_t(row)] : nullptr;
    }
    const std::vector<Row>& rows() const { return m_rows; }
    // Every listed name in the shown order.
    QStringList listedNames() const {
        QStringList names;
        for (const Row& row : m_rows)
            names << row.file.fileName;
        return names;
    }

    // Orders rows by compare (negative, zero or positive), ascending or descending; equal rows keep
    // their order.
    template <typename Compare> static void sortBy(std::vector<Row>& rows, bool ascending, Compare compare) {
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            const int c = compare(a, b);
            return ascending ? c < 0 : c > 0;
        });
    }

protected:
    // Puts rows in the order of the current sort column and direction.
    virtual void order(std::vector<Row>& rows) const = 0;

    int rowTotal() const override { return int(m_rows.size()); }
    QString nameAt(int row) const override { return m_rows[size_t(row)].file.fileName; }
    void resort() override { order(m_rows); }

private:
    std::vector<Row> m_rows;
};

} // namespace vexo::core::ui
