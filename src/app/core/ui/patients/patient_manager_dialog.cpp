/*
 * Shows the patient table with search, sorting, row actions, CSV import and export, and the start
 * of the FHIR sync. The controller holds the data: its changed signal hands the table to the
 * model, and model resets update the view, so edits, deletions and imports come back along that
 * path instead of changing rows here. Mouse, keyboard and menu lead to the same runAction().
 * Longer work runs in coroutines that may outlive the dialog, which is why they check a QPointer
 * after waiting. Import swaps the buttons for a progress bar until it ends.
 */
#include "core/ui/patients/patient_manager_dialog.h"
#include "core/ui/shell/folder_picker.h"

#include <algorithm>

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "core/core_logs.h"
#include "core/core_settings_controller.h"
#include "core/csv/csv_codec.h"
#include "core/csv/patient_csv.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "core/ui/fhir/fhir_patient_sync_dialog.h"
#include "core/ui/patients/missing_id_dialog.h"
#include "core/ui/patients/patient_edit_dialog.h"
#include "core/ui/patients/patient_table_model.h"
#include "core/ui/settings/global_settings_dialog.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/message_bar.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"
#include "platform/file_layer.h"
#include "platform/url_launcher.h"

namespace vexo::core::ui::patients {

namespace {

// These ids tie rowActions(), which offers them, to runAction(), which compares them. The visible
// words can change without touching either test.
const QString kEditAction = QStringLiteral("edit");
const QString kDeleteAction = QStringLiteral("delete");
constexpr int kFitRows = 100;

using Column = PatientTableModel::Column;

// Matches by position in sortOptions(), so the two must keep the same order. A text that is none
// of the first three falls through to descending numbers.
PatientSearchIndex::Order orderOf(const QString& sortOption) {
    const QStringList& options = PatientManagerDialog::sortOptions();
    if (sortOption == options[0])
        return PatientSearchIndex::Order::NameAscending;
    if (sortOption == options[1])
        return PatientSearchIndex::Order::NameDescending;
    return sortOption == options[2] ? PatientSearchIndex::Order::IdAscending
                                    : PatientSearchIndex::Order::IdDescending;
}

} // namespace

// The labels are both what the combo box shows and what orderOf() compares. The static list lives
// on, so the returned reference stays valid.
const QStringList& PatientManagerDialog::sortOptions() {
    static const QStringList options{QStringLiteral("Name (A-Z)"), QStringLiteral("Name (Z-A)"),
                                     QStringLiteral("ID (Aufsteigend)"), QStringLiteral("ID (Absteigend)")};
    return options;
}

QList<Patient> PatientManagerDialog::shownPatients(const QList<Patient>& patients, const QString& query,
                                                   const QString& sortOption) {
    // Works without a model: the index yields positions in the given list, ordered and then
    // matched against the query, and these pick the patients. The query is used as passed, whereas
    // the search field trims its text first.
    PatientSearchIndex index(patients);
    QList<Patient> shown;
    for (const int position : index.matching(index.ordered(orderOf(sortOption)), query))
        shown.append(patients[position]);
    return shown;
}

QUrl PatientManagerDialog::phoneUrl(const QString& phone) {
    return PatientTableModel::phoneUrl(phone);
}

QUrl PatientManagerDialog::mailUrl(const QString& email) {
    return PatientTableModel::mailUrl(email);
}

PatientManagerDialog::PatientManagerDialog(const AppContext& context,
                                           std::shared_ptr<platform::UrlLauncher> urls, QWidget* parent)
    : QDialog(parent)
    , m_context(context)
    , m_log(context.logOf(kPatientsModule))
    , m_urls(std::move(urls)) {
    setObjectName(QStringLiteral("patientManagerDialog"));
    setWindowTitle(QStringLiteral("Patienten-Datenbank"));

    auto* title = new QLabel(QStringLiteral("Patienten-Datenbank"));
    title->setProperty("role", QStringLiteral("title"));
    // The window's own close button (and Escape) close it; a second one in the content would only repeat it.
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(title, 1);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Suchen..."));
    m_search->setAccessibleName(QStringLiteral("Suchen"));
    m_search->setClearButtonEnabled(true);
    // The model is created further down, and the lambda reads m_model when it runs. Setting a
    // search text before that point would use a model that does not exist yet.
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model->setQuery(text.trimmed()); });
    auto* sortLabel = new QLabel(QStringLiteral("Sortieren nach"));
    m_sort = new QComboBox;
    m_sort->setObjectName(QStringLiteral("sortCombo"));
    m_sort->setAccessibleName(QStringLiteral("Sortieren nach"));
    // Filled before the signal is connected: adding the first items changes the current text, and
    // the handler would then reach for the model too early. The entry selected at first, "Name
    // (A-Z)", is also the model's own starting order.
    m_sort->addItems(sortOptions());
    sortLabel->setBuddy(m_sort);
    connect(m_sort, &QComboBox::currentTextChanged, this,
            [this](const QString& option) { m_model->setOrder(orderOf(option)); });

    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    auto addButton = [&](const QString& text, const QString& objectName) {
        auto* button = new QPushButton(text);
        button->setObjectName(objectName);
        button->setAccessibleName(text);
        // Buttons in a dialog are auto-default otherwise, and Enter in the search field could then
        // press one of them, such as the import.
        button->setAutoDefault(false);
        buttonRow->addWidget(button);
        return button;
    };
    QPushButton* import = addButton(QStringLiteral("CSV Import"), QStringLiteral("importCsvButton"));
    connect(import, &QPushButton::clicked, this, [this]() { detach(importCsv(), m_log); });
    QPushButton* exportButton = addButton(QStringLiteral("CSV Export"), QStringLiteral("exportCsvButton"));
    connect(exportButton, &QPushButton::clicked, this, [this]() { detach(exportCsv(), m_log); });
    // Without these two services the button is left out altogether, since startPatientSync() would
    // return without doing anything.
    if (m_context.fhir && m_context.dialogs) {
        QPushButton* sync =
            addButton(QStringLiteral("Datenbank synchronisieren"), QStringLiteral("syncPatientsButton"));
        connect(sync, &QPushButton::clicked, this, [this]() { startPatientSync(this, m_context); });
    }
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("importProgress"));
    progress->setAccessibleName(QStringLiteral("Import läuft"));
    // An empty range makes Qt show a busy bar without a percentage, as no progress is reported
    // during the import.
    progress->setRange(0, 0);
    m_actions = new QStackedWidget;
    // The page order is fixed by setImporting(): 0 is the buttons, 1 the progress bar.
    m_actions->addWidget(buttons);
    m_actions->addWidget(progress);
    m_actions->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);

    auto* toolRow = new QHBoxLayout;
    toolRow->addWidget(m_search, 1);
    toolRow->addWidget(sortLabel);
    toolRow->addWidget(m_sort);
    toolRow->addWidget(m_actions);

    m_model = new PatientTableModel(this);
    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("patientTable"));
    m_table->setAccessibleName(QStringLiteral("Patienten"));
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One Tab stop, as the module lists: the arrows move inside, Tab goes on to the tools above.
    m_table->setTabKeyNavigation(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // Columns fit the first rows in sight, not all of a table that may hold 100k patients.
    m_table->horizontalHeader()->setResizeContentsPrecision(kFitRows);
    m_table->verticalHeader()->setResizeContentsPrecision(kFitRows);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Has to follow setModel(), because the section must exist, and the general mode above, which
    // would set this column back to interactive.
    m_table->horizontalHeader()->setSectionResizeMode(Column::EmailColumn, QHeaderView::Stretch);
    // The delegate asks rowActions() for a row's buttons and reports a press with the row and
    // action id. The view does not take ownership of a column delegate, so the dialog is its
    // parent.
    auto* rowButtons = new shell::RowActionsDelegate([this](int row) { return rowActions(row); }, this);
    rowButtons->setWordButtons(true);
    m_table->setItemDelegateForColumn(Column::ActionsColumn, rowButtons);
    connect(rowButtons, &shell::RowActionsDelegate::triggered, this,
            [this](int row, const QString& action) { runAction(row, action); });
    // Two filters are needed: mouse events arrive at the viewport, key presses at the table
    // itself.
    m_table->viewport()->installEventFilter(this);
    m_table->installEventFilter(this);
    // Return and the keypad's Enter are different keys in Qt. The widget context limits them to
    // the focused table, so Enter or Delete typed in the search field does not act on a row.
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), m_table, nullptr, nullptr, Qt::WidgetShortcut);
    auto* keypadEnter =
        new QShortcut(QKeySequence(Qt::Key_Enter), m_table, nullptr, nullptr, Qt::WidgetShortcut);
    auto* remove =
        new QShortcut(QKeySequence(QKeySequence::Delete), m_table, nullptr, nullptr, Qt::WidgetShortcut);
    connect(enter, &QShortcut::activated, this, &PatientManagerDialog::activateCurrent);
    connect(keypadEnter, &QShortcut::activated, this, &PatientManagerDialog::activateCurrent);
    connect(remove, &QShortcut::activated, this, [this]() {
        if (const QModelIndex current = m_table->currentIndex(); current.isValid())
            runAction(current.row(), kDeleteAction);
    });
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, &PatientManagerDialog::showRowMenu);
    auto* empty = new QLabel(QStringLiteral("Keine Patienten gefunden."));
    empty->setObjectName(QStringLiteral("emptyLabel"));
    empty->setAlignment(Qt::AlignCenter);
    m_tableArea = new QStackedWidget;
    // showRows() relies on this order: page 0 is the table, page 1 the empty label.
    m_tableArea->addWidget(m_table);
    m_tableArea->addWidget(empty);

    m_messages = new shell::MessageBar;

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(titleRow);
    layout->addLayout(toolRow);
    layout->addWidget(m_tableArea, 1);
    layout->addWidget(m_messages);
    setTabOrder(m_search, m_sort);

    // Connected before the first setPatients() below, so that a reset from the initial fill
    // already picks the right page and column widths.
    connect(m_model, &QAbstractItemModel::modelReset, this, &PatientManagerDialog::showRows);
    connect(m_context.patientDb, &PatientDbController::changed, this,
            [this]() { m_model->setPatients(m_context.patientDb->patients()); });
    m_model->setPatients(m_context.patientDb->patients());
    shell::fitToScreen(this, QSize(980, 620));
}

