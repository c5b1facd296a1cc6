/*
 * Paints a row's action buttons into the right end of its cell and turns mouse events on them into
 * the triggered signal. Nothing is stored per row: paint, click and tooltip handling each ask
 * shownActions for the current list and recompute the rectangles, so what is drawn and what is hit
 * come from the same geometry. That geometry rests on the button size and font cached by
 * buttonSize, which paint and sizeHint refresh and the event handlers reuse. A click therefore
 * measures with the font of the latest paint or size query.
 */
#include "core/ui/shell/row_actions_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace vexo::core::ui::shell {

RowActionsDelegate::RowActionsDelegate(ActionsFor actionsFor, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_actionsFor(std::move(actionsFor)) {}

int RowActionsDelegate::buttonSize(const QStyleOptionViewItem& option) const {
    // A font 16 pixels high gives buttons of 24.
    m_size = option.fontMetrics.height() + 8;
    m_font = option.font;
    return m_size;
}

int RowActionsDelegate::buttonWidth(const Action& action) const {
    if (!m_wordButtons)
        return m_size;
    // Half a button size is padding around the word: with size 24, a word of 50 pixels gets 62,
    // while one of 8 would get 20 and is raised to 24.
    return std::max(m_size, QFontMetrics(m_font).horizontalAdvance(action.glyph) + m_size / 2);
}

int RowActionsDelegate::buttonsWidth(const QList<Action>& actions) const {
    int width = 0;
    // The 2 extra pixels are the gap beside each button, so three square buttons of 24 take 78.
    for (const Action& action : actions)
        width += buttonWidth(action) + 2;
    return width;
}

QList<QRect> RowActionsDelegate::buttonRects(const QRect& cell, const QList<Action>& actions) const {
    QList<QRect> rects;
    const int size = m_size;
    // QRect::right() is the last pixel inside. In a cell from 0 to 199 the last button of 24
    // covers 174 to 197 and the one before it 148 to 171.
    int right = cell.right() - 2;
    const int top = cell.top() + (cell.height() - size) / 2;
    // Laid out from the right edge inwards; prepending keeps the result in the order of the
    // actions, so an index fits both lists.
    for (qsizetype i = actions.size() - 1; i >= 0; --i) {
        const int width = buttonWidth(actions[i]);
        rects.prepend(QRect(right - width + 1, top, width, size));
        right -= width + 2;
    }
    return rects;
}

QList<QRect> RowActionsDelegate::buttonRects(const QRect& cell, int count) const {
    // Actions without words are square either way.
    return buttonRects(cell, QList<Action>(count));
}

QList<RowActionsDelegate::Action> RowActionsDelegate::shownActions(const QRect& cell, int row) const {
    QList<Action> actions = m_actionsFor(row);
    // A single action is never folded, as the folded button would take its place without saving
    // room.
    if (m_foldBelow <= 0 || actions.size() < 2)
        return actions;
    const int text = cell.width() - buttonsWidth(actions);
    // With a limit of 10 and an average width of 7 the text needs 70 pixels: three buttons of 24
    // stay in a cell of 150 (72 left) and fold in one of 140 (62 left).
    if (text >= m_foldBelow * QFontMetrics(m_font).averageCharWidth())
        return actions;
    return {Action{QString::fromLatin1(kFoldedAction), QStringLiteral("…"),
                   QStringLiteral("Aktionen (auch Umschalt+F10)")}};
}

int RowActionsDelegate::actionAt(const QRect& cell, const QPoint& point, const QList<Action>& actions) const {
    const QList<QRect> rects = buttonRects(cell, actions);
    for (int i = 0; i < rects.size(); ++i)
        if (rects[i].contains(point))
            return i;
    return -1;
}

void RowActionsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // Called for its side effect: the widths and rectangles below use the cached size and font.
    buttonSize(option);
    const QList<Action> actions = shownActions(option.rect, index.row());
    QStyleOptionViewItem text = option;
    // The base class elides or clips the text in front of the buttons instead of drawing it under
    // them.
    text.rect.setRight(option.rect.right() - buttonsWidth(actions));
    QStyledItemDelegate::paint(painter, text, index);
    const QList<QRect> rects = buttonRects(option.rect, actions);
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    for (int i = 0; i < actions.size(); ++i) {
        QStyleOptionButton button;
        button.rect = rects[i];
        button.text = actions[i].glyph;
        button.state =
            QStyle::State_Raised | (actions[i].enabled ? QStyle::State_Enabled : QStyle::State_None);
        button.fontMetrics = option.fontMetrics;
        button.palette = option.palette;
        button.palette.setCurrentColorGroup(actions[i].enabled ? QPalette::Active : QPalette::Disabled);
        style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
    }
}

QSize RowActionsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    const int size = buttonSize(option);
    // Counts the full action list, not the folded one, so the hint asks for enough width to show
    // every button.
    hint.setWidth(hint.width() + buttonsWidth(m_actionsFor(index.row())));
    hint.setHeight(std::max(hint.height(), size + 4));
    return hint;
}

bool RowActionsDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QList<Action> actions = shownActions(option.rect, index.row());
        const int hit = actionAt(option.rect, mouse->position().toPoint(), actions);
        if (hit >= 0) {
            if (event->type() == QEvent::MouseButtonRelease) {
                // Set for disabled buttons too, and before the signal, so that a directly
                // connected slot already finds it in takeButtonClick().
                m_buttonClick = true;
                if (actions[hit].enabled)
                    Q_EMIT triggered(index.row(), actions[hit].id);
            }
            return true; // a click on a button is no click on the row
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool RowActionsDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QList<Action> actions = shownActions(option.rect, index.row());
    const int hit = actionAt(option.rect, event->pos(), actions);
    if (hit >= 0) {
        QToolTip::showText(event->globalPos(), actions[hit].toolTip, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace vexo::core::ui::shell
