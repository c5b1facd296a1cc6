/*
 * Shows the documents of the active folder as a table and starts the actions on them. Rows arrive
 * in two ways: a listing makes them with the maker from rowMaker() and rebuild() takes them, or
 * followData() has remakeRows() make them anew when the patients or the name settings changed.
 * What the rows on screen were made from is kept in m_shown, and comparing it with current()
 * decides whether new ones are needed. Actions run as detached coroutines that can outlast the
 * screen, so what they do with it afterwards goes through a QPointer.
 */
#include "modules/documents/vexo_docs_screen.h"

#include <QHBoxLayout>
#include <QHashFunctions>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <array>

#include "core/app_icons.h"
#include "core/core_logs.h"
#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "core/ui/documents/document_action_context.h"
#include "core/ui/documents/document_screen_parts.h"
#include "core/ui/patients/add_patient_dialog.h"
#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/dialog_parts.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_diagnoses_dialog.h"
#include "modules/documents/vexo_docs_dialogs.h"
#include "modules/documents/vexo_docs_name_scheme.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"

namespace vexo::documents {

VexoDocsScreen::VexoDocsScreen(const core::AppContext& context, VexoDocsController& controller,
                               QWidget* parent)
    : DocumentScreen(context, context.coreSettings, parent)
    , m_controller(controller)
    , m_log(controller.log()) {
    setObjectName(QStringLiteral("vexoDocsScreen"));
    QPointer<VexoDocsScreen> self(this);
    // An action can still be running when the screen closes; the guarded pointer turns a late
    // error report into nothing.
    m_actions.tellErrorWithLog = [self](const QString& text) {
        if (self)
            self->showErrorWithLog(text);
    };

    // The build functions create the model, the table and the buttons. They come before the
    // connections and before the first rebuild(), because both use these members.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buildHeader());
    layout->addLayout(buildFolderLine());
    layout->addWidget(buildTable(), 1);
    layout->addLayout(buildActionBar());
    m_messages = new core::ui::shell::MessageBar(this);
    m_messages->setObjectName(QStringLiteral("docsMessages"));
    layout->addWidget(m_messages);

    connect(m_model, &DokuListModel::selectionChanged, this, &VexoDocsScreen::updateBar);
    // The controller gets a function that makes makers, not a finished maker: each call takes the
    // patients, settings and sort order of that moment. It captures the bare this pointer, so the
    // destructor has to withdraw it.
    m_controller.setRowSource([this]() { return rowMaker(); });
    connect(&m_controller, &VexoDocsController::changed, this, &VexoDocsScreen::rebuild);
    m_context.followChanges(this, [this]() { rebuild(); });
    rebuild();
}

// The title, the two modes and the settings.
QHBoxLayout* VexoDocsScreen::buildHeader() {
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("VexoDocs"));
    title->setProperty("role", QStringLiteral("heading"));
    header->addWidget(title);
    header->addStretch(1);
    m_arztButton = core::ui::shell::namedButton(QStringLiteral("Arzt"), QStringLiteral("arztModeButton"));
    m_personalButton =
        core::ui::shell::namedButton(QStringLiteral("Personal"), QStringLiteral("personalModeButton"));
    for (QPushButton* b : {m_arztButton, m_personalButton}) {
        b->setCheckable(true);
        header->addWidget(b);
    }
    connect(m_arztButton, &QPushButton::clicked, this, [this]() {
        // The selection consists of file names from the folder on screen, so it is emptied before
        // the controller turns to the other folder.
        clearSelection();
        m_controller.setMode(QStringLiteral("arzt"));
    });
    connect(m_personalButton, &QPushButton::clicked, this, [this]() {
        clearSelection();
        m_controller.setMode(QStringLiteral("personal"));
    });
    QPushButton* gear = core::ui::shell::settingsButton(QStringLiteral("settingsButton"));
    connect(gear, &QPushButton::clicked, this, &VexoDocsScreen::openSettings);
    header->addWidget(gear);
    return header;
}

// The folder shown and the mode it belongs to.
QHBoxLayout* VexoDocsScreen::buildFolderLine() {
    auto* line = new QHBoxLayout;
    m_folderLine = new QLabel;
    m_folderLine->setObjectName(QStringLiteral("folderLine"));
    m_modeLine = new QLabel;
    m_modeLine->setObjectName(QStringLiteral("modeLine"));
    line->addWidget(m_folderLine);
    line->addStretch(1);
    line->addWidget(m_modeLine);
    return line;
}