void PatientManagerDialog::showRows() {
    m_tableArea->setCurrentIndex(m_model->rowCount() == 0 ? 1 : 0);
    // Measures up to kFitRows rows, which keeps this affordable after each reset. The e-mail
    // column stretches and takes the remaining width.
    m_table->resizeColumnsToContents();
}

QList<shell::RowActionsDelegate::Action> PatientManagerDialog::rowActions(int row) const {
    const Patient* p = m_model->patientAt(row);
    // No patient for the row means no buttons, and runAction() ignores such a row in the same way.
    if (!p)
        return {};
    const QString who = p->lastName + QStringLiteral(", ") + p->firstName;
    return {{kEditAction, QStringLiteral("Bearbeiten"), who + QStringLiteral(" bearbeiten")},
            {kDeleteAction, QStringLiteral("Löschen"), who + QStringLiteral(" löschen")}};
}

void PatientManagerDialog::runAction(int row, const QString& action) {
    if (const Patient* p = m_model->patientAt(row))
        runAction(*p, action);
}

// The patient may be a reference into the model's table. Deleting waits for an answer, during
// which the table can be reloaded, so confirmDelete() takes its own copy.
void PatientManagerDialog::runAction(const Patient& patient, const QString& action) {
    if (action == kEditAction)
        editPatient(patient);
    else if (action == kDeleteAction)
        detach(confirmDelete(patient), m_log);
}

