/*
 * Searches an IcdCatalog from a text field and turns the picked row into an accepted code. The
 * constructor starts initDb(), which opens the catalog and then runs one search with an empty
 * text; typed text reaches runSearch() through the debounce timer. Both coroutines only record
 * their outcome in m_loading, m_error and m_rows, and showState() derives the visible page and the
 * list from these. The dialog may be gone after a wait, so a QPointer is checked before members
 * are touched again. Once the dialog finishes, the catalog is moved out and closed by a detached
 * task.
 */
#include "modules/documents/icd_search_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/detach.h"
#include "core/ui/shell/dialog_parts.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/dialog_service.h"

namespace vexo::documents {

IcdSearchDialog::IcdSearchDialog(std::unique_ptr<IcdCatalog> catalog, core::Logger log, QWidget* parent)
    : QDialog(parent)
    , m_log(std::move(log))
    , m_catalog(std::move(catalog)) {
    setObjectName(QStringLiteral("icdSearchDialog"));
    setWindowTitle(QStringLiteral("ICD-10 Katalog"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("ICD-10 Katalog"));
    title->setProperty("role", QStringLiteral("heading"));
    layout->addWidget(title);

    // The order of the pages counts: showState() selects them by index, 0 for the spinner, 1 for
    // the error and 2 for the results.
    m_stack = new QStackedWidget;
    auto* spinner = new QProgressBar;
    // A range from 0 to 0 makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setAccessibleName(QStringLiteral("Katalog wird geladen"));
    m_stack->addWidget(spinner);
    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QStringLiteral("icdError"));
    m_errorLabel->setProperty("role", QStringLiteral("error"));
    m_errorLabel->setWordWrap(true);
    m_stack->addWidget(m_errorLabel);
    auto* results = new QWidget;
    auto* resultsLayout = new QVBoxLayout(results);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("icdSearchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Suchen (Code oder Diagnose)"));
    m_searchField->setAccessibleName(QStringLiteral("Suchen (Code oder Diagnose)"));
    resultsLayout->addWidget(m_searchField);
    m_empty = new QLabel(QStringLiteral("Keine Diagnosen gefunden."));
    resultsLayout->addWidget(m_empty);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("icdResults"));
    m_list->setAccessibleName(QStringLiteral("Treffer"));
    // Long diagnosis texts wrap within the dialog's width instead of running off to the right.
    m_list->setWordWrap(true);
    m_list->setTextElideMode(Qt::ElideNone);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    resultsLayout->addWidget(m_list, 1);
    m_stack->addWidget(results);
    layout->addWidget(m_stack, 1);

    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("icdCancelButton"));
    cancel->setAccessibleName(QStringLiteral("Abbrechen"));
    // Enter picks the current entry; it never presses "Abbrechen".
    cancel->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The list scrolls: on a small screen the dialog keeps its button in sight.
    core::ui::shell::fitToScreen(this, QSize(520, 480));

    // Each change restarts the timer, so typing at 0, 200 and 400 ms leads to one search at 700
    // ms, with the last text kept in m_pending.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_pending = text;
        m_debounce.start();
    });
    connect(&m_debounce, &QTimer::timeout, this, [this]() { core::detach(runSearch(m_pending), m_log); });
    const auto pick = [this](QListWidgetItem* item) {
        // The code comes from the item's data, since the visible text also holds the diagnosis. It
        // is stored before accept(), because the caller reads chosenCode() once the dialog has
        // ended.
        m_code = item->data(Qt::UserRole).toString();
        accept();
    };
    connect(m_list, &QListWidget::itemActivated, this, pick);
    connect(m_list, &QListWidget::itemClicked, this, pick);
    // From the search field, Enter takes the highlighted entry (the first when none is) and the arrow
    // keys walk the entries.
    connect(m_searchField, &QLineEdit::returnPressed, this, [this, pick]() {
        // With an empty list item(0) is null, and Enter then does nothing.
        QListWidgetItem* item = m_list->currentItem() ? m_list->currentItem() : m_list->item(0);
        if (item)
            pick(item);
    });
    // The filter lets the arrow keys move through the list while the keyboard focus stays in the
    // search field.
    m_searchField->installEventFilter(this);
    connect(this, &QDialog::finished, this, [this]() {
        m_debounce.stop();
        // The catalog lives on until its queued work and the close have run on its own thread.
        auto closing = [](std::unique_ptr<IcdCatalog> catalog) -> QCoro::Task<> {
            QCoro::Task<> done = catalog->close();
            co_await std::move(done);
        };
        if (m_catalog)
            core::detach(closing(std::move(m_catalog)), m_log);
    });
    showState();
    core::detach(initDb(), m_log);
}