// The documents of the folder, one row each.
QWidget* VexoDocsScreen::buildTable() {
    m_model = new DokuListModel(this);
    m_list = m_model;
    core::ui::documents::DocumentTableView::Rows rows;
    // These facts come from the resolved texts, not from the raw file data. A file whose last name
    // is "Unbekannt" and that has no local patient gets an empty shownLastName, so nameShown is
    // false. A row the model does not have yields the default facts.
    rows.facts = [this](int row) {
        const DokuRow* r = m_model->rowAt(row);
        core::ui::documents::DocumentTableView::RowFacts facts;
        if (!r)
            return facts;
        facts.exists = true;
        facts.upToDate = r->upToDate;
        facts.nameShown = !r->shownLastName.isEmpty();
        facts.dobShown = !r->shownDob.isEmpty();
        return facts;
    };
    rows.fileActions = [this](int row) {
        return rowActions(row);
    };
    rows.menuOnly = [](int) {
        return QList<core::ui::documents::DocumentTableView::Action>{
            {QStringLiteral("open"), {}, QStringLiteral("Öffnen")},
            {QStringLiteral("editId"), {}, QStringLiteral("Patienten-ID ändern")}};
    };
    m_table = core::ui::documents::makeDocumentTable(
        m_model, std::move(rows), QStringLiteral("documentTable"), QStringLiteral("Dokumente"));
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setSectionResizeMode(DokuListModel::Selected, QHeaderView::ResizeToContents);
    columns->setSectionResizeMode(DokuListModel::Store, QHeaderView::ResizeToContents);
    // Widths are counted in average characters so that they follow the font: at 8 pixels per
    // character the ID column gets 112 and the patient column 176. The patient width is only a
    // start, as fitPatientColumn() replaces it.
    const int em = fontMetrics().averageCharWidth();
    columns->resizeSection(DokuListModel::PatientId, 14 * em);
    columns->resizeSection(DokuListModel::Patient, 22 * em);
    columns->resizeSection(DokuListModel::Dob, 17 * em);
    columns->resizeSection(DokuListModel::Created, 14 * em);
    connect(m_table, &QAbstractItemView::clicked, this, &VexoDocsScreen::onCellClicked);
    connect(m_table, &core::ui::documents::DocumentTableView::actionTriggered, this,
            &VexoDocsScreen::onRowAction);
    // Enter opens the current row's document, as a tap on the row does.
    connect(m_table, &core::ui::documents::DocumentTableView::openRequested, this, [this](int row) {
        if (const DokuRow* r = m_model->rowAt(row))
            openDocument(r->file.fileName);
    });
    // A selection goes before the current row: with three documents selected and a fourth one
    // current, the three are deleted. Without a selection the current row is meant, and a negative
    // row does nothing.
    connect(m_table, &core::ui::documents::DocumentTableView::deleteRequested, this, [this](int row) {
        if (!m_model->selection().isEmpty())
            triggerDelete();
        else if (row >= 0)
            onRowAction(row, QStringLiteral("delete"));
    });
    return m_table;
}

// What can be done with the selected documents.
QHBoxLayout* VexoDocsScreen::buildActionBar() {
    auto* bar = new QHBoxLayout;
    m_moveButton = core::ui::shell::namedButton(QStringLiteral("Zu Personal"), QStringLiteral("moveButton"));
    m_pvsButton =
        core::ui::shell::namedButton(QStringLiteral("Manuell im PVS zuordnen"), QStringLiteral("pvsButton"));
    m_fhirButton =
        core::ui::shell::namedButton(QStringLiteral("Als FHIR exportieren"), QStringLiteral("fhirButton"));
    m_gdtButton =
        core::ui::shell::namedButton(QStringLiteral("Als GDT exportieren"), QStringLiteral("gdtButton"));
    m_renameButton =
        core::ui::shell::namedButton(QStringLiteral("Umbenennen"), QStringLiteral("renameButton"));
    m_deleteButton = core::ui::shell::namedButton(QStringLiteral("Löschen"), QStringLiteral("deleteButton"));
    m_deleteButton->setProperty("role", QStringLiteral("destructive"));
    connect(m_moveButton, &QPushButton::clicked, this, &VexoDocsScreen::triggerMove);
    connect(m_pvsButton, &QPushButton::clicked, this, &VexoDocsScreen::triggerMoveToPvs);
    connect(m_fhirButton, &QPushButton::clicked, this, &VexoDocsScreen::triggerFhirExport);
    connect(m_gdtButton, &QPushButton::clicked, this, &VexoDocsScreen::triggerGdtExport);
    connect(m_renameButton, &QPushButton::clicked, this, &VexoDocsScreen::triggerRename);
    connect(m_deleteButton, &QPushButton::clicked, this, &VexoDocsScreen::triggerDelete);
    for (QPushButton* b :
         {m_moveButton, m_pvsButton, m_fhirButton, m_gdtButton, m_renameButton, m_deleteButton})
        bar->addWidget(b);
    bar->addStretch(1);
    return bar;
}