void PatientManagerDialog::activateCurrent() {
    const QModelIndex current = m_table->currentIndex();
    if (!current.isValid())
        return;
    // On a phone or e-mail cell that has a value, Enter opens the link. In the other cells, and in
    // blank phone or e-mail cells, it edits the patient.
    if (const QUrl link = m_model->linkAt(current); !link.isEmpty())
        m_urls->openUrl(link);
    else
        runAction(current.row(), kEditAction);
}

void PatientManagerDialog::showRowMenu(const QPoint& at) {
    // The point is in viewport coordinates. A click below the last row hits no cell and falls back
    // to the current row, though the menu still opens where the click was.
    const QModelIndex index = m_table->indexAt(at).isValid() ? m_table->indexAt(at) : m_table->currentIndex();
    if (!index.isValid())
        return;
    const Patient* p = m_model->patientAt(index.row());
    if (!p)
        return;
    // Not run in a loop of its own: the window goes on while the menu is open.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("patientRowMenu"));
    // popup() returns at once, so the menu has to live on after this function and delete itself
    // when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The row's patient as it is now: a reload while the menu is open may move the rows.
    const Patient patient = *p;
    for (const shell::RowActionsDelegate::Action& action : rowActions(index.row())) {
        const QString id = action.id;
        connect(menu->addAction(action.glyph), &QAction::triggered, this,
                [this, patient, id]() { runAction(patient, id); });
    }
    menu->popup(m_table->viewport()->mapToGlobal(at));
}

