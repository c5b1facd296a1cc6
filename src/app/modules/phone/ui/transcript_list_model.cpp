#include "modules/phone/ui/transcript_list_model.h"

#include <QSet>

#include <algorithm>

namespace vexo::phone::ui {

int TranscriptListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Transcript& t = m_rows[size_t(index.row())].transcript;
    switch (role) {
    case Qt::DisplayRole:
        return t.getPatientName();
    case Qt::AccessibleTextRole:
        return QStringLiteral("Transkript ") + t.getPatientName();
    case kIdRole:
        return t.id;
    default:
        return {};
    }
}

const TranscriptListModel::Row& TranscriptListModel::row(int index) const {
    const Row& r = m_rows[size_t(index)];
    if (!r.canAddPatientKnown && m_addPatient) {
        r.canAddPatient = m_addPatient(r.transcript);
        r.canAddPatientKnown = true;
    }
    return r;
}

void TranscriptListModel::setAddPatientRule(AddPatientRule rule) {
    m_addPatient = std::move(rule);
    forgetAddPatientAnswers();
}

void TranscriptListModel::forgetAddPatientAnswers() {
    if (!m_addPatient)
        return;
    for (Row& r : m_rows)
        r.canAddPatientKnown = false;
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

void TranscriptListModel::updateRow(Row changed) {
    const int at = rowOf(changed.transcript.id);
    if (at < 0)
        return;
    Row& r = m_rows[size_t(at)];
    if (sameShown(r, changed))
        return;
    takeOver(r, std::move(changed));
    Q_EMIT dataChanged(index(at), index(at));
}

void TranscriptListModel::takeOver(Row& old, Row fresh) {
    if (!fresh.canAddPatientKnown && old.canAddPatientKnown &&
        samePatient(old.transcript, fresh.transcript)) {
        fresh.canAddPatient = old.canAddPatient;
        fresh.canAddPatientKnown = true;
    }
    old = std::move(fresh);
}

int TranscriptListModel::rowOf(const QString& id) const {
    return m_index.value(id, -1);
}

bool TranscriptListModel::samePatient(const Transcript& x, const Transcript& y) {
    return x.patientId == y.patientId && x.patientLastName == y.patientLastName &&
           x.patientFirstName == y.patientFirstName && x.patientBirthDate == y.patientBirthDate &&
           x.patientPhoneNumber == y.patientPhoneNumber;
}

bool TranscriptListModel::sameShown(const Row& a, const Row& b) {
    const Transcript& x = a.transcript;
    const Transcript& y = b.transcript;
    // An answer not yet asked for is the same as the one known: the rule answers for the fields.
    const bool sameAnswer =
        !a.canAddPatientKnown || !b.canAddPatientKnown || a.canAddPatient == b.canAddPatient;
    return a.look == b.look && a.unread == b.unread && sameAnswer && x.status == y.status &&
           x.statusUpdatedBy == y.statusUpdatedBy && x.statusUpdatedAt == y.statusUpdatedAt &&
           x.assignedUser == y.assignedUser && samePatient(x, y) && x.phoneMismatch == y.phoneMismatch &&
           x.databasePhone == y.databasePhone && x.messageTime == y.messageTime;
}

void TranscriptListModel::update(std::vector<Row> rows) {
    // A first list (or one after an empty view) is inserted whole: moved in, not copied row by row.
    if (m_rows.empty() && !rows.empty()) {
        beginInsertRows({}, 0, int(rows.size()) - 1);
        m_rows = std::move(rows);
        endInsertRows();
    } else if (sameIds(rows)) {
        // Same rows in the same places: the index stays right.
        applyInPlace(rows);
        return;
    } else if (!applyDifference(rows)) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    reindex();
}

bool TranscriptListModel::sameIds(const std::vector<Row>& rows) const {
    return rows.size() == m_rows.size() &&
           std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
                      [](const Row& a, const Row& b) { return a.transcript.id == b.transcript.id; });
}

void TranscriptListModel::applyInPlace(std::vector<Row>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        if (sameShown(m_rows[i], rows[i])) {
            // The new pass's texts replace the old ones, which can then go: swapped, not copied.
            std::swap(m_rows[i].transcript, rows[i].transcript);
            continue;
        }
        takeOver(m_rows[i], std::move(rows[i]));
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed);
    }
}

bool TranscriptListModel::applyDifference(std::vector<Row>& rows) {
    QSet<QString> wanted;
    wanted.reserve(qsizetype(rows.size()));
    for (const Row& r : rows)
        wanted.insert(r.transcript.id);
    for (int last = rowCount() - 1; last >= 0;) {
        if (wanted.contains(m_rows[size_t(last)].transcript.id)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !wanted.contains(m_rows[size_t(first - 1)].transcript.id))
            --first;
        beginRemoveRows({}, first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }

    // Listed before and still wanted: the index of the last update knows the first, and every id
    // asked about here is wanted. The new rows are taken over by moving: those before the row at
    // hand are spent, those after it still whole.
    const auto present = [this](const QString& id) {
        return m_index.contains(id);
    };
    int moves = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString& id = rows[i].transcript.id;
        if (i < m_rows.size() && m_rows[i].transcript.id == id) {
            if (!sameShown(m_rows[i], rows[i])) {
                takeOver(m_rows[i], std::move(rows[i]));
                const QModelIndex changed = index(int(i));
                Q_EMIT dataChanged(changed, changed);
            } else {
                // The new pass's texts replace the old ones, which can then go: swapped, not copied.
                std::swap(m_rows[i].transcript, rows[i].transcript);
            }
            continue;
        }
        if (!present(id)) {
            size_t end = i + 1;
            while (end < rows.size() && !present(rows[end].transcript.id))
                ++end;
            beginInsertRows({}, int(i), int(end - 1));
            m_rows.insert(m_rows.begin() + qsizetype(i), std::make_move_iterator(rows.begin() + qsizetype(i)),
                          std::make_move_iterator(rows.begin() + qsizetype(end)));
            endInsertRows();
            i = end - 1;
            continue;
        }
        if (++moves > kMaxMoves) {
            // The rows up to here are in place already; the wanted ones after them are still whole.
            rows.erase(rows.begin(), rows.begin() + qsizetype(i));
            rows.insert(rows.begin(), std::make_move_iterator(m_rows.begin()),
                        std::make_move_iterator(m_rows.begin() + qsizetype(i)));
            return false;
        }
        const auto from = std::find_if(m_rows.begin() + qsizetype(i) + 1, m_rows.end(),
                                       [&id](const Row& r) { return r.transcript.id == id; });
        const int source = int(from - m_rows.begin());
        beginMoveRows({}, source, source, {}, int(i));
        std::rotate(m_rows.begin() + qsizetype(i), from, from + 1);
        endMoveRows();
        takeOver(m_rows[i], std::move(rows[i]));
        const QModelIndex moved = index(int(i));
        Q_EMIT dataChanged(moved, moved);
    }
    return true;
}

void TranscriptListModel::reindex() {
    m_index.clear();
    m_index.reserve(qsizetype(m_rows.size()));
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_index.insert(m_rows[i].transcript.id, int(i));
}

} // namespace vexo::phone::ui
