#pragma once

#include <QFont>
#include <QList>
#include <QStyledItemDelegate>

#include <functional>

namespace vexo::core::ui::shell {

// Small buttons drawn at the right end of a cell, one set per row, so the list stays one view over
// one model however many documents it shows. A click on an enabled button reports its action.
class RowActionsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    struct Action {
        QString id;
        QString glyph;
        QString toolTip;
        bool enabled = true;
    };
    using ActionsFor = std::function<QList<Action>(int row)>;

    explicit RowActionsDelegate(ActionsFor actionsFor, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    QList<Action> actionsFor(int row) const { return m_actionsFor(row); }
    // Buttons as wide as their words instead of square, for actions named in words.
    void setWordButtons(bool words) { m_wordButtons = words; }
    // When the buttons would leave the cell's text less than this many average characters, they fold
    // into one button that offers them all (its action is kFoldedAction); 0: never.
    void setFoldBelow(int characters) { m_foldBelow = characters; }
    static constexpr const char* kFoldedAction = "rowMenu";
    // The buttons a cell of this size shows for the row: its actions, or the one folded button.
    QList<Action> shownActions(const QRect& cell, int row) const;
    // True once after a click landed on a button (the view reports that click on the row as well).
    bool takeButtonClick() {
        const bool hit = m_buttonClick;
        m_buttonClick = false;
        return hit;
    }

    // The button rectangles of a cell, right-aligned, in the order of the actions.
    QList<QRect> buttonRects(const QRect& cell, const QList<Action>& actions) const;
    // The same for square buttons.
    QList<QRect> buttonRects(const QRect& cell, int count) const;

Q_SIGNALS:
    void triggered(int row, const QString& action);

private:
    int buttonSize(const QStyleOptionViewItem& option) const;
    int buttonWidth(const Action& action) const;
    int buttonsWidth(const QList<Action>& actions) const;
    // The action under the point; -1 when none.
    int actionAt(const QRect& cell, const QPoint& point, const QList<Action>& actions) const;

    ActionsFor m_actionsFor;
    mutable int m_size = 24;
    mutable QFont m_font;
    bool m_wordButtons = false;
    int m_foldBelow = 0;
    bool m_buttonClick = false;
};

} // namespace vexo::core::ui::shell