bool PatientManagerDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool menuKey = key->key() == Qt::Key_Menu ||
                             (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        if (menuKey) {
            // The row menu of the current row (the first when none is), below its cell. Taken here, so
            // the desktop's own context-menu event for the key does not follow.
            if (!m_table->currentIndex().isValid() && m_model->rowCount() > 0)
                m_table->setCurrentIndex(m_model->index(0, 0));
            if (const QModelIndex current = m_table->currentIndex(); current.isValid()) {
                m_table->scrollTo(current);
                // visualRect() is in viewport coordinates, as showRowMenu() expects, and its
                // bottom left point still lies inside the cell, so the same row is found again.
                // Scrolling comes first, because a row out of sight would put the menu outside the
                // table.
                showRowMenu(m_table->visualRect(current).bottomLeft());
            }
            key->accept();
            return true;
        }
    }
    // The release is not consumed: it goes on to the table after the link has been opened, so the
    // usual selection still works.
    if (watched == m_table->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = m_table->indexAt(at);
        const QUrl link = m_model->linkAt(index);
        if (mouse->button() == Qt::LeftButton && !link.isEmpty() && onLinkText(index, at))
            m_urls->openUrl(link);
    }
    return QDialog::eventFilter(watched, event);
}

bool PatientManagerDialog::onLinkText(const QModelIndex& index, const QPoint& at) const {
    // Like a link in running text: only the words open it, the rest of the cell selects the row.
    QFont font = m_table->font();
    font.setUnderline(true);
    // The margin stands for the gap between the cell edge and its text. With a style value of 2 it
    // is 3, so a text 80 pixels wide gives 86, and a click 87 pixels from the left edge no longer
    // opens the link.
    const int margin = m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1;
    const int width = QFontMetrics(font).horizontalAdvance(index.data().toString()) + 2 * margin;
    const QRect cell = m_table->visualRect(index);
    // Only x is tested, because the caller found the index from the same point, so its height
    // already lies within the cell.
    return at.x() >= cell.left() && at.x() <= cell.left() + width;
}