// Works out what one row shows. Each field is decided on its own: a filled field of the local
// patient wins, otherwise the file's value is taken, and the placeholders "Unbekannt" and "-"
// become empty texts. A row can therefore show the last name from the patient table beside a date
// of birth from the file. It uses nothing but its arguments, because makers run it on the worker,
// away from the widgets.
template <typename Table>
DokuRow VexoDocsScreen::makeRow(const DokuFile& file, const VexoDocsSettings& settings,
                                const Table* patients) {
    DokuRow row;
    row.file = file;
    row.displayName = DokuNameScheme::formatFilename(file, settings);
    // Without a patient table no local patient is looked up, and upToDate further down keeps its
    // default. The row then shows the file's own data.
    if (patients)
        row.local = core::ui::documents::localDocumentPatient(*patients, file.patientId, file.firstName,
                                                              file.lastName, file.dob);
    const core::Patient* local = row.local ? &*row.local : nullptr;
    row.shownLastName = local && !local->lastName.isEmpty()
                            ? local->lastName
                            : (file.lastName == QLatin1String("Unbekannt") ? QString() : file.lastName);
    row.shownFirstName = local && !local->firstName.isEmpty() ? local->firstName : file.firstName;
    row.shownDob = local && !local->dob.isEmpty() && local->dob != QLatin1String("-")
                       ? local->dob
                       : (file.dob == QLatin1String("-") ? QString() : file.dob);
    // The comparison gets the texts as shown, so a date of birth taken over from the local patient
    // goes in even when the file has none. An ID of "-" is passed as empty, since it stands for no
    // ID.
    if (patients)
        row.upToDate = patients->isPatientUpToDate(
            core::Patient{file.patientId == QLatin1String("-") ? QString() : file.patientId,
                          row.shownFirstName,
                          row.shownLastName,
                          row.shownDob,
                          {},
                          {}});
    // The key covers what can change the fitted widths and is summed up in shownTexts(). The date
    // of birth has no part of its own, because its column gets a width that does not depend on the
    // content. A text that is to influence the fit has to be added here.
    row.shownKey =
        qHashMulti(0, row.displayName, row.shownLastName, row.shownFirstName, row.file.diagnoses.size());
    return row;
}

// Packs everything the making needs into the returned function: a share of the patient snapshot, a
// copy of the settings and the sort order. The function never touches the screen, so it can run on
// the worker and even finish after the screen is gone.
VexoDocsController::RowMaker
VexoDocsScreen::makerFor(std::shared_ptr<core::ui::patients::PatientSnapshot> patients,
                         VexoDocsSettings settings, std::pair<QString, bool> order) {
    return [patients = std::move(patients), settings = std::move(settings),
            order = std::move(order)](const std::vector<DokuFile>& docs) {
        // The pointer leads into the snapshot and stays valid because the function holds a share
        // of it. It is null when the snapshot has no table, which makeRow() accepts.
        const core::PatientIndex* index = patients->hasTable() ? &patients->index() : nullptr;
        std::vector<DokuRow> rows;
        rows.reserve(docs.size());
        for (const DokuFile& file : docs)
            rows.push_back(makeRow(file, settings, index));
        // Sorting happens here, on the worker, with the order captured at the start. Whoever shows
        // the rows has to pass the same order on to showRows().
        DokuListModel::sortRows(rows, order.first, order.second);
        return rows;
    };
}

// Besides making the maker, this notes what it was made from. rebuild() needs m_made and
// m_madeOrder to label the rows correctly when they arrive, and m_awaitingRows tells it that rows
// of this screen's own maker are due.
VexoDocsController::RowMaker VexoDocsScreen::rowMaker() {
    m_made = current();
    m_madeOrder = {m_model->sortColumn(), m_model->sortAscending()};
    m_awaitingRows = true;
    return makerFor(m_made.patients, m_controller.settings(), m_madeOrder);
}

void VexoDocsScreen::showRows(std::vector<DokuRow> rows, const std::pair<QString, bool>& order) {
    // updateRows() gives back what it replaced, and that goes to the controller's letGo(), as do
    // rows that come too late in remakeRows().
    m_controller.letGo(std::make_shared<DokuListModel::Replaced>(
        m_model->updateRows(std::move(rows), order.first, order.second)));
    // Measuring the columns' content lays out up to a thousand rows: only when what they show changed
    // (a re-list mostly finds the same documents).
    const size_t texts = shownTexts();
    if (texts != m_fittedTexts) {
        m_fittedTexts = texts;
        fitPatientColumn();
    }
}

