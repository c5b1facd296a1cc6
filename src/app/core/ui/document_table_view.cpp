#include "core/ui/document_table_view.h"

#include <QHeaderView>
#include <QMenu>
#include <QShortcut>

#include "core/ui/named_selection_model.h"

namespace vexo::core::ui {

DocumentTableView::DocumentTableView(NamedSelectionModel* model, Columns columns, Rows rows, QWidget* parent)
    : QTableView(parent)
    , m_model(model)
    , m_rows(std::move(rows)) {
    setModel(model);
    setSelectionMode(QAbstractItemView::NoSelection);
    setAlternatingRowColors(true);
    setWordWrap(true);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setMinimumSectionSize(40);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, model, &NamedSelectionModel::tapHeader);

    const auto facts = [this](int row) {
        return m_rows.facts ? m_rows.facts(row) : RowFacts{};
    };
    auto* store = new RowActionsDelegate(
        [facts](int row) {
            const RowFacts f = facts(row);
            return QList<Action>{{QStringLiteral("store"), QStringLiteral("💾"),
                                  f.upToDate ? QStringLiteral("Daten bereits in DB")
                                             : QStringLiteral("In Datenbank speichern/aktualisieren"),
                                  !f.upToDate}};
        },
        this);
    auto* name = new RowActionsDelegate(
        [facts](int row) {
            return facts(row).nameShown ? QList<Action>{{QStringLiteral("copyName"), QStringLiteral("📋"),
                                                         QStringLiteral("Name kopieren")}}
                                        : QList<Action>{};
        },
        this);
    auto* dob = new RowActionsDelegate(
        [facts](int row) {
            return facts(row).dobShown ? QList<Action>{{QStringLiteral("copyDob"), QStringLiteral("📋"),
                                                        QStringLiteral("Geburtsdatum kopieren")}}
                                       : QList<Action>{};
        },
        this);
    auto* files = new RowActionsDelegate(
        [this](int row) { return m_rows.fileActions ? m_rows.fileActions(row) : QList<Action>{}; }, this);
    const std::pair<int, RowActionsDelegate*> placed[] = {
        {columns.store, store}, {columns.patient, name}, {columns.dob, dob}, {columns.fileActions, files}};
    for (const auto& [column, delegate] : placed) {
        setItemDelegateForColumn(column, delegate);
        connect(delegate, &RowActionsDelegate::triggered, this, &DocumentTableView::actionTriggered);
        m_delegates << delegate;
    }

    auto* open = new QShortcut(QKeySequence(Qt::Key_Return), this, nullptr, nullptr, Qt::WidgetShortcut);
    connect(open, &QShortcut::activated, this, [this, facts]() {
        const QModelIndex current = currentIndex();
        if (current.isValid() && facts(current.row()).exists)
            Q_EMIT openRequested(current.row());
    });
    auto* tick = new QShortcut(QKeySequence(Qt::Key_Space), this, nullptr, nullptr, Qt::WidgetShortcut);
    connect(tick, &QShortcut::activated, this, [this]() {
        const QModelIndex current = currentIndex();
        if (current.isValid())
            m_model->toggle(current.row());
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &DocumentTableView::showMenu);
}

QList<DocumentTableView::Action> DocumentTableView::handOverActions(bool fhirEnabled) {
    QList<Action> actions;
    if (fhirEnabled)
        actions << Action{QStringLiteral("fhir"), QStringLiteral("F"),
                          QStringLiteral("Als FHIR (T2med) exportieren")};
    actions << Action{QStringLiteral("gdt"), QStringLiteral("G"), QStringLiteral("Als GDT exportieren")};
    actions << Action{QStringLiteral("rename"), QStringLiteral("✎"), QStringLiteral("Umbenennen")};
    actions << Action{QStringLiteral("delete"), QStringLiteral("🗑"), QStringLiteral("Löschen")};
    return actions;
}

QList<DocumentTableView::Action> DocumentTableView::actionsOf(int row) const {
    QList<Action> actions = m_rows.menuOnly ? m_rows.menuOnly(row) : QList<Action>{};
    for (const RowActionsDelegate* delegate : m_delegates)
        actions += delegate->actionsFor(row);
    return actions;
}

bool DocumentTableView::takeButtonClick() {
    bool hit = false;
    for (RowActionsDelegate* delegate : m_delegates)
        hit = delegate->takeButtonClick() || hit;
    return hit;
}

void DocumentTableView::showMenu(const QPoint& at) {
    const QModelIndex index = indexAt(at).isValid() ? indexAt(at) : currentIndex();
    if (!index.isValid() || !(m_rows.facts && m_rows.facts(index.row()).exists))
        return;
    QMenu menu(this);
    menu.setObjectName(objectName() + QStringLiteral("Menu"));
    const int row = index.row();
    for (const Action& action : actionsOf(row)) {
        QAction* item = menu.addAction(action.toolTip);
        item->setEnabled(action.enabled);
        const QString id = action.id;
        connect(item, &QAction::triggered, this, [this, row, id]() { Q_EMIT actionTriggered(row, id); });
    }
    menu.exec(viewport()->mapToGlobal(at));
}

} // namespace vexo::core::ui