// With the progress page in front, the import, export and sync buttons are out of reach, so
// clicking cannot start a second import during the first.
void PatientManagerDialog::setImporting(bool importing) {
    m_isImporting = importing;
    m_actions->setCurrentIndex(importing ? 1 : 0);
}

void PatientManagerDialog::editPatient(const Patient& patient) {
    auto* dialog = new PatientEditDialog(*m_context.patientDb, patient, this, m_log);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Opens without blocking and reads no result back. A saved change shows up here when the
    // controller's changed signal reloads the model.
    dialog->open();
}

QCoro::Task<> PatientManagerDialog::confirmDelete(Patient patient) {
    QPointer<PatientManagerDialog> self(this);
    // The four values of the text go in through a single arg() call, which replaces them together.
    // With chained calls, a name containing "%3" would have that part replaced as well.
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Patient löschen");
    // Two patients may share a name: the number and birth date say which one goes.
    request.text =
        QStringLiteral("Möchten Sie '%1, %2' wirklich aus der Datenbank entfernen?\n\n"
                       "Patientennummer: %3\nGeburtsdatum: %4")
            .arg(patient.lastName, patient.firstName,
                 patient.id.isEmpty() ? QStringLiteral("keine") : patient.id,
                 patient.dob.trimmed().isEmpty() ? QStringLiteral("unbekannt") : patient.displayDob());
    request.acceptText = QStringLiteral("Löschen");
    request.destructive = true;
    const bool yes = co_await m_context.dialogs->confirm(this, request);
    // The dialog may have been destroyed while the question was open, so self is tested before any
    // member is used.
    if (!self || !yes)
        co_return;
    detach(m_context.patientDb->deletePatient(patient.id), m_log);
}

QCoro::Task<> PatientManagerDialog::importCsv() {
    QPointer<PatientManagerDialog> self(this);
    // Set before the file choice, so the buttons are gone from the start. Each way out on which
    // the dialog still exists must switch it off again, or the progress bar would stay.
    setImporting(true);
    platform::FileRequest request;
    request.title = QStringLiteral("CSV-Datei auswählen");
    request.filter = QStringLiteral("CSV-Dateien (*.csv)");
    const std::optional<QString> chosen = co_await m_context.dialogs->file(this, request);
    if (!self)
        co_return;
    if (!chosen) {
        setImporting(false);
        co_return;
    }
    try {
        const QString path = *chosen;
        // The job captures just the path and does not touch the dialog, which may close in the
        // meantime. A read error that reaches the co_await below ends in the catch and is shown
        // there.
        QCoro::Task<QList<QStringList>> reading =
            m_context.coreSettings->fileWorker().run([path](const platform::FileLayer& files) {
                QString error;
                const std::optional<QByteArray> bytes = files.read(path, &error);
                if (!bytes)
                    throw platform::StorageError(
                        QStringLiteral("Die Datei %1 konnte nicht gelesen werden: %2").arg(path, error));
                return csv::CsvCodec::parse(csv::CsvCodec::decode(*bytes));
            });
        const QList<QStringList> rows = co_await std::move(reading);
        if (!self)
            co_return;
        // The first row is the heading, so a usable file needs at least two: a heading alone gives
        // one row and this message.
        if (rows.size() < 2) {
            m_messages->showMessage(QStringLiteral("Keine gültigen Daten in der CSV gefunden."),
                                    shell::MessageBar::Kind::Neutral);
            setImporting(false);
            co_return;
        }
        csv::PatientCsv::Records records = csv::PatientCsv::readRecords(rows);
        if (!records.missing.isEmpty()) {
            QCoro::Task<QList<Patient>> numbering = shell::askDialog(
                m_context.dialogs, QStringLiteral("missingIdDialog"), [this, missing = records.missing]() {
                    return shell::openModal(new MissingIdDialog(missing, this));
                });
            const QList<Patient> numbered = co_await std::move(numbering);
            if (!self)
                co_return;
            // Records numbered by hand go to the end of the list, not back to their place in the
            // file. Where a typed number equals one from the file, the typed record is therefore
            // the later one.
            records.withId.append(numbered);
        }
        // Happens, for example, when no row had a number and the user skipped them all. The import
        // then ends without a message.
        if (records.withId.isEmpty()) {
            setImporting(false);
            co_return;
        }
        // Checked against the stored table only: any match is already there. Rows of the same file
        // with one number each count as new; the store keeps the later row's values.
        QList<Patient> fresh;
        int duplicates = 0;
        for (const Patient& record : std::as_const(records.withId)) {
            // A match is counted and left as stored; the import does not update existing patients.
            // Of 10 records with 3 matches, 7 are saved and the message reads 7 new and 3
            // duplicates.
            if (m_context.patientDb->findMatch(record))
                ++duplicates;
            else
                fresh.append(record);
        }
        // With nothing new the save is skipped, but the message still appears, with 0 added.
        if (!fresh.isEmpty())
            co_await m_context.patientDb->savePatients(fresh);
        // Closing the dialog during the save does not undo it; the message alone is dropped.
        if (!self)
            co_return;
        m_messages->showSuccess(
            QStringLiteral("Import abgeschlossen: %1 neu hinzugefügt, %2 Duplikate ignoriert.")
                .arg(fresh.size())
                .arg(duplicates));
    } catch (const std::exception& e) {
        if (self)
            m_messages->showError(QStringLiteral("Fehler beim Import: ") + platform::errorText(e));
    }
    // Reached after both success and error, as the catch does not return.
    if (self)
        setImporting(false);
}

