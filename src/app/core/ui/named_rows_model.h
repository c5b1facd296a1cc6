#pragma once

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/ui/documents/named_selection_model.h"

namespace vexo::core::ui::documents {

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
    // Shows the rows by difference: rows whose file left are removed, new files inserted, the rest
    // repainted with their new values. The view keeps its scroll position, its current row and the
    // selection, and a re-list at practice scale costs no more than what changed (a reset lays out
    // every row again). orderedBy and ascending: the order the rows come in (sorted off the UI
    // thread); rows in another order are put in the current one here.
    // The values it replaced, for the caller to let go of where freeing them does not hold up the
    // window; handed over as they lie (moving tens of thousands of rows into one list would).
    struct Replaced {
        std::vector<Row> removed; // the rows whose file left
        std::vector<Row> values;  // the former values of the rows that stay, or every former row
    };
    Replaced updateRows(std::vector<Row> rows, const QString& orderedBy, bool ascending) {
        if (orderedBy != sortColumn() || ascending != sortAscending())
            order(rows);
        Replaced replaced;
        // Nothing shown yet: the rows come in whole. The same files in the same places (a re-list
        // that found nothing new): only their values are new. Neither moves a row.
        if (m_rows.empty() || sameNames(rows)) {
            const bool nothingShown = m_rows.empty();
            if (nothingShown && !rows.empty())
                beginInsertRows({}, 0, int(rows.size()) - 1);
            std::swap(m_rows, rows);
            if (nothingShown && !m_rows.empty())
                endInsertRows();
            else if (!nothingShown && !m_rows.empty())
                Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, columnCount() - 1));
            replaced.values = std::move(rows);
            return replaced;
        }
        QHash<QString, qsizetype> fresh;
        fresh.reserve(qsizetype(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i)
            fresh.insert(rows[i].file.fileName, qsizetype(i));
        // Names listed twice (the mail inbox spans folders) have no single place: shown anew.
        if (fresh.size() == qsizetype(rows.size()) && removeRowsNotIn(fresh, replaced.removed) &&
            reorderAs() && insertRowsOf(rows)) {
            if (!m_rows.empty())
                Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, columnCount() - 1));
            replaced.values = std::move(rows);
            return replaced;
        }
        // Changes scattered over many places: one reset is cheaper than many moves of the list.
        beginResetModel();
        std::swap(m_rows, rows);
        endResetModel();
        replaced.values = std::move(rows);
        return replaced;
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
    // Beyond this many places to change, one reset is cheaper than moving the rows again and again.
    static constexpr int kRunLimit = 64;

    // The rows name the shown files, each in its place.
    bool sameNames(const std::vector<Row>& rows) const {
        if (rows.size() != m_rows.size())
            return false;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].file.fileName != m_rows[i].file.fileName)
                return false;
        return true;
    }

    // Removes the rows whose name is not listed any more, in contiguous runs from the end, into
    // removed; false (nothing removed) when they lie in more than kRunLimit runs or a name is shown
    // twice. Afterwards m_positions holds each row's place in the new listing.
    bool removeRowsNotIn(const QHash<QString, qsizetype>& fresh, std::vector<Row>& removed) {
        std::vector<std::pair<int, int>> runs; // first, last; from the end
        m_positions.assign(m_rows.size(), -1);
        std::vector<bool> taken(size_t(fresh.size()), false);
        for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
            const qsizetype position = fresh.value(m_rows[size_t(i)].file.fileName, -1);
            if (position >= 0) {
                if (taken[size_t(position)])
                    return false;
                taken[size_t(position)] = true;
                m_positions[size_t(i)] = position;
                continue;
            }
            if (!runs.empty() && runs.back().first == i + 1)
                runs.back().first = i;
            else
                runs.push_back({i, i});
        }
        if (int(runs.size()) > kRunLimit)
            return false;
        for (const auto& [first, last] : runs) {
            beginRemoveRows({}, first, last);
            std::move(m_rows.begin() + first, m_rows.begin() + last + 1, std::back_inserter(removed));
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
            m_positions.erase(m_positions.begin() + first, m_positions.begin() + last + 1);
            endRemoveRows();
        }
        return true;
    }
    // Brings the remaining rows into the order of the new listing (a changed sort value moves a row)
    // by a layout change that carries the view's indexes along.
    bool reorderAs() {
        if (std::is_sorted(m_positions.cbegin(), m_positions.cend()))
            return true;
        Q_EMIT layoutAboutToBeChanged();
        std::vector<int> was(m_rows.size());
        for (size_t i = 0; i < was.size(); ++i)
            was[i] = int(i);
        std::sort(was.begin(), was.end(),
                  [this](int a, int b) { return m_positions[size_t(a)] < m_positions[size_t(b)]; });
        std::vector<int> now(was.size());
        std::vector<Row> sorted;
        sorted.reserve(m_rows.size());
        for (size_t i = 0; i < was.size(); ++i) {
            now[size_t(was[i])] = int(i);
            sorted.push_back(std::move(m_rows[size_t(was[i])]));
        }
        m_rows = std::move(sorted);
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& old : before)
            after << index(now[size_t(old.row())], old.column());
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged();
        return true;
    }
    // Gives the shown rows their new values (the old ones go into rows in their place) and inserts
    // the rows not shown yet at their places, in contiguous runs; false (nothing changed) when they
    // lie in more than kRunLimit runs. The shown rows are a subsequence of rows here.
    bool insertRowsOf(std::vector<Row>& rows) {
        std::vector<std::pair<size_t, size_t>> runs; // first, count
        std::vector<size_t> shownAt;                 // per shown row its place in rows
        shownAt.reserve(m_rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            if (shownAt.size() < m_rows.size() &&
                m_rows[shownAt.size()].file.fileName == rows[i].file.fileName) {
                shownAt.push_back(i);
                continue;
            }
            if (!runs.empty() && runs.back().first + runs.back().second == i)
                ++runs.back().second;
            else
                runs.push_back({i, 1});
        }
        if (int(runs.size()) > kRunLimit)
            return false;
        for (size_t shown = 0; shown < shownAt.size(); ++shown)
            std::swap(m_rows[shown], rows[shownAt[shown]]);
        for (const auto& [first, count] : runs) {
            beginInsertRows({}, int(first), int(first + count - 1));
            m_rows.insert(m_rows.begin() + qsizetype(first),
                          std::make_move_iterator(rows.begin() + qsizetype(first)),
                          std::make_move_iterator(rows.begin() + qsizetype(first + count)));
            endInsertRows();
        }
        return true;
    }

    std::vector<Row> m_rows;
    std::vector<qsizetype> m_positions; // during an update: per shown row its place in the new rows
};

} // namespace vexo::core::ui::documents
