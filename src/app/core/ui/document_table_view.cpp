/*
 * Shows a document list as a table with buttons in some of its columns, and turns clicks, keys and
 * the row menu into signals that carry a row and an action id. What a row offers is asked of the
 * Rows callbacks when it is needed. One delegate per button column supplies the actions, and the
 * painted buttons, the menu and the screen-reader text all draw on them. Which files are ticked is
 * kept by the model, not by Qt's selection; the keys go by the current cell.
 */
#include "core/ui/documents/document_table_view.h"

#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QTimer>

#include "core/app_icons.h"
#include "core/ui/documents/named_selection_model.h"

namespace vexo::core::ui::documents {

namespace {

// The row buttons with their icons drawn on them: symbol characters would turn into boxes on a desktop
// without an emoji font. Buttons named in words keep their words.
class IconActionsDelegate : public shell::RowActionsDelegate {
public:
    using shell::RowActionsDelegate::RowActionsDelegate;

    // The base class paints first, so the icons land on top of its buttons. Actions and rectangles
    // belong together by index.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        shell::RowActionsDelegate::paint(painter, option, index);
        const QList<Action> actions = shownActions(option.rect, index.row());
        const QList<QRect> rects = buttonRects(option.rect, actions);
        for (qsizetype i = 0; i < actions.size(); ++i) {
            // A glyph such as "GDT" is the button's wording; only buttons with an empty glyph get
            // an icon.
            if (!actions[i].glyph.isEmpty())
                continue;
            const QRect rect = rects[i];
            // The icon is 8 pixels smaller than the button's shorter side, but at least 8: a 30 x
            // 24 button gets 16, a 12 x 12 one gets 8.
            const int side = std::max(8, std::min(rect.width(), rect.height()) - 8);
            DocumentTableView::iconOf(actions[i].id)
                .paint(painter, QRect(rect.center() - QPoint(side / 2, side / 2), QSize(side, side)),
                       Qt::AlignCenter, actions[i].enabled ? QIcon::Normal : QIcon::Disabled);
        }
    }
};

} // namespace

DocumentTableView::DocumentTableView(NamedSelectionModel* model, Columns columns, Rows rows, QWidget* parent)
    : QTableView(parent)
    , m_model(model)
    , m_rows(std::move(rows)) {
    setModel(model);
    // Turns off Qt's selection only; the current cell still moves with the arrows, and the
    // shortcuts below depend on it.
    setSelectionMode(QAbstractItemView::NoSelection);
    // One Tab stop, as in a file manager: the arrows move inside, Tab goes on to the action bar.
    setTabKeyNavigation(false);
    setAlternatingRowColors(true);
    setWordWrap(true);
    setTextElideMode(Qt::ElideRight);
    // Long names are cut with an ellipsis; the list never scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setMinimumSectionSize(40);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, model, &NamedSelectionModel::tapHeader);
    // A changed heading may need more room than its column has.
    connect(model, &QAbstractItemModel::headerDataChanged, this, &DocumentTableView::fitHeadings);

    // Reads m_rows at each call, so a row's buttons follow its present state; without a callback
    // the default RowFacts apply.
    const auto facts = [this](int row) {
        return m_rows.facts ? m_rows.facts(row) : RowFacts{};
    };
    // This button is offered for each row and merely disabled once the data is up to date. The
    // tooltip doubles as the menu entry's text.
    auto* store = new IconActionsDelegate(
        [facts](int row) {
            const RowFacts f = facts(row);
            return QList<Action>{{QStringLiteral("store"),
                                  {},
                                  f.upToDate ? QStringLiteral("Daten bereits in DB")
                                             : QStringLiteral("In Datenbank speichern/aktualisieren"),
                                  !f.upToDate}};
        },
        this);
    auto* name = new IconActionsDelegate(
        [facts](int row) {
            // An empty list means no button in the cell and no entry in the menu either.
            return facts(row).nameShown
                       ? QList<Action>{{QStringLiteral("copyName"), {}, QStringLiteral("Name kopieren")}}
                       : QList<Action>{};
        },
        this);
    auto* dob = new IconActionsDelegate(
        [facts](int row) {
            return facts(row).dobShown ? QList<Action>{{QStringLiteral("copyDob"),
                                                        {},
                                                        QStringLiteral("Geburtsdatum kopieren")}}
                                       : QList<Action>{};
        },
        this);
    auto* files = new IconActionsDelegate(
        [this](int row) { return m_rows.fileActions ? m_rows.fileActions(row) : QList<Action>{}; }, this);
    files->setWordButtons(true);
    // On a small screen the file name keeps a readable length: the buttons give way to one that
    // offers them as the row's menu.
    files->setFoldBelow(kFileNameCharacters);
    // This order is also the order of the menu: store, copy name, copy birth date, then the file
    // actions.
    const std::pair<int, shell::RowActionsDelegate*> placed[] = {
        {columns.store, store}, {columns.patient, name}, {columns.dob, dob}, {columns.fileActions, files}};
    for (const auto& [column, delegate] : placed) {
        setItemDelegateForColumn(column, delegate);
        connect(delegate, &shell::RowActionsDelegate::triggered, this,
                [this, column](int row, const QString& action) {
                    // The folded button stands for the whole row, so it opens the menu here and
                    // its id never goes out with actionTriggered.
                    if (action == QLatin1String(shell::RowActionsDelegate::kFoldedAction)) {
                        const QModelIndex at = m_model->index(row, column);
                        showMenu(at, viewport()->mapToGlobal(visualRect(at).bottomRight()));
                        return;
                    }
                    Q_EMIT actionTriggered(row, action);
                });
        // Kept with its column for actionsOf, buttonsDescription and takeButtonClick.
        m_delegates << std::pair{column, delegate};
    }

    // Return and the keypad's Enter are different keys to Qt. The widget context limits the
    // shortcut to when the table itself has the focus.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* open = new QShortcut(key, this, nullptr, nullptr, Qt::WidgetShortcut);
        connect(open, &QShortcut::activated, this, [this, facts]() {
            const QModelIndex current = currentIndex();
            // A row whose file does not exist stays closed, just as showMenu gives it no menu.
            if (current.isValid() && facts(current.row()).exists)
                Q_EMIT openRequested(current.row());
        });
    }
    auto* tick = new QShortcut(QKeySequence(Qt::Key_Space), this, nullptr, nullptr, Qt::WidgetShortcut);
    connect(tick, &QShortcut::activated, this, [this]() {
        const QModelIndex current = currentIndex();
        if (current.isValid())
            m_model->toggle(current.row());
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A point outside the rows falls back to the current cell; showMenu turns an invalid index
        // away.
        showMenu(indexAt(at).isValid() ? indexAt(at) : currentIndex(), viewport()->mapToGlobal(at));
    });
}