// Condenses all rows into one number, so showRows() can tell with one comparison whether the
// columns need measuring again. The mode and the FHIR switch belong to it because they change
// which actions rowActions() offers. The order of the rows counts too: after sorting, the same
// documents give another number, which costs one more fit and nothing else.
size_t VexoDocsScreen::shownTexts() const {
    size_t key = qHashMulti(0, m_controller.settings().activeMode, m_context.fhirEnabled());
    for (const DokuRow& row : m_model->rows())
        key = qHashMulti(key, row.shownKey);
    return key;
}

void VexoDocsScreen::fitPatientColumn() {
    // The patient and the file name share the room the other columns leave by what they show: names
    // on one line while the file name keeps what its names need (at most half of the room).
    QHeaderView* header = m_table->horizontalHeader();
    int others = 0;
    for (int column = 0; column < DokuListModel::ColumnCount; ++column)
        if (column != DokuListModel::Patient && column != DokuListModel::FileName &&
            !header->isSectionHidden(column))
            others += header->sectionSize(column);
    const int room = m_table->viewport()->width() - others;
    const int heading = header->sectionSizeHint(DokuListModel::Patient);
    // An example with 900 pixels of room: file names needing 700 are held to 450, so a patient
    // column asking for 500 gets 450. If the file names need only 300, the patient column may take
    // up to 600 and gets its 500.
    const int fileNeeds = std::min(m_table->contentWidth(DokuListModel::FileName), room / 2);
    const int wanted = std::max(heading, m_table->contentWidth(DokuListModel::Patient));
    // The inner max keeps the upper bound from dropping below the heading's width when the window
    // is narrow, because std::clamp is undefined for crossed bounds. In that case the column is
    // exactly as wide as its heading.
    header->resizeSection(DokuListModel::Patient,
                          std::clamp(wanted, heading, std::max(heading, room - fileNeeds)));
}

void VexoDocsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The columns share the width: a change of the height alone leaves them as they are.
    if (m_table && event->size().width() != event->oldSize().width())
        fitPatientColumn();
}

VexoDocsScreen::~VexoDocsScreen() {
    // The row source holds a bare pointer to this screen, so it is taken back before anything else
    // is torn down. Makers already handed out may go on, since they carry their own data.
    m_controller.setRowSource({});
    dropList();
    m_model = nullptr;
}

// Gathers all that the content of the rows depends on and renews m_patients on the way. Of the
// settings, makeRow() uses just the four name defaults, through formatFilename(). If it comes to
// use another one, that has to be added here, or followData() sees no difference and the old rows
// stay on screen.
VexoDocsScreen::Shown VexoDocsScreen::current() {
    m_patients = core::ui::patients::PatientSnapshot::take(m_context.patientDb, m_patients);
    const VexoDocsSettings& settings = m_controller.settings();
    return {m_controller.listingNumber(),
            m_patients,
            {settings.defaultIncludeLastName, settings.defaultIncludeFirstName, settings.defaultIncludeDob,
             settings.defaultIncludeDesc}};
}

void VexoDocsScreen::followData() {
    // One making at a time: the one running looks again when it ends.
    if (m_remaking)
        return;
    const Shown now = current();
    if (now == m_shown)
        return;
    // The flag is raised before the call because a QCoro task starts running at once. Raised
    // afterwards, it would stay up for good if the making ended without ever waiting, and no later
    // change would reach the table.
    m_remaking = true;
    core::detach(remakeRows(now), m_log);
}

// Has the rows made on the worker and shows them if they still fit the present listing. The basis
// is taken by value because it has to last across the wait, during which the data and the screen
// itself may change.
QCoro::Task<> VexoDocsScreen::remakeRows(Shown basis) {
    QPointer<VexoDocsScreen> self(this);
    // The sort order is fixed before the wait and travels with the rows. Read again afterwards, it
    // could differ from the one they were really sorted by.
    const std::pair<QString, bool> order{m_model->sortColumn(), m_model->sortAscending()};
    std::optional<std::vector<DokuRow>> rows;
    try {
        QCoro::Task<std::vector<DokuRow>> making =
            m_controller.makeRows(makerFor(basis.patients, m_controller.settings(), order));
        rows = co_await std::move(making);
    } catch (const std::exception& e) {
        // The log is a member of the screen, so even the error report needs the check that the
        // screen is still there.
        if (self)
            m_log.error(QStringLiteral("VexoDocs: Liste nicht aufgebaut: ") + platform::errorText(e));
    }
    if (!self)
        co_return;
    m_remaking = false;
    // A listing that came meanwhile showed rows of its own documents; these are of the ones before.
    if (rows && basis.listing == m_controller.listingNumber()) {
        showRows(std::move(*rows), order);
        // The basis is noted, not the present state. If the patients changed during the making,
        // followData() below finds the difference and starts another round.
        m_shown = basis;
    } else if (rows) {
        m_controller.letGo(std::make_shared<std::vector<DokuRow>>(std::move(*rows)));
    }
    // Looks for changes that came during the making, which followData() had turned away. After a
    // failure this is left out: m_shown is still the old state, so an error that repeats would
    // start the same making over and over. The next rebuild() tries again.
    if (rows)
        followData();
}