QCoro::Task<> PatientManagerDialog::exportCsv() {
    QPointer<PatientManagerDialog> self(this);
    QCoro::Task<std::optional<QString>> picking = shell::pickDirectory(this, m_context, QString());
    const std::optional<QString> folder = co_await std::move(picking);
    // A cancelled folder choice ends the export without a message.
    if (!self || !folder)
        co_return;
    // The file name is fixed, so a second export into the same folder writes to the same path.
    const QString path = QDir(*folder).filePath(QString::fromLatin1(csv::PatientCsv::kExportFileName));
    // Exports the controller's whole table, whatever the search field shows. The bytes are
    // complete before the worker starts, so a later change of the table does not affect the file.
    const QByteArray bytes = csv::PatientCsv::exportBytes(m_context.patientDb->patients());
    try {
        QCoro::Task<> writing =
            m_context.coreSettings->fileWorker().run([path, bytes](const platform::FileLayer& files) {
                QString error;
                if (!files.writeAtomic(path, bytes, &error))
                    throw platform::StorageError(
                        QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2").arg(path, error));
            });
        co_await std::move(writing);
        if (self)
            m_messages->showSuccess(QStringLiteral("Export erfolgreich: ") + path);
    } catch (const std::exception& e) {
        if (self)
            m_messages->showError(QStringLiteral("Fehler beim Export: ") + platform::errorText(e));
    }
}

void startPatientSync(QWidget* parent, const AppContext& context) {
    if (!context.fhir || !context.patientDb || !context.dialogs)
        return;
    // With no user controller or nobody signed in, the name is passed on empty and the sync dialog
    // opens all the same.
    const QString user =
        context.userDb && context.userDb->currentUser() ? context.userDb->currentUser()->username : QString();
    const Logger log = context.logOf(kPatientSyncModule);
    detach(fhir::showFhirPatientSyncDialog(parent, *context.fhir, *context.patientDb, user, *context.dialogs,
                                           context.clock, log),
           log);
}

// Returns as soon as the dialog is open. It deletes itself on closing, even while one of its
// coroutines is waiting, which is what their QPointer checks are for.
void showPatientManager(const AppContext& context, std::shared_ptr<platform::UrlLauncher> urls,
                        QWidget* parent) {
    auto* dialog = new PatientManagerDialog(context, std::move(urls), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace vexo::core::ui::patients