void DocumentTableView::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        // Taken here, so the desktop's own context-menu event for the key does not follow.
        const QModelIndex current = currentIndex().isValid() ? currentIndex() : model()->index(0, 0);
        // Without a current cell the menu is that of the first row; an invalid index ends in
        // showMenu without a menu.
        showMenu(current, viewport()->mapToGlobal(visualRect(current).bottomLeft()));
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        // The row is -1 when no cell is current, so a receiver must check it before using it as an
        // index. Delete with a modifier goes on to the base class.
        Q_EMIT deleteRequested(currentIndex().isValid() ? currentIndex().row() : -1);
        event->accept();
        return;
    }
    // Taken before the base class, whose own select-all works on the selection that is switched
    // off here; the signal lets the model's ticks be set instead.
    if (event->matches(QKeySequence::SelectAll)) {
        Q_EMIT selectAllRequested();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// Set after the base call, which fills the option; a cell's icon then stands to the right of its
// text.
void DocumentTableView::initViewItemOption(QStyleOptionViewItem* option) const {
    QTableView::initViewItemOption(option);
    option->decorationPosition = QStyleOptionViewItem::Right;
}

// FHIR and GDT carry glyphs and so show as words, while rename and delete have none and show as
// icons. FHIR comes first, if it is enabled at all.
QList<DocumentTableView::Action> DocumentTableView::handOverActions(bool fhirEnabled) {
    QList<Action> actions;
    if (fhirEnabled)
        actions << Action{QStringLiteral("fhir"), QStringLiteral("FHIR"),
                          QStringLiteral("Als FHIR (T2med) exportieren")};
    actions << Action{QStringLiteral("gdt"), QStringLiteral("GDT"), QStringLiteral("Als GDT exportieren")};
    actions << Action{QStringLiteral("rename"), {}, QStringLiteral("Umbenennen")};
    actions << Action{QStringLiteral("delete"), {}, QStringLiteral("Löschen")};
    return actions;
}

// An id that is not in the table gives a null icon: the button stays blank and the menu entry has
// text only. A new action without a glyph therefore needs an entry here.
QIcon DocumentTableView::iconOf(const QString& action) {
    static const QHash<QString, AppIcon> icons = {
        {QStringLiteral("store"), AppIcon::AddPatient}, {QStringLiteral("copyName"), AppIcon::Copy},
        {QStringLiteral("copyDob"), AppIcon::Copy},     {QStringLiteral("diagnoses"), AppIcon::Search},
        {QStringLiteral("move"), AppIcon::Move},        {QStringLiteral("pvs"), AppIcon::HandOver},
        {QStringLiteral("archive"), AppIcon::Move},     {QStringLiteral("rename"), AppIcon::Edit},
        {QStringLiteral("delete"), AppIcon::Delete},    {QStringLiteral("editId"), AppIcon::Edit},
        {QStringLiteral("mail"), AppIcon::Send},
    };
    const auto found = icons.constFind(action);
    return found == icons.cend() ? QIcon() : appIcon(*found);
}

// Only 1 takes the singular: 0 gives "0 Dateien".
QString DocumentTableView::fileCount(qsizetype count) {
    return count == 1 ? QStringLiteral("1 Datei") : QStringLiteral("%1 Dateien").arg(count);
}

// Entries without a button come first, then those of the columns. actionsFor is asked by row
// alone, without a cell rectangle, so the column's width plays no part.
QList<DocumentTableView::Action> DocumentTableView::actionsOf(int row) const {
    QList<Action> actions = m_rows.menuOnly ? m_rows.menuOnly(row) : QList<Action>{};
    for (const auto& [column, delegate] : m_delegates)
        actions += delegate->actionsFor(row);
    return actions;
}

// Disabled buttons are left out, and a cell with none enabled gets an empty text instead of a
// sentence with an empty list.
QString DocumentTableView::buttonsDescription(int row, int column) const {
    QStringList names;
    for (const auto& [placed, delegate] : m_delegates)
        if (placed == column)
            for (const Action& action : delegate->actionsFor(row))
                if (action.enabled)
                    names << action.toolTip;
    if (names.isEmpty())
        return {};
    return QStringLiteral("Schaltflächen: %1 (auch im Kontextmenü der Zeile, Umschalt+F10)")
        .arg(names.join(QStringLiteral(", ")));
}

bool DocumentTableView::takeButtonClick() {
    bool hit = false;
    // The call stands before "|| hit" so that each delegate is asked; the other way round, the
    // first hit would skip the rest and leave their clicks untaken.
    for (const auto& [column, delegate] : m_delegates)
        hit = delegate->takeButtonClick() || hit;
    return hit;
}

// Without a facts callback no row counts as existing, so no menu opens.
void DocumentTableView::showMenu(const QModelIndex& index, const QPoint& globalAt) {
    if (!index.isValid() || !(m_rows.facts && m_rows.facts(index.row()).exists))
        return;
    // Not run in a loop of its own: the window goes on while the menu is open.
    auto* menu = new QMenu(this);
    menu->setObjectName(objectName() + QStringLiteral("Menu"));
    // Each call makes a new menu as a child of the table; without this they would pile up until
    // the table goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A re-listing while the menu is open may move the row: the entry follows its file.
    const QPersistentModelIndex target(index);
    for (const Action& action : actionsOf(index.row())) {
        QAction* item = menu->addAction(iconOf(action.id), action.toolTip);
        item->setEnabled(action.enabled);
        const QString id = action.id;
        connect(item, &QAction::triggered, this, [this, target, id]() {
            // If the row was removed meanwhile, the index is invalid and the choice is dropped, so
            // it cannot hit another file.
            if (target.isValid())
                Q_EMIT actionTriggered(target.row(), id);
        });
    }
    menu->popup(globalAt);
}

// With characters 7 pixels wide on average and a font height of 16, this is 7 *
// kFileNameCharacters + 36.
int DocumentTableView::fileNameLeastWidth() const {
    const QFontMetrics fm(font());
    // The name, the one button ("…") and the cell's margins.
    return kFileNameCharacters * fm.averageCharWidth() + fm.height() + 20;
}

// Only widens: a column of 60 whose heading needs 90 becomes 90, one of 120 stays. Stretched and
// content-sized columns are skipped because the header sets their width itself.
void DocumentTableView::fitHeadings() {
    QHeaderView* header = horizontalHeader();
    for (int column = 0; column < header->count(); ++column) {
        const QHeaderView::ResizeMode mode = header->sectionResizeMode(column);
        if (header->isSectionHidden(column) ||
            (mode != QHeaderView::Interactive && mode != QHeaderView::Fixed))
            continue;
        const int wanted = header->sectionSizeHint(column);
        if (header->sectionSize(column) < wanted)
            header->resizeSection(column, wanted);
    }
}

// Measured again at each show, after the base class has handled the event.
void DocumentTableView::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    fitHeadings();
}

void DocumentTableView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    // The header takes the new font after the table is told; measure once it has.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        QTimer::singleShot(0, this, &DocumentTableView::fitHeadings);
}

} // namespace vexo::core::ui::documents
