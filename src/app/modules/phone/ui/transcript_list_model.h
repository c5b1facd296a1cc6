#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <functional>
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
        // The person button is offered. With a rule set (setAddPatientRule) the model answers it when
        // the row is first asked for and keeps it while the patient fields stay as they are.
        mutable bool canAddPatient = false;
        mutable bool canAddPatientKnown = true;
    };
    using AddPatientRule = std::function<bool(const Transcript&)>;
    static constexpr int kIdRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The row with its facts answered.
    const Row& row(int index) const;
    // The row of a transcript; -1 when it is not listed.
    int rowOf(const QString& id) const;
    void update(std::vector<Row> rows);
    // Replaces the row of the same transcript, when listed, and repaints it when its look changed.
    void updateRow(Row row);

    // Whether a transcript may be offered to the patient table; asked only for rows that are
    // painted or acted on, each once until its patient fields or the table change.
    void setAddPatientRule(AddPatientRule rule);
    // The patient table changed: every answer of the rule is asked again when next needed.
    void forgetAddPatientAnswers();

private:
    // Beyond this many moves one reset is cheaper than finding each moved row.
    static constexpr int kMaxMoves = 64;

    static bool samePatient(const Transcript& a, const Transcript& b);
    static bool sameShown(const Row& a, const Row& b);
    // Puts the new row in the old one's place, keeping the rule's answer while the patient stays.
    static void takeOver(Row& old, Row fresh);
    // Whether rows lists the same transcripts in the same order as the model (most passes of the folder).
    bool sameIds(const std::vector<Row>& rows) const;
    // Takes over rows of the same transcripts in the same order, reporting the changed ones.
    void applyInPlace(std::vector<Row>& rows);
    // Applies the difference (rows stay as they are); false when the rows moved too much for that.
    bool applyDifference(std::vector<Row>& rows);
    void reindex();

    std::vector<Row> m_rows;
    QHash<QString, int> m_index;
    AddPatientRule m_addPatient;
};

} // namespace vexo::phone::ui