void VexoDocsScreen::rebuild() {
    // A listing brings its rows made on the worker. Other changes (patients, settings) have them made
    // there from the documents listed last, and only when what the rows show can differ.
    // Rows made by another screen's maker are not ours to take.
    std::optional<std::vector<DokuRow>> made;
    // The flag stays up when there is nothing to take yet, so a change of the patients or settings
    // that comes before the listing ends does not lose the rows still due.
    if (m_awaitingRows)
        made = m_controller.takeRows();
    if (made) {
        m_awaitingRows = false;
        showRows(std::move(*made), m_madeOrder);
        m_shown = m_made;
        // The maker was created before its listing ended, so m_made can carry an earlier number.
        // The rows belong to the listing that has just arrived and get its number; otherwise
        // followData() would take them for outdated and have them made a second time.
        m_shown.listing = m_controller.listingNumber();
    }
    followData();
    const bool doctor = m_controller.settings().activeMode == QLatin1String("arzt");
    showFolderProblem();
    m_modeLine->setText(doctor ? QStringLiteral("Ansicht: Arzt") : QStringLiteral("Ansicht: Personal"));
    // A click on a checkable button toggles that button alone. Both are therefore set from the
    // active mode, which leaves exactly one of them checked.
    m_arztButton->setChecked(doctor);
    m_personalButton->setChecked(!doctor);
    m_moveButton->setText(doctor ? QStringLiteral("Zu Personal") : QStringLiteral("Zu Arzt"));
    m_moveButton->setAccessibleName(m_moveButton->text());
    const bool fhir = m_context.fhirEnabled();
    m_fhirButton->setVisible(fhir);
    updateBar();
    // The automatic assignment runs once the rebuilt list is on screen.
    if (!m_matchPending) {
        // Several rebuilds in the same pass of the event loop share one assignment run: the first
        // sets the timer, the others find the flag raised.
        m_matchPending = true;
        QPointer<VexoDocsScreen> self(this);
        QTimer::singleShot(0, this, [self]() {
            if (!self)
                return;
            // Lowered before the run starts, so that a rebuild caused by the assignment itself can
            // schedule the next run.
            self->m_matchPending = false;
            core::detach(
                DokuActions::checkForPatientMatches(self->m_actions, self->m_controller, self->userName()),
                self->m_log);
        });
    }
}

void VexoDocsScreen::showFolderProblem() {
    // An inbox that could not be looked into lists nothing, like an empty one: the line says which it
    // is, and the message bar says why once, when it happens.
    const QString& problem = m_controller.folderProblem();
    m_folderLine->setText(problem.isEmpty() ? QStringLiteral("Aktueller Ordner (%1)")
                                                  .arg(core::ui::documents::DocumentTableView::fileCount(
                                                      qsizetype(m_controller.files().size())))
                                            : QStringLiteral("Aktueller Ordner nicht erreichbar"));
    m_folderLine->setToolTip(problem);
    m_folderLine->setAccessibleName(problem.isEmpty() ? m_folderLine->text() : problem);
    core::ui::shell::AppStyle::setRole(m_folderLine, problem.isEmpty() ? QString() : QStringLiteral("error"));
    if (problem.isEmpty())
        m_toldProblem.clear();
    // Told where the user looks: a problem found while another module is shown waits for this screen.
    if (problem.isEmpty() || problem == m_toldProblem || !isVisible())
        return;
    // Noted only when the message is really shown, so a problem that was skipped on a hidden
    // screen is still told by showEvent(). The same text at the next listing stays silent, while a
    // reachable folder in between clears the note and lets it be told again.
    m_toldProblem = problem;
    QPointer<VexoDocsScreen> self(this);
    m_messages->showMessage(
        problem, core::ui::shell::MessageBar::Kind::Error, core::ui::shell::MessageBar::kActionDurationMs,
        core::ui::shell::MessageBar::Action{QStringLiteral("Ordner einstellen"), [self]() {
                                                if (self)
                                                    self->openSettings();
                                            }});
}

void VexoDocsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showFolderProblem();
}

void VexoDocsScreen::openSettings() {
    auto* dialog = new DokuSettingsDialog(m_controller, *m_context.dialogs, m_context.logDatabase, this);
    // open() returns at once and the dialog lives on after this function, so it is left to free
    // itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void VexoDocsScreen::updateBar() {
    const qsizetype n = m_model->selection().size();
    for (QPushButton* b : {m_moveButton, m_pvsButton, m_fhirButton, m_gdtButton, m_deleteButton})
        b->setEnabled(n >= 1);
    // openRename() works on a single name, so two or more selected documents turn the button off
    // as well.
    m_renameButton->setEnabled(n == 1);
}

// Takes names out of the selection that the controller no longer finds, for example after another
// program removed the file, and tells whether anything is left. Of three selected documents with
// one gone, two stay and the answer is true. The actions on the selection call it first, so that
// they start from names that still exist in the list.
bool VexoDocsScreen::cleanGhostSelections() {
    QStringList kept;
    for (const QString& name : m_model->selection())
        if (m_controller.findFile(name))
            kept << name;
    if (kept != m_model->selection())
        m_model->setSelection(kept);
    return !kept.isEmpty();
}

void VexoDocsScreen::showErrorWithLog(const QString& text) {
    // The organizer has no log panel: the message itself leads into the module's log.
    QPointer<VexoDocsScreen> self(this);
    core::ui::shell::MessageBar::Action openLog{QStringLiteral("Protokoll öffnen"), [self]() {
                                                    if (!self || !self->m_context.dialogs)
                                                        return;
                                                    auto* viewer = new core::ui::settings::LogViewerDialog(
                                                        self->m_context.logDatabase, self->m_log.module(),
                                                        *self->m_context.dialogs, self,
                                                        self->m_context.logOf(core::kSystemModule));
                                                    viewer->setAttribute(Qt::WA_DeleteOnClose);
                                                    viewer->open();
                                                }};
    m_messages->showMessage(text, core::ui::shell::MessageBar::Kind::Error,
                            core::ui::shell::MessageBar::kActionDurationMs, std::move(openLog));
}

void VexoDocsScreen::triggerMove() {
    if (!cleanGhostSelections()) {
        showMessage(QStringLiteral("Verschieben: Bitte wählen Sie zuerst mindestens eine Datei aus."),
                    core::ui::shell::MessageBar::Kind::Error, 2000);
        return;
    }
    const QString target = m_controller.settings().activeMode == QLatin1String("arzt")
                               ? QStringLiteral("personal")
                               : QStringLiteral("arzt");
    QPointer<VexoDocsScreen> self(this);
    // The selection is not emptied here but in the callback, so it stays as it is until
    // moveFiles() reports back.
    core::detach(DokuActions::moveFiles(m_actions, m_controller, target, userName(), m_model->selection(),
                                        [self]() {
                                            if (self)
                                                self->clearSelection();
                                        }),
                 m_log);
}

void VexoDocsScreen::triggerMoveToPvs() {
    // updateBar() already turns the button off without a selection. This return covers selected
    // files that have vanished from the list since, and it gives no message.
    if (!cleanGhostSelections())
        return;
    QPointer<VexoDocsScreen> self(this);
    core::detach(DokuActions::moveFiles(m_actions, m_controller, QStringLiteral("pvs"), userName(),
                                        m_model->selection(),
                                        [self]() {
                                            if (self)
                                                self->clearSelection();
                                        }),
                 m_log);
}

void VexoDocsScreen::triggerFhirExport() {
    if (!cleanGhostSelections()) {
        showMessage(QStringLiteral("FHIR-Export: Bitte wählen Sie zuerst mindestens eine Datei aus."),
                    core::ui::shell::MessageBar::Kind::Error, 2000);
        return;
    }
    QPointer<VexoDocsScreen> self(this);
    core::detach(DokuActions::exportToFhir(m_actions, m_controller, userName(), m_model->selection(),
                                           [self]() {
                                               if (self)
                                                   self->clearSelection();
                                           }),
                 m_log);
}

