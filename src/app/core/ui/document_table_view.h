#pragma once

#include <QTableView>

#include <functional>

#include "core/ui/shell/row_actions_delegate.h"

namespace vexo::core::ui::documents {

class NamedSelectionModel;

// The file list of the organizer and the mail inbox: per row a tick box, the button that stores the
// patient, the patient's name and birth date with their copy buttons, and the file's own buttons. By
// keyboard, the arrows move, Enter opens the current row (and ticks it, as a click does), Space ticks
// it, Ctrl+A asks to tick every row, Delete asks to delete, and the menu key, Shift+F10 or a right click list
// every button of the row as a menu. The screens give the facts of a row and its file buttons; the buttons
// report their action.
class DocumentTableView : public QTableView {
    Q_OBJECT
public:
    using Action = shell::RowActionsDelegate::Action;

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
    // The icon of a row button; none for the buttons named in words.
    static QIcon iconOf(const QString& action);
    // "1 Datei", "2 Dateien".
    static QString fileCount(qsizetype count);

    // Every action of the row: the menu entries, then the buttons from left to right.
    QList<Action> actionsOf(int row) const;
    // What a screen reader says of a cell's buttons (the models give it as the cell's description);
    // empty for a cell without buttons.
    QString buttonsDescription(int row, int column) const;
    // True once after a click landed on one of the buttons (the view reports that click as well).
    bool takeButtonClick();
    // The width the shown rows want in the column: their texts on one line with their buttons.
    int contentWidth(int column) const { return sizeHintForColumn(column); }
    // What a file name keeps at least before its row's buttons fold into one.
    static constexpr int kFileNameCharacters = 18;
    // The least width of the file name column: a readable name and the one button its row's actions
    // fold into.
    int fileNameLeastWidth() const;

Q_SIGNALS:
    void actionTriggered(int row, const QString& action);
    void openRequested(int row);
    // Ctrl+A: every listed file is to be ticked.
    void selectAllRequested();
    // The Delete key: the ticked files are to be deleted, or without any the current row (-1: none).
    void deleteRequested(int currentRow);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // A cell's icon (the patient id's edit mark) follows its text.
    void initViewItemOption(QStyleOptionViewItem* option) const override;

private:
    void showMenu(const QModelIndex& index, const QPoint& globalAt);
    // Widens a column set narrower than its heading (a larger text step, the sort arrow) so the
    // heading reads whole; never narrows one.
    void fitHeadings();

    NamedSelectionModel* m_model;
    Rows m_rows;
    QList<std::pair<int, shell::RowActionsDelegate*>> m_delegates;
};

} // namespace vexo::core::ui::documents
