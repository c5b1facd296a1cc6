#pragma once

#include <QTableView>

#include <functional>

#include "core/ui/row_actions_delegate.h"

namespace vexo::core::ui {

class NamedSelectionModel;

// The file list of the organizer and the mail inbox: per row a tick box, the button that stores the
// patient, the patient's name and birth date with their copy buttons, and the file's own buttons. By
// keyboard, Enter opens the current row, Space ticks it and the context menu lists every button of the
// row. The screens give the facts of a row and its file buttons; the buttons report their action.
class DocumentTableView : public QTableView {
    Q_OBJECT
public:
    using Action = RowActionsDelegate::Action;

    struct Columns {
        int store = -1;
        int patient = -1;
        int dob = -1;
        int fileActions = -1;
    };
    // What a row shows, for its buttons.
    struct RowFacts {
        bool exists = false;
        bool upToDate = true;
        bool nameShown = false;
        bool dobShown = false;
    };
    struct Rows {
        std::function<RowFacts(int row)> facts;
        std::function<QList<Action>(int row)> fileActions;
        // Entries of the context menu that have no button of their own, listed first.
        std::function<QList<Action>(int row)> menuOnly;
    };

    DocumentTableView(NamedSelectionModel* model, Columns columns, Rows rows, QWidget* parent = nullptr);

    // The file buttons both lists end with: FHIR (while the practice system's FHIR link is on), GDT,
    // rename, delete.
    static QList<Action> handOverActions(bool fhirEnabled);

    // Every action of the row: the menu entries, then the buttons from left to right.
    QList<Action> actionsOf(int row) const;
    // True once after a click landed on one of the buttons (the view reports that click as well).
    bool takeButtonClick();

Q_SIGNALS:
    void actionTriggered(int row, const QString& action);
    void openRequested(int row);

private:
    void showMenu(const QPoint& at);

    NamedSelectionModel* m_model;
    Rows m_rows;
    QList<RowActionsDelegate*> m_delegates;
};

} // namespace vexo::core::ui