IcdSearchDialog::~IcdSearchDialog() = default;

bool IcdSearchDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_searchField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Down || key == Qt::Key_Up) && m_list->count() > 0) {
            // The row stays within the list: with 5 rows, Down on row 4 stays on 4 and Up on row 0
            // stays on 0. Without a current row either key selects row 0.
            const int row = m_list->currentRow() < 0 ? 0
                            : key == Qt::Key_Down    ? std::min(m_list->currentRow() + 1, m_list->count() - 1)
                                                     : std::max(m_list->currentRow() - 1, 0);
            m_list->setCurrentRow(row);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QCoro::Task<> IcdSearchDialog::initDb() {
    QPointer<IcdSearchDialog> self(this);
    // The flag is held through its own shared pointer and set before the check of self, so a
    // waiting ready() ends even when the dialog was destroyed while the catalog opened.
    const std::shared_ptr<bool> done = m_initDone;
    QString error;
    try {
        QCoro::Task<> opening = m_catalog->open();
        co_await std::move(opening);
    } catch (const platform::AppError& e) {
        error = e.message();
    }
    *done = true;
    if (!self)
        co_return;
    m_loading = false;
    m_error = error;
    showState();
    if (error.isEmpty()) {
        QCoro::Task<> first = runSearch(QString());
        co_await std::move(first);
    }
}

// Checks the flag with short sleeps in between. The flag turns true once opening has ended, with
// success or with an AppError; the first search may still be running then.
QCoro::Task<> IcdSearchDialog::ready() {
    const std::shared_ptr<bool> done = m_initDone;
    while (!*done)
        co_await platform::sleepFor(5);
}

// Takes the text by value, because the coroutine needs it beyond the caller's statement. A failed
// search leaves m_rows untouched and sets m_error, which showState() ranks above the rows.
QCoro::Task<> IcdSearchDialog::runSearch(QString text) {
    QPointer<IcdSearchDialog> self(this);
    if (!m_catalog)
        co_return;
    QList<IcdCatalog::Row> rows;
    QString error;
    try {
        QCoro::Task<QList<IcdCatalog::Row>> searching = m_catalog->search(text);
        rows = co_await std::move(searching);
    } catch (const platform::AppError& e) {
        error = QStringLiteral("Fehler bei der Suche: ") + e.message();
    }
    if (!self)
        co_return;
    if (!error.isEmpty())
        m_error = error;
    else
        m_rows = rows;
    showState();
}

QString IcdSearchDialog::errorText() const {
    return m_error;
}

QStringList IcdSearchDialog::resultLines() const {
    QStringList lines;
    for (const IcdCatalog::Row& row : m_rows)
        lines << row.code + QStringLiteral(" ") + row.text;
    return lines;
}

// Loading outranks an error, and an error outranks results. The list is rebuilt from m_rows on
// each call, so a highlighted entry is lost with the old items.
void IcdSearchDialog::showState() {
    if (m_loading) {
        m_stack->setCurrentIndex(0);
        return;
    }
    if (!m_error.isEmpty()) {
        m_errorLabel->setText(m_error);
        m_stack->setCurrentIndex(1);
        return;
    }
    m_stack->setCurrentIndex(2);
    m_searchField->setFocus();
    m_list->clear();
    for (const IcdCatalog::Row& row : m_rows) {
        auto* item = new QListWidgetItem(row.text + QLatin1Char('\n') + row.code, m_list);
        // This is the value the pick handler stores as the chosen code.
        item->setData(Qt::UserRole, row.code);
        item->setData(Qt::AccessibleTextRole, row.code + QStringLiteral(" ") + row.text);
    }
    m_empty->setVisible(m_rows.isEmpty());
    m_list->setVisible(!m_rows.isEmpty());
}

QCoro::Task<std::optional<QString>> showIcdSearchDialog(QWidget* parent, std::unique_ptr<IcdCatalog> catalog,
                                                        core::Logger log) {
    auto* dialog = new IcdSearchDialog(std::move(catalog), std::move(log), parent);
    // A cancelled dialog gives an empty optional, since m_code is set only when an entry is
    // picked.
    auto answering =
        platform::awaitDialog(dialog, [](IcdSearchDialog& answered) { return answered.chosenCode(); });
    const std::optional<QString> code = co_await std::move(answering);
    co_return code;
}

} // namespace vexo::documents