void VexoDocsScreen::triggerGdtExport() {
    if (!cleanGhostSelections()) {
        showMessage(QStringLiteral("GDT-Export: Bitte wählen Sie zuerst mindestens eine Datei aus."),
                    core::ui::shell::MessageBar::Kind::Error, 2000);
        return;
    }
    QPointer<VexoDocsScreen> self(this);
    core::detach(DokuActions::exportToGdt(m_actions, m_controller, userName(), m_model->selection(),
                                          [self]() {
                                              if (self)
                                                  self->clearSelection();
                                          }),
                 m_log);
}

void VexoDocsScreen::triggerRename() {
    // The count is taken after the cleaning, so it refers to the documents that still exist.
    if (!cleanGhostSelections() || m_model->selection().size() != 1)
        return;
    openRename(m_model->selection().front());
}

void VexoDocsScreen::openRename(const QString& fileName) {
    const DokuFile* file = m_controller.findFile(fileName);
    if (!file)
        return;
    QPointer<VexoDocsScreen> self(this);
    auto* dialog = new DokuRenameDialog(m_controller, *file, userName(), [self]() {
        if (self)
            self->clearSelection();
    });
    // The dialog is made without a parent and gets one here. The window type has to be given
    // along, because setParent() without it would embed the dialog in the screen as an ordinary
    // child widget.
    dialog->setParent(this, Qt::Dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void VexoDocsScreen::openDiagnoses(const QString& fileName) {
    const DokuFile* file = m_controller.findFile(fileName);
    if (!file)
        return;
    auto* dialog = new DokuDiagnosesDialog(m_controller, *file, m_actions, userName(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// The names of the actions are the ones onRowAction() compares with; a new action needs a branch
// there or a click on it has no effect. The diagnoses entry appears in the doctor's mode only,
// also when there are none: with three it carries the number 3, without any it says so.
QList<core::ui::documents::DocumentTableView::Action> VexoDocsScreen::rowActions(int row) const {
    const DokuRow* r = m_model->rowAt(row);
    if (!r)
        return {};
    const bool doctor = m_controller.settings().activeMode == QLatin1String("arzt");
    QList<core::ui::documents::DocumentTableView::Action> actions;
    if (doctor)
        actions << core::ui::documents::DocumentTableView::Action{
            QStringLiteral("diagnoses"),
            {},
            r->file.hasDiagnoses
                ? QStringLiteral("Gefundene Diagnosen sichten (%1)").arg(r->file.diagnoses.size())
                : QStringLiteral("Keine Diagnosen gefunden"),
            r->file.hasDiagnoses};
    actions << core::ui::documents::DocumentTableView::Action{
        QStringLiteral("move"), {}, doctor ? QStringLiteral("Zu Personal") : QStringLiteral("Zu Arzt")};
    actions << core::ui::documents::DocumentTableView::Action{
        QStringLiteral("pvs"), {}, QStringLiteral("Manuell im PVS")};
    actions += core::ui::documents::DocumentTableView::handOverActions(m_context.fhirEnabled());
    return actions;
}

void VexoDocsScreen::onRowAction(int row, const QString& action) {
    const DokuRow* r = m_model->rowAt(row);
    if (!r)
        return;
    // The name is copied because r points into the model's rows, which a new listing can replace
    // while the action is still running.
    const QString name = r->file.fileName;
    QPointer<VexoDocsScreen> self(this);
    // A row action works on its document alone and takes only that name out of the selection.
    const auto done = [self, name]() {
        if (self)
            self->m_model->deselect(name);
    };
    const bool doctor = m_controller.settings().activeMode == QLatin1String("arzt");
    if (action == QLatin1String("open")) {
        openDocument(name);
    } else if (action == QLatin1String("editId")) {
        core::detach(editId(name), m_log);
    } else if (action == QLatin1String("copyName")) {
        // Copies the name as shown in the table, in the form "last name, first name". Without a
        // first name the last name stands alone, with no comma trailing.
        const QString text = r->shownFirstName.isEmpty()
                                 ? r->shownLastName
                                 : r->shownLastName + QStringLiteral(", ") + r->shownFirstName;
        m_context.dialogs->setClipboardText(text);
        showMessage(QStringLiteral("Name in Zwischenablage kopiert"),
                    core::ui::shell::MessageBar::Kind::Success, 1000);
    } else if (action == QLatin1String("copyDob")) {
        m_context.dialogs->setClipboardText(core::Patient::formatDob(r->shownDob));
        showMessage(QStringLiteral("Datum in Zwischenablage kopiert"),
                    core::ui::shell::MessageBar::Kind::Success, 1000);
    } else if (action == QLatin1String("store"))
        core::detach(storePatient(*r), m_log);
    else if (action == QLatin1String("diagnoses"))
        openDiagnoses(name);
    else if (action == QLatin1String("move"))
        core::detach(DokuActions::moveFiles(m_actions, m_controller,
                                            doctor ? QStringLiteral("personal") : QStringLiteral("arzt"),
                                            userName(), {name}, done),
                     m_log);
    else if (action == QLatin1String("pvs"))
        core::detach(
            DokuActions::moveFiles(m_actions, m_controller, QStringLiteral("pvs"), userName(), {name}, done),
            m_log);
    else if (action == QLatin1String("fhir"))
        core::detach(DokuActions::exportToFhir(m_actions, m_controller, userName(), {name}, done), m_log);
    else if (action == QLatin1String("gdt"))
        core::detach(DokuActions::exportToGdt(m_actions, m_controller, userName(), {name}, done), m_log);
    else if (action == QLatin1String("rename"))
        openRename(name);
    else if (action == QLatin1String("delete"))
        core::detach(DokuActions::deleteFiles(m_actions, m_controller, userName(), {name}, done), m_log);
}

// Adds the row's patient to the patient table and then writes the stored record back to the
// document. The row is taken by value, since the model may replace its own while this waits.
// Without a patient database nothing happens.
QCoro::Task<> VexoDocsScreen::storePatient(DokuRow row) {
    if (!m_context.patientDb)
        co_return;
    QPointer<VexoDocsScreen> self(this);
    const QString user = userName();
    QCoro::Task<std::optional<core::Patient>> adding = core::ui::documents::storeDocumentPatient(
        m_actions, {row.shownDob, row.shownFirstName, row.file.patientId, row.shownLastName, {}});
    const std::optional<core::Patient> stored = co_await std::move(adding);
    // When nothing was stored, the document keeps its data, because only a stored patient is
    // written back.
    if (!self || !stored)
        co_return;
    QCoro::Task<bool> writing = m_controller.updatePatientInfo(row.file.fileName, *stored, user);
    co_await std::move(writing);
}

void VexoDocsScreen::triggerDelete() {
    if (!cleanGhostSelections())
        return;
    QPointer<VexoDocsScreen> self(this);
    core::detach(DokuActions::deleteFiles(m_actions, m_controller, userName(), m_model->selection(),
                                          [self]() {
                                              if (self)
                                                  self->clearSelection();
                                          }),
                 m_log);
}

QCoro::Task<> VexoDocsScreen::editId(QString fileName) {
    const DokuFile* file = m_controller.findFile(fileName);
    if (!file)
        co_return;
    // The pointer leads into the controller's list, which can change while the dialog is open. The
    // copy keeps the old ID for the comparison below.
    const DokuFile doc = *file;
    QPointer<VexoDocsScreen> self(this);
    QCoro::Task<std::optional<QString>> asking =
        core::ui::shell::askDialog(m_context.dialogs, QStringLiteral("dokuEditIdDialog"), [this, doc]() {
            return platform::awaitDialog(new DokuEditIdDialog(doc, this), [](DokuEditIdDialog& answered) {
                return answered.result() == QDialog::Accepted ? std::optional<QString>(answered.enteredId())
                                                              : std::nullopt;
            });
        });
    const std::optional<QString> entered = co_await std::move(asking);
    if (!self || !entered)
        co_return;
    const QString id = *entered;
    // An unchanged ID writes nothing. The placeholder "-" counts as empty, so leaving the field
    // empty for such a document is no change either, whereas emptying an ID of 4711 does go on to
    // the write.
    if (id == doc.patientId || (id.isEmpty() && doc.patientId == QLatin1String("-")))
        co_return;
    core::Patient patient;
    patient.id = id;
    QCoro::Task<bool> writing = m_controller.updatePatientInfo(fileName, patient, userName());
    co_await std::move(writing);
}

void VexoDocsScreen::onCellClicked(const QModelIndex& index) {
    // A click on a button within the row must not open the document as well, and the selection
    // column is left out for the same reason. A click in the ID column edits the ID, and one in
    // any other column opens the document.
    const bool onButton = m_table->takeButtonClick();
    const DokuRow* row = m_model->rowAt(index.row());
    if (!row || onButton || index.column() == DokuListModel::Selected)
        return;
    const QString name = row->file.fileName;
    if (index.column() == DokuListModel::PatientId) {
        core::detach(editId(name), m_log);
        return;
    }
    openDocument(name);
}

void VexoDocsScreen::openDocument(const QString& name) {
    core::detach(m_controller.openFile(name, userName()), m_log);
    // Opening runs detached, so the document is selected without waiting for it. The action bar
    // works on the selection and thereby applies to the document just opened.
    m_model->select(name);
}

} // namespace vexo::documents
