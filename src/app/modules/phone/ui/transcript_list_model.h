#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <vector>

#include "modules/phone/transcript.h"

namespace vexo::phone::ui {

// The rows of the transcript list. A new list is taken over by difference (rows that went are
// removed, new ones inserted, moved ones moved, changed ones reported), so the view keeps its
// current row and scroll position and repaints only what changed.
class TranscriptListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The row's own look; plain rows alternate with a faint tint by position.
    enum class Look { Plain, Selected, Priority, InProgress };
    struct Row {
        Transcript transcript; // shares its texts with the controller's copy
        Look look = Look::Plain;
        bool unread = false;
        bool canAddPatient = false; // the person button is offered
    };
    static constexpr int kIdRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const Row& row(int index) const { return m_rows[size_t(index)]; }
    // The row of a transcript; -1 when it is not listed.
    int rowOf(const QString& id) const;
    void update(std::vector<Row> rows);

private:
    // Beyond this many moves one reset is cheaper than finding each moved row.
    static constexpr int kMaxMoves = 64;

    static bool sameShown(const Row& a, const Row& b);
    // Applies the difference (rows stay as they are); false when the rows moved too much for that.
    bool applyDifference(std::vector<Row>& rows);
    void reindex();

    std::vector<Row> m_rows;
    QHash<QString, int> m_index;
};

} // namespace vexo::phone::ui
