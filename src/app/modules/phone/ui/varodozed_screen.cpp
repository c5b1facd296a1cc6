/*
 * Shows the phone transcripts in a list beside the detail of the selected one, and turns clicks,
 * keys and menu choices into calls on the controller, which holds both the transcripts and the
 * selection. The constructor builds the widgets once; after that rebuild() fills them from the
 * controller's state whenever it reports a change, so a handler changes the controller and leaves
 * the redrawing to that signal. The actions painted into a row and those of its context menu meet
 * in one dispatcher that works by transcript id. Work that waits for a dialog or for storage runs
 * as a detached coroutine, which takes ids by value and checks that the screen still exists after
 * a dialog. The divider is kept as a ratio, from which the pane widths are worked out anew at each
 * resize.
 */
#include "modules/phone/ui/varodozed_screen.h"
#include "modules/phone/transcript.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "core/app_icons.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "core/ui/shell/app_shell.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/dialog_parts.h"
#include "modules/phone/ui/assign_dialog.h"
#include "modules/phone/ui/edit_id_dialog.h"
#include "modules/phone/ui/transcript_list_model.h"
#include "modules/phone/ui/transcript_text.h"
#include "modules/phone/ui/varodozed_settings_dialog.h"
#include "modules/phone/varodozed_controller.h"
#include "platform/dialog_service.h"
#include "platform/url_launcher.h"

namespace vexo::phone::ui {

namespace {

// The first two are entries of the filter box and at the same time the values passes() compares
// with, because m_filter holds the chosen entry's text.
const QString kAll = QStringLiteral("Alle");
const QString kUnassigned = QStringLiteral("Nicht zugewiesen");
const QString kNoneInView = QStringLiteral("Keine Transkripte in dieser Ansicht gefunden.");

QPushButton* pushButton(const QString& text, const QString& objectName, const QString& role = {}) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    // Inside a dialog Qt lets an auto-default button answer Return; switched off, the key stays
    // with the field that has the focus.
    button->setAutoDefault(false);
    // A button without a role gets no property at all, rather than an empty one.
    if (!role.isEmpty())
        button->setProperty("role", role);
    return button;
}

// The one text serves as label, accessible name and tooltip. That matters for the note button,
// which is switched to icon only later: its words then remain in the tooltip and for the screen
// reader.
QToolButton* toolButton(const QString& text, const QString& objectName, const QIcon& icon = {}) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setToolTip(text);
    if (!icon.isNull()) {
        button->setIcon(icon);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    return button;
}

} // namespace

// Splits a width into list and detail with the divider taken out, so the two and the divider add
// up to the width as long as it has room for the minimums. It reads no widget, only its arguments
// and the constants.
std::pair<int, int> VarodozedUI::paneWidths(int width, double ratio, int readableList) {
    // The ratio marks the middle of the divider, so half of the divider comes off the list's
    // share: 0.4 of 1000 gives 400 less half the divider.
    const int byRatio = int(ratio * width) - kDividerWidth / 2;
    // The list is widened to its readable width, but only as far as the detail keeps its minimum.
    // With a share of 300, a readable width of 450 and room for 400 the list gets 400; with room
    // for 600 it gets 450. A share that is already larger than the room passes through here and is
    // cut back by the detail check below.
    const int list =
        std::min(std::max(byRatio, readableList), std::max(byRatio, width - kMinDetailWidth - kDividerWidth));
    // A list below its minimum is raised to it and the detail takes the rest. The floor at zero
    // keeps a window narrower than the list and divider from producing a negative size.
    if (list < kMinListWidth)
        return {kMinListWidth, std::max(0, width - kMinListWidth - kDividerWidth)};
    const int detail = width - list - kDividerWidth;
    // Reached when the ratio puts the divider too far to the right: the detail gets its minimum
    // and the list gives up the difference, again not below zero.
    if (detail < kMinDetailWidth)
        return {std::max(0, width - kMinDetailWidth - kDividerWidth), kMinDetailWidth};
    return {list, detail};
}

// Turns a move of the divider in pixels into a new ratio: 50 pixels of 1000 take 0.4 to 0.45, and
// 600 pixels would give 1.0, which is held at 0.8. A splitter that has no width yet leaves the
// ratio alone, which also avoids dividing by zero.
double VarodozedUI::draggedRatio(double ratio, int dx, int width) {
    if (width <= 0)
        return ratio;
    return std::clamp(ratio + double(dx) / width, 0.2, 0.8);
}

// A transcript has to belong to the view and to the filter. Done ones appear only in the done
// view; each other status, priority included, belongs to the open view. The unassigned entry asks
// for an empty assignee, any other entry except "Alle" for exactly that user name.
bool VarodozedUI::passes(const Transcript& t, View view, const QString& filter) {
    if (t.isDone() != (view == View::Done))
        return false;
    return filter == kUnassigned ? t.assignedUser.isEmpty() : (filter == kAll || t.assignedUser == filter);
}

// Keeps the order of the input. rebuildList() applies the same passes() test, so both agree on
// what is in view.
QList<Transcript> VarodozedUI::visibleTranscripts(const QList<Transcript>& all, View view,
                                                  const QString& filter) {
    QList<Transcript> out;
    for (const Transcript& t : all)
        if (passes(t, view, filter))
            out.append(t);
    return out;
}

// Assign and InProgress store the same status; they differ only in whose name applyStatusChoice()
// writes with it.
QString VarodozedUI::statusOf(StatusChoice choice) {
    switch (choice) {
    case StatusChoice::InProgress:
    case StatusChoice::Assign:
        return QString::fromLatin1(Transcript::kInProgress);
    case StatusChoice::Priority:
        return QString::fromLatin1(Transcript::kPriority);
    case StatusChoice::Done:
        return QString::fromLatin1(Transcript::kDone);
    case StatusChoice::None:
        break;
    }
    return QString::fromLatin1(Transcript::kNone);
}

// The order of the build steps matters. The list pane comes before the detail pane, because the
// heading's event filter is installed with the detail and eventFilter() reads m_list for each
// event it sees. The splitter needs the finished detail stack, and the first rebuild() comes last
// because it fills widgets of all the parts.
VarodozedUI::VarodozedUI(VarodozedController& controller, const core::AppContext& context,
                         platform::UrlLauncher& launcher, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_context(context)
    , m_launcher(launcher)
    , m_actions(controller, context, this,
                [this](const QString& text, core::ui::shell::MessageBar::Kind kind, int ms) {
                    showMessage(text, kind, ms);
                }) {
    setObjectName(QStringLiteral("varodozedScreen"));
    QHBoxLayout* header = buildHeader();
    QWidget* listPane = buildListPane();
    buildDetailPane();
    buildSplitter(listPane);

    // Has to exist before the first rebuild(): a folder problem found there is told through
    // showMessage(), which falls back to this bar.
    m_ownMessages = new core::ui::shell::MessageBar(this);
    m_ownMessages->setObjectName(QStringLiteral("phoneMessageBar"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_splitter, 1);
    layout->addWidget(m_ownMessages);

    connect(&m_controller, &VarodozedController::changed, this, &VarodozedUI::rebuild);
    m_context.followChanges(this, [this]() { rebuild(); });
    setTabOrder(m_openView, m_doneView);
    setTabOrder(m_doneView, m_filterBox);
    fitTextAreas();
    rebuild();
}

// The title, the two views, the assignee filter, refreshing and the settings.
QHBoxLayout* VarodozedUI::buildHeader() {
    auto* title = new QLabel(QStringLiteral("Varodozed"));
    title->setProperty("role", QStringLiteral("title"));
    m_openView = pushButton(QStringLiteral("Unerledigt"), QStringLiteral("viewOpenButton"));
    m_doneView = pushButton(QStringLiteral("Erledigt"), QStringLiteral("viewDoneButton"));
    // A click toggles a checkable button by itself. rebuild() then sets both from m_view, so
    // pressing the view that is already shown leaves it checked.
    for (QPushButton* b : {m_openView, m_doneView})
        b->setCheckable(true);
    connect(m_openView, &QPushButton::clicked, this, [this]() { setView(View::Open); });
    connect(m_doneView, &QPushButton::clicked, this, [this]() { setView(View::Done); });
    m_filterBox = new QComboBox;
    m_filterBox->setObjectName(QStringLiteral("assigneeFilter"));
    m_filterBox->setAccessibleName(QStringLiteral("Zugewiesen an"));
    m_filterBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Qt emits activated only for a choice made by the user, so filling the box from code in
    // rebuildFilter() does not come back as a new filter.
    connect(m_filterBox, &QComboBox::activated, this,
            [this](int index) { setAssigneeFilter(m_filterBox->itemText(index)); });
    QToolButton* refresh = toolButton(QStringLiteral("Aktualisieren"), QStringLiteral("refreshButton"),
                                      core::appIcon(core::AppIcon::Refresh));
    connect(refresh, &QToolButton::clicked, this,
            [this]() { core::detach(m_controller.refreshTranscripts(), m_controller.log()); });
    QToolButton* settings = toolButton(QStringLiteral("Einstellungen"), QStringLiteral("settingsButton"),
                                       core::appIcon(core::AppIcon::Preferences));
    connect(settings, &QToolButton::clicked, this, [this]() {
        // open() returns at once, so the dialog lives beyond this handler and deletes itself when
        // it is closed.
        auto* dialog = new VarodozedSettingsDialog(m_controller, m_context, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    auto* header = new QHBoxLayout;
    header->addWidget(title);
    header->addSpacing(12);
    header->addWidget(m_openView);
    header->addWidget(m_doneView);
    header->addSpacing(12);
    // A screen reader reads the drop-down by its value ("Alle") and what it chooses by its label: one
    // for the screen reader only, the header has no room for its words at the largest text.
    auto* filterLabel = new QLabel(QStringLiteral("Zugewiesen an"));
    filterLabel->setBuddy(m_filterBox);
    header->addWidget(filterLabel);
    filterLabel->hide();
    header->addWidget(m_filterBox);
    header->addStretch();
    header->addWidget(refresh);
    header->addWidget(settings);
    return header;
}

// The transcripts of the view: a note when there are none, the list under its headings, or why the
// folder could not be looked at.
QWidget* VarodozedUI::buildListPane() {
    auto* listPane = new QWidget;
    listPane->setObjectName(QStringLiteral("listPane"));
    listPane->setMinimumWidth(kMinListWidth);
    auto* listColumn = new QVBoxLayout(listPane);
    listColumn->setContentsMargins(0, 0, 0, 0);
    m_listStack = new QStackedWidget;
    auto* empty = m_emptyLabel = new QLabel(kNoneInView);
    empty->setObjectName(QStringLiteral("emptyListLabel"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setProperty("role", QStringLiteral("muted"));
    empty->setWordWrap(true);
    QWidget* table = buildTranscriptTable();
    // A folder that could not be looked at is no empty folder: it says so, with the path and why.
    m_folderProblem = new QLabel;
    m_folderProblem->setObjectName(QStringLiteral("folderProblemLabel"));
    m_folderProblem->setAlignment(Qt::AlignCenter);
    m_folderProblem->setWordWrap(true);
    m_folderProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // showFolderProblem() picks these pages by number: 0 is the note, 1 the list, 2 the folder
    // problem. A new page belongs at the end, or the numbers there have to follow.
    m_listStack->addWidget(empty);
    m_listStack->addWidget(table);
    m_listStack->addWidget(m_folderProblem);
    listColumn->addWidget(m_listStack);
    return listPane;
}

// Puts the headings and the list into one page as siblings. The rows are not widgets: the model
// holds them, the delegate paints them and reports clicks as signals, which lead to select() and
// rowPartClicked().
QWidget* VarodozedUI::buildTranscriptTable() {
    auto* table = new QWidget;
    auto* tableColumn = new QVBoxLayout(table);
    tableColumn->setContentsMargins(0, 0, 0, 0);
    tableColumn->setSpacing(0);
    // The headings are placed by the rows' own column geometry (layoutHeadings), so each stays over
    // its column at every width and text size.
    m_headingRow = new QWidget;
    m_headingRow->setObjectName(QStringLiteral("listHeadings"));
    const char* const titles[] = {"", "ID", "Nachname,\nVorname", "Geb.Datum", "Telefon", "Zeit", ""};
    for (const char* title : titles) {
        auto* label = new QLabel(m_headingRow);
        label->setProperty("role", QStringLiteral("muted"));
        // The label's visible text may be shortened to its column, so the full title is kept in a
        // property and layoutHeadings() starts from it each time. The labels have to stay in the
        // order of the delegate's columns, since they are matched by index.
        label->setProperty("title", QString::fromUtf8(title));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_headings << label;
    }
    // One painted line per transcript: ten thousand of them cost no more than the visible ones.
    m_rows = new TranscriptListModel(this);
    // The model gets the question instead of an answer: rowFor() hands rows over with the answer
    // marked as not known. An answer can change with the patient table, which is why its change
    // signal makes the model forget them.
    m_rows->setAddPatientRule([this](const Transcript& t) { return m_actions.canAddPatient(t); });
    if (m_context.patientDb)
        connect(m_context.patientDb, &core::PatientDbController::changed, m_rows,
                &TranscriptListModel::forgetAddPatientAnswers);
    m_rowDelegate = new TranscriptRowDelegate(this);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("transcriptList"));
    m_list->setAccessibleName(QStringLiteral("Transkripte"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setResizeMode(QListView::Adjust);
    // The selected transcript belongs to the controller and is painted through the row's look. The
    // view's own current index is only the keyboard's position, which can be on another row.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(m_rowDelegate);
    // The keyboard's way to open a row: Qt emits activated for a key such as Return.
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& index) {
        select(index.data(TranscriptListModel::kIdRole).toString());
    });
    connect(m_rowDelegate, &TranscriptRowDelegate::selectRequested, this, &VarodozedUI::select);
    connect(m_rowDelegate, &TranscriptRowDelegate::partClicked, this, &VarodozedUI::rowPartClicked);
    // The small actions painted into a row are mouse targets; the menu key, Shift+F10 and a right click
    // offer the same actions of the current (or clicked) row as a menu.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { showRowMenu(m_list->indexAt(pos)); });
    // Two filters are needed: keys, focus and font changes arrive at the list itself, while the
    // width the rows really have changes at the viewport, for example when the vertical scroll bar
    // appears.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    tableColumn->addWidget(m_headingRow);
    tableColumn->addWidget(m_list, 1);
    return table;
}

// The selected transcript, or a note that none is.
void VarodozedUI::buildDetailPane() {
    m_detailStack = new QStackedWidget;
    m_detailStack->setObjectName(QStringLiteral("detailPane"));
    auto* none = new QLabel(QStringLiteral("Kein Transkript ausgewählt"));
    none->setObjectName(QStringLiteral("noSelectionLabel"));
    none->setAlignment(Qt::AlignCenter);
    none->setProperty("role", QStringLiteral("muted"));
    auto* detail = new QWidget;
    auto* detailColumn = new QVBoxLayout(detail);
    detailColumn->addLayout(buildDetailHeading());
    detailColumn->addWidget(buildStatusButtons());
    detailColumn->addLayout(buildHandOverRow());

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    detailColumn->addWidget(line);
    m_text = new QPlainTextEdit;
    m_text->setObjectName(QStringLiteral("transcriptText"));
    m_text->setAccessibleName(QStringLiteral("Nachricht"));
    m_text->setReadOnly(true);
    // Height beyond the least heights is shared with the notes in the proportion 3 to 2.
    detailColumn->addWidget(m_text, 3);
    m_textCut = new QLabel;
    m_textCut->setObjectName(QStringLiteral("textCutLabel"));
    m_textCut->setProperty("role", QStringLiteral("muted"));
    m_textCut->setWordWrap(true);
    detailColumn->addWidget(m_textCut);
    buildNotes(detailColumn);
    // rebuildDetail() relies on this order: page 0 is the note, page 1 the detail.
    m_detailStack->addWidget(none);
    m_detailStack->addWidget(detail);
}

QHBoxLayout* VarodozedUI::buildDetailHeading() {
    m_heading = new QLabel;
    m_heading->setObjectName(QStringLiteral("detailHeading"));
    m_heading->setProperty("role", QStringLiteral("heading"));
    m_heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_heading->setWordWrap(true);
    // A heading on two lines (a long name, large text) makes room for itself: the splitter doesn't
    // pass on a height that follows the width, so the buttons below would be pressed flat instead.
    m_heading->installEventFilter(this);
    m_headingIcon = new QLabel;
    m_headingIcon->setObjectName(QStringLiteral("detailHeadingIcon"));
    auto* headingLine = new QHBoxLayout;
    headingLine->addWidget(m_headingIcon, 0, Qt::AlignTop);
    headingLine->addWidget(m_heading, 1);
    return headingLine;
}

QWidget* VarodozedUI::buildStatusButtons() {
    // The three buttons sit in a widget of their own so that rebuildDetail() can hide them
    // together for a transcript that is done.
    m_statusButtons = new QWidget;
    auto* statusRow = new QHBoxLayout(m_statusButtons);
    statusRow->setContentsMargins(0, 0, 0, 0);
    QPushButton* priority = pushButton(QStringLiteral("Wichtig"), QStringLiteral("priorityButton"),
                                       QStringLiteral("destructive"));
    QPushButton* assign = pushButton(QStringLiteral("Zuweisen"), QStringLiteral("assignButton"));
    QPushButton* done =
        pushButton(QStringLiteral("Erledigt"), QStringLiteral("doneButton"), QStringLiteral("primary"));
    statusRow->addWidget(priority);
    statusRow->addWidget(assign);
    statusRow->addWidget(done);
    statusRow->addStretch();
    connect(priority, &QPushButton::clicked, this, [this]() {
        // The buttons outlive many selections, so the selected transcript is asked for at the
        // click. Passing no assignee leaves the present one in place.
        if (const Transcript* t = m_controller.selected())
            core::detach(setStatus(t->id, QString::fromLatin1(Transcript::kPriority), std::nullopt),
                         m_controller.log());
    });
    connect(assign, &QPushButton::clicked, this,
            [this]() { core::detach(assignSelected(), m_controller.log()); });
    connect(done, &QPushButton::clicked, this, [this]() {
        const Transcript* t = m_controller.selected();
        if (!t)
            return;
        core::detach(setStatus(t->id, QString::fromLatin1(Transcript::kDone), std::nullopt),
                     m_controller.log());
        // The status change is not awaited here. setStatus() has taken its own copy of the id, so
        // clearing the selection does not change which transcript is written. The detail closes
        // and an unsent note is dropped with it.
        m_noteInput->clear();
        m_controller.setSelected(QString());
    });
    return m_statusButtons;
}

QBoxLayout* VarodozedUI::buildHandOverRow() {
    m_handOver = new QBoxLayout(QBoxLayout::LeftToRight);
    QPushButton* send =
        pushButton(QStringLiteral("An PVS"), QStringLiteral("sendToPvsButton"), QStringLiteral("primary"));
    auto* more = new QToolButton;
    more->setObjectName(QStringLiteral("exportMenuButton"));
    more->setAccessibleName(QStringLiteral("Weitere Export-Optionen"));
    more->setToolTip(QStringLiteral("Weitere Export-Optionen"));
    more->setArrowType(Qt::DownArrow);
    // The button has no action of its own; a press opens the menu directly.
    more->setPopupMode(QToolButton::InstantPopup);
    // setMenu() does not take ownership, so the button is made the menu's parent and the menu goes
    // with it.
    auto* exportMenu = new QMenu(more);
    exportMenu->setObjectName(QStringLiteral("exportMenu"));
    QAction* gdt = exportMenu->addAction(QStringLiteral("GDT-Export"));
    gdt->setObjectName(QStringLiteral("gdtExportAction"));
    more->setMenu(exportMenu);
    // The transcript is handed on by id, not by pointer, because the export can wait for dialogs
    // while the controller's list changes.
    connect(send, &QPushButton::clicked, this, [this]() {
        if (const Transcript* t = m_controller.selected())
            core::detach(m_actions.exportToFhir(t->id), m_controller.log());
    });
    connect(gdt, &QAction::triggered, this, [this]() {
        if (const Transcript* t = m_controller.selected())
            core::detach(m_actions.exportToGdt(t->id), m_controller.log());
    });
    QPushButton* play =
        pushButton(QStringLiteral("Audio-Aufzeichnung abspielen"), QStringLiteral("playAudioButton"));
    connect(play, &QPushButton::clicked, this,
            [this]() { core::detach(m_controller.playAudio(), m_controller.log()); });
    QPushButton* remove = pushButton(QStringLiteral("Nachricht löschen"), QStringLiteral("deleteButton"),
                                     QStringLiteral("destructive"));
    connect(remove, &QPushButton::clicked, this, [this]() {
        if (const Transcript* t = m_controller.selected())
            core::detach(deleteTranscriptDialog(t->id), m_controller.log());
    });
    // The hand-over on the left, playing and deleting on the right; a narrow detail (a small window,
    // large text) puts the right pair on a line of its own instead of pushing the screen wider.
    auto* handOverStart = new QHBoxLayout;
    handOverStart->addWidget(send);
    handOverStart->addWidget(more);
    handOverStart->addStretch();
    auto* handOverEnd = new QHBoxLayout;
    handOverEnd->addStretch();
    handOverEnd->addWidget(play);
    handOverEnd->addWidget(remove);
    // These two groups are what applyPaneWidths() adds up to decide between one line and two. It
    // counts a single spacing for the single gap between them, so a third group would need
    // another. The stretch on the first one keeps the second at the right edge.
    m_handOver->addLayout(handOverStart, 1);
    m_handOver->addLayout(handOverEnd);
    return m_handOver;
}

// The notes of the transcript and the line to add one.
void VarodozedUI::buildNotes(QVBoxLayout* column) {
    auto* notesHeading = new QLabel(QStringLiteral("Notizen"));
    QFont bold = notesHeading->font();
    bold.setBold(true);
    notesHeading->setFont(bold);
    column->addWidget(notesHeading);
    auto* notesScroll = new QScrollArea;
    m_notesScroll = notesScroll;
    notesScroll->setObjectName(QStringLiteral("notesList"));
    // The inner widget follows the width of the area, so long notes wrap instead of running out to
    // the side.
    notesScroll->setWidgetResizable(true);
    // Tab goes to the notes themselves, which the area scrolls into view.
    notesScroll->setFocusPolicy(Qt::NoFocus);
    auto* notes = new QWidget;
    // Only the contents of this layout change: rebuildDetail() empties and refills it, while the
    // widget and the scroll area stay.
    m_notesLayout = new QVBoxLayout(notes);
    notesScroll->setWidget(notes);
    column->addWidget(notesScroll, 2);
    auto* noteRow = new QHBoxLayout;
    m_noteInput = new QLineEdit;
    m_noteInput->setObjectName(QStringLiteral("noteInput"));
    m_noteInput->setAccessibleName(QStringLiteral("Notiz hinzufügen"));
    m_noteInput->setPlaceholderText(QStringLiteral("Notiz hinzufügen..."));
    QToolButton* sendNote = toolButton(QStringLiteral("Notiz senden"), QStringLiteral("sendNoteButton"),
                                       core::appIcon(core::AppIcon::Send));
    sendNote->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Return and the button take the same route, so the checks for empty text and a missing
    // selection stand in one place.
    connect(m_noteInput, &QLineEdit::returnPressed, this, &VarodozedUI::submitNote);
    connect(sendNote, &QToolButton::clicked, this, &VarodozedUI::submitNote);
    noteRow->addWidget(m_noteInput, 1);
    noteRow->addWidget(sendNote);
    column->addLayout(noteRow);
}

void VarodozedUI::buildSplitter(QWidget* listPane) {
    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->setObjectName(QStringLiteral("phoneSplitter"));
    m_splitter->setHandleWidth(kDividerWidth);
    // Without this the splitter would let a drag fold a pane away to nothing, past its minimum
    // width.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(listPane);
    m_splitter->addWidget(m_detailStack);
    // Qt has already moved the panes when this arrives; the position is turned into a ratio and
    // the widths are set again with the limits applied. The flag leaves out moves that
    // applyPaneWidths() makes itself, which would otherwise feed back into the ratio.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this](int pos, int) {
        if (m_applyingWidths)
            return;
        const int width = m_splitter->width();
        // The step is measured from the width the stored ratio stands for, not from the last mouse
        // position, so rounding does not add up over a drag. If the ratio stands for 400 and the
        // divider is now at 430 of 1000, the ratio grows by 0.03.
        const int current = paneWidths(width, m_ratio).first;
        m_ratio = draggedRatio(m_ratio, pos - current, width);
        applyPaneWidths();
    });
}

VarodozedUI::~VarodozedUI() = default;

// The least heights are counted in text lines, so another font size needs them worked out again.
void VarodozedUI::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitTextAreas();
}

void VarodozedUI::fitTextAreas() {
    // The message and the notes scroll: each keeps two lines of its text at least (not the frames'
    // larger default), so a small window (1024×600 at 125 %) shows the whole detail down to the note
    // field without scrolling the page.
    for (QAbstractScrollArea* area : {static_cast<QAbstractScrollArea*>(m_text), m_notesScroll})
        area->setMinimumHeight(2 * area->fontMetrics().lineSpacing() + 2 * area->frameWidth() + 12);
}

// Setting the widths at each resize keeps the user's ratio, where the splitter would share out the
// change by its own rules.
void VarodozedUI::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyPaneWidths();
}

// Works out both widths first, then fits the hand-over buttons to the detail's width, and only
// then moves the splitter. Changing the direction first matters because it changes the least width
// the detail asks for.
void VarodozedUI::applyPaneWidths() {
    const auto [list, detail] =
        paneWidths(m_splitter->width(), m_ratio, TranscriptRowDelegate::readableWidth(m_list->font()));
    // The hand-over buttons on one line when the detail has the room for them, else on two: the
    // detail's least width follows, so the screen is never wider than its page for their sake.
    int oneLine = std::max(0, m_handOver->spacing());
    for (int i = 0; i < m_handOver->count(); ++i)
        oneLine += m_handOver->itemAt(i)->minimumSize().width();
    // The buttons have only the detail's width less the side margins of its page: with 400 and
    // margins of 9 on each side, 382 remain. The margins stay zero as long as the row belongs to
    // no widget.
    QMargins margins;
    if (QWidget* detailPage = m_handOver->parentWidget())
        margins = detailPage->layout()->contentsMargins();
    const QBoxLayout::Direction direction = detail >= oneLine + margins.left() + margins.right()
                                                ? QBoxLayout::LeftToRight
                                                : QBoxLayout::TopToBottom;
    // Done only when the direction really changes, since this runs at each resize.
    // updateGeometry() announces that the splitter's size hints may be different now.
    if (m_handOver->direction() != direction) {
        m_handOver->setDirection(direction);
        m_splitter->updateGeometry();
    }
    m_applyingWidths = true;
    m_splitter->setSizes({list, detail});
    m_applyingWidths = false;
}

QString VarodozedUI::userName() const {
    return m_actions.userName();
}

// A missing user table counts as nobody signed in. The name alone would not tell, because
// userName() then answers with a placeholder and not with an empty text.
bool VarodozedUI::signedIn() const {
    return m_context.userDb && m_context.userDb->currentUser().has_value();
}

// Looks upwards for the shell around this screen and uses its message bar. When the screen stands
// outside a shell, or the shell has no bar, the screen's own bar takes the message.
void VarodozedUI::showMessage(const QString& text, core::ui::shell::MessageBar::Kind kind, int durationMs) {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* shell = qobject_cast<core::ui::shell::AppShell*>(w); shell && shell->messageBar()) {
            shell->messageBar()->showMessage(text, kind, durationMs);
            return;
        }
    }
    m_ownMessages->showMessage(text, kind, durationMs);
}

// The view is stored before the selection is cleared, so a rebuild set off by that already shows
// the new view. The explicit rebuild() makes the switch visible whether or not there was a
// selection to clear.
void VarodozedUI::setView(View view) {
    m_view = view;
    m_noteInput->clear();
    m_controller.setSelected(QString()); // notifies: the screen rebuilds
    rebuild();
}

// The selection is left alone: the detail can go on showing a transcript that the new filter keeps
// out of the list.
void VarodozedUI::setAssigneeFilter(const QString& filter) {
    m_filter = filter;
    rebuild();
}

QList<Transcript> VarodozedUI::visible() const {
    return visibleTranscripts(m_controller.transcripts(), m_view, m_filter);
}

// The list has to be filled before showFolderProblem(), which looks at the number of rows to
// choose between the note and the list.
void VarodozedUI::rebuild() {
    m_openView->setChecked(m_view == View::Open);
    m_doneView->setChecked(m_view == View::Done);
    rebuildFilter();
    rebuildList();
    showFolderProblem();
    rebuildDetail();
}

// Chooses the page of the list pane and words the empty note. A folder that is still awaited gets
// its own note with its path, so waiting for the first transcript does not look like an empty
// view.
void VarodozedUI::showFolderProblem() {
    const QString& problem = m_controller.folderProblem();
    const QString text =
        problem.isEmpty() ? QString() : QStringLiteral("Transkript-Ordner nicht erreichbar: ") + problem;
    m_folderProblem->setText(text);
    const QString& awaited = m_controller.awaitedFolder();
    m_emptyLabel->setText(awaited.isEmpty()
                              ? kNoneInView
                              : QStringLiteral("Noch keine Transkripte. Der Ordner %1 wird angelegt, sobald "
                                               "der Analyse-Server das erste Transkript liefert.")
                                    .arg(awaited));
    // A folder problem takes precedence even when rows are still there; without one, the number of
    // rows decides.
    m_listStack->setCurrentIndex(!text.isEmpty() ? 2 : m_rows->rowCount() == 0 ? 0 : 1);
    // Told once when it appears, not at every pass that meets it again.
    if (!text.isEmpty() && text != m_toldProblem)
        showMessage(text, core::ui::shell::MessageBar::Kind::Error, 8000);
    // Also remembers the empty text once the problem is over, so the same problem is told again if
    // it comes back later.
    m_toldProblem = text;
}

void VarodozedUI::rebuildFilter() {
    QStringList entries{kAll, kUnassigned};
    if (m_context.userDb)
        for (const core::AppUser& user : m_context.userDb->users())
            entries << user.username;
    // A chosen user who left the user table stays as the filter until another is chosen.
    if (!entries.contains(m_filter))
        entries << m_filter;
    // The box is compared with the wanted entries and refilled only when they differ. A rebuild
    // that brings no new user therefore leaves the entries untouched.
    QStringList current;
    for (int i = 0; i < m_filterBox->count(); ++i)
        current << m_filterBox->itemText(i);
    // Clearing, filling and choosing from code each move the current index; listeners should not
    // take that for a choice.
    const QSignalBlocker block(m_filterBox);
    if (current != entries) {
        m_filterBox->clear();
        m_filterBox->addItems(entries);
    }
    // The text is certain to be found, because a filter missing from the user table was added to
    // the entries above.
    m_filterBox->setCurrentText(m_filter);
}

// Turns a transcript into what the model needs to paint it. Being selected outranks the status, so
// a priority transcript loses its priority look while it is open. Another status, including done,
// keeps the default look.
TranscriptListModel::Row VarodozedUI::rowFor(const Transcript& t, const QString& selected) const {
    TranscriptListModel::Row row;
    row.transcript = t;
    if (t.id == selected)
        row.look = TranscriptListModel::Look::Selected;
    else if (t.status == QLatin1String(Transcript::kPriority))
        row.look = TranscriptListModel::Look::Priority;
    else if (t.status == QLatin1String(Transcript::kInProgress))
        row.look = TranscriptListModel::Look::InProgress;
    row.unread = m_controller.isUnread(t);
    row.canAddPatientKnown = false;
    return row;
}

void VarodozedUI::rebuildList() {
    // The keyboard's row is remembered by id, because updating the model can invalidate the index.
    const QString current = m_list->currentIndex().data(TranscriptListModel::kIdRole).toString();
    const Transcript* chosen = m_controller.selected();
    const QString selected = chosen ? chosen->id : QString();
    // Revision, view and filter together decide which rows there are and what they hold. As long
    // as all three match the last time, going through all the transcripts again is unnecessary.
    const ShownList shown{m_controller.listRevision(), m_view, m_filter};
    if (shown == m_shownList) {
        // The same transcripts: only the selection, and with it a read mark, can have moved.
        for (const QString& id : {m_shownSelection, selected})
            if (const Transcript* t = id.isEmpty() ? nullptr : m_controller.transcript(id))
                m_rows->updateRow(rowFor(*t, selected));
        m_shownSelection = selected;
        return;
    }
    m_shownList = shown;
    m_shownSelection = selected;
    std::vector<TranscriptListModel::Row> rows;
    rows.reserve(size_t(m_controller.transcripts().size()));
    for (const Transcript& t : m_controller.transcripts())
        if (passes(t, m_view, m_filter))
            rows.push_back(rowFor(t, selected));
    m_rows->update(std::move(rows));
    // The keyboard's row stays where it was, also when the list had to be taken over whole.
    if (!current.isEmpty() && !m_list->currentIndex().isValid())
        if (const int row = m_rows->rowOf(current); row >= 0)
            m_list->selectionModel()->setCurrentIndex(m_rows->index(row), QItemSelectionModel::NoUpdate);
}

// Places each heading over its column, using the same geometry the delegate paints the rows with.
// It has to run again whenever the viewport's width or the list's font changes; eventFilter() sees
// to that.
void VarodozedUI::layoutHeadings() {
    const QWidget* viewport = m_list->viewport();
    const QFontMetrics fm(m_headings.front()->font());
    const int lines = TranscriptRowDelegate::textLines(viewport->width(), m_list->font());
    m_headingRow->setFixedHeight(lines * fm.lineSpacing() + 4);
    // The list asks a row's height once for all rows; a width that changes the row's lines asks again.
    if (lines != m_rowLines) {
        // Stored before the new layout is asked for: laying out can show or hide the scroll bar,
        // which resizes the viewport and leads back here through eventFilter().
        m_rowLines = lines;
        m_list->doItemsLayout();
    }
    // The heading row and the list are siblings: their offset is taken through the screen.
    const int left = viewport->mapToGlobal(QPoint(0, 0)).x() - m_headingRow->mapToGlobal(QPoint(0, 0)).x();
    const QList<QRect> columns = TranscriptRowDelegate::columnRects(
        QRect(left, 0, viewport->width(), m_headingRow->height()), m_list->font());
    for (int i = 0; i < m_headings.size() && i < columns.size(); ++i) {
        QLabel* label = m_headings[i];
        QString title = label->property("title").toString();
        // Over a column of one line (a narrow list) a two-line title stands on one line too.
        if (columns[i].height() < 2 * fm.lineSpacing())
            title.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QStringList lines;
        // Each line is shortened by itself, so a long first line does not cost the second one.
        for (const QString& line : title.split(QLatin1Char('\n')))
            lines << fm.elidedText(line, Qt::ElideRight, columns[i].width());
        label->setText(lines.join(QLatin1Char('\n')));
        // The full title is offered only when something was cut off. The comparison uses the title
        // after its line break was replaced, so merely standing on one line does not count as cut.
        label->setToolTip(lines.join(QLatin1Char('\n')) == title ? QString() : title);
        label->setGeometry(columns[i]);
    }
}

// Sets the height the wrapped heading needs at its present width. Before the first layout there is
// no width to reckon with, and Qt answers -1 when a height does not depend on the width, hence the
// floor at zero.
void VarodozedUI::fitHeading() {
    if (m_heading->width() > 0)
        m_heading->setMinimumHeight(std::max(0, m_heading->heightForWidth(m_heading->width())));
}

// Watches the heading, the list and the list's viewport. Events pass on to their receiver after
// the work here; only the menu key is taken.
bool VarodozedUI::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_heading && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        fitHeading();
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        layoutHeadings();
    if (watched == m_list && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        layoutHeadings();
    // A screen reader takes the list's current row for the focus: while the keyboard is elsewhere (the
    // note field) the list has none, and it gets its row back when the keyboard returns.
    if (watched == m_list && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason) {
        // The id is kept and not the index, since rows can come and go while the focus is away. A
        // popup or a change of window does not count as leaving: the row's own menu would
        // otherwise take away the row it belongs to.
        m_awayCurrent = m_list->currentIndex().data(TranscriptListModel::kIdRole).toString();
        m_list->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    if (watched == m_list && event->type() == QEvent::FocusIn && !m_list->currentIndex().isValid() &&
        !m_awayCurrent.isEmpty()) {
        // The remembered id is used up here. If its transcript has left the list meanwhile, no row
        // is made current.
        if (const int row = m_rows->rowOf(std::exchange(m_awayCurrent, QString())); row >= 0)
            m_list->selectionModel()->setCurrentIndex(m_rows->index(row), QItemSelectionModel::NoUpdate);
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool menuKey = key->key() == Qt::Key_Menu ||
                             (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        if (menuKey) {
            // Taken here, so the desktop's own context-menu event for the key does not follow.
            showRowMenu(m_list->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Offers the actions of one row as a menu. A click below the last row or a key press without a
// current row brings an invalid index, and then nothing opens.
void VarodozedUI::showRowMenu(const QModelIndex& index) {
    if (!index.isValid())
        return;
    using Part = TranscriptRowDelegate::Part;
    const TranscriptListModel::Row& row = m_rows->row(index.row());
    // The menu stays open while the program goes on, and a rebuild may replace the rows. The
    // actions therefore hold a copy of the id and not the row.
    const QString id = row.transcript.id;
    const QRect rect = m_list->visualRect(index);
    // The lower left corner of the row in screen coordinates. It goes along with the chosen
    // action, so the status menu opens where this one stood.
    const QPoint anchor = m_list->viewport()->mapToGlobal(rect.bottomLeft());
    auto* menu = new QMenu(m_list);
    menu->setObjectName(QStringLiteral("transcriptRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QList<std::pair<Part, QString>> entries = {
        {Part::Status, QStringLiteral("Status ändern …")},
        {Part::EditId, TranscriptRowDelegate::toolTip(row, Part::EditId)},
        {Part::CopyName, TranscriptRowDelegate::toolTip(row, Part::CopyName)},
        {Part::CopyDob, TranscriptRowDelegate::toolTip(row, Part::CopyDob)},
        {Part::Call, TranscriptRowDelegate::toolTip(row, Part::Call)},
        {Part::CopyPhone, TranscriptRowDelegate::toolTip(row, Part::CopyPhone)},
        {Part::PhoneWarning, QStringLiteral("Abweichende Nummer in T2med aktualisieren …")},
        {Part::AddPatient, TranscriptRowDelegate::toolTip(row, Part::AddPatient)},
    };
    for (const auto& [part, text] : entries) {
        // Only parts the delegate says can act on this row are offered, so the menu and the
        // painted actions follow the same rule.
        if (!TranscriptRowDelegate::acts(row, part))
            continue;
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this,
                [this, id, part, anchor]() { rowPartClicked(id, part, anchor); });
    }
    if (menu->isEmpty()) {
        // A menu that was never shown is never closed either, so deleting on close would not reach
        // it.
        delete menu;
        return;
    }
    menu->popup(anchor);
}

// The single place where a row's actions are carried out, whether they come from the painted row
// or from its menu. The transcript is looked up again by id, because it may be gone by the time a
// menu entry is chosen.
void VarodozedUI::rowPartClicked(const QString& id, TranscriptRowDelegate::Part part, const QPoint& anchor) {
    const Transcript* t = m_controller.transcript(id);
    if (!t)
        return;
    const auto copy = [this](const QString& text, const QString& notice) {
        if (m_context.dialogs)
            m_context.dialogs->setClipboardText(text);
        showMessage(notice, core::ui::shell::MessageBar::Kind::Success, 1000);
    };
    switch (part) {
    case TranscriptRowDelegate::Part::Status:
        openStatusMenu(id, anchor);
        break;
    case TranscriptRowDelegate::Part::EditId:
        core::detach(editPatientId(id), m_controller.log());
        break;
    case TranscriptRowDelegate::Part::CopyName:
        copy(t->getPatientName(), QStringLiteral("Name in Zwischenablage kopiert"));
        break;
    case TranscriptRowDelegate::Part::CopyDob:
        // The date is copied in the form the detail heading shows, not as it is stored.
        copy(core::Patient::formatDob(t->patientBirthDate),
             QStringLiteral("Datum in Zwischenablage kopiert"));
        break;
    case TranscriptRowDelegate::Part::Call:
        call(t->patientPhoneNumber);
        break;
    case TranscriptRowDelegate::Part::CopyPhone:
        copy(t->patientPhoneNumber, QStringLiteral("Telefonnummer in Zwischenablage kopiert"));
        break;
    case TranscriptRowDelegate::Part::PhoneWarning:
        core::detach(m_actions.updatePhoneOnly(id), m_controller.log());
        break;
    case TranscriptRowDelegate::Part::AddPatient:
        core::detach(m_actions.addPatient(id), m_controller.log());
        break;
    // These parts have no action of their own. They are named instead of covered by a default, so
    // a compiler that checks switches can point out a part added later.
    case TranscriptRowDelegate::Part::Name:
    case TranscriptRowDelegate::Part::Dob:
    case TranscriptRowDelegate::Part::Time:
        break;
    }
}

// Fills the detail from the selected transcript. It runs at each rebuild, also when something else
// changed, so what the user could lose by a refill is replaced only when it differs.
void VarodozedUI::rebuildDetail() {
    const Transcript* t = m_controller.selected();
    m_detailStack->setCurrentIndex(t ? 1 : 0);
    if (!t)
        return;
    // The icon takes its size from the heading's text height and so follows the chosen text size.
    const int side = m_heading->fontMetrics().height();
    m_headingIcon->setPixmap(core::appIcon(core::AppIcon::User).pixmap(side, side));
    QString heading = t->getPatientName();
    if (isGiven(t->patientBirthDate))
        heading += QStringLiteral(" (* ") + core::Patient::formatDob(t->patientBirthDate) + QLatin1Char(')');
    m_heading->setText(heading);
    fitHeading();
    m_statusButtons->setVisible(!t->isDone());
    // Setting the text again would throw away the scroll position and the marked text, so it is
    // done only for a different text. The comparison uses the transcript's own text and not the
    // displayed one, which may have been adapted for display.
    if (m_shownText != t->text) {
        m_shownText = t->text;
        const TranscriptText shown = TranscriptText::forDisplay(t->text);
        m_text->setPlainText(shown.text);
        m_textCut->setText(shown.note);
    }
    m_textCut->setVisible(!m_textCut->text().isEmpty());
    core::ui::shell::clearLayout(m_notesLayout);
    if (t->notes.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("Noch keine Notizen hinterlegt."));
        none->setObjectName(QStringLiteral("noNotesLabel"));
        none->setProperty("role", QStringLiteral("muted"));
        m_notesLayout->addWidget(none);
    }
    for (const TranscriptNote& note : t->notes) {
        auto* who = new QLabel(note.user + QStringLiteral(" am ") + formatNoteTime(note.timestamp));
        QFont small = core::ui::shell::AppStyle::smallPrint(who->font());
        small.setBold(true);
        who->setFont(small);
        auto* text = new QLabel(note.text);
        text->setWordWrap(true);
        // Being selectable by keyboard also lets the label take the focus, which is how Tab
        // reaches the notes although their scroll area takes none.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_notesLayout->addWidget(who);
        m_notesLayout->addWidget(text);
    }
    // Takes up the spare height, so a few notes stand together at the top.
    m_notesLayout->addStretch();
}

// An unsent note is dropped first, so it cannot end up under the transcript chosen next.
void VarodozedUI::select(const QString& id) {
    m_noteInput->clear();
    m_controller.setSelected(id);
}

// popup() returns at once and the menu deletes itself on closing. Each entry holds the id, so the
// choice applies to the row that was clicked, even if another transcript is selected by then.
void VarodozedUI::openStatusMenu(const QString& id, const QPoint& anchor) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("statusMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::pair<const char*, StatusChoice> entries[] = {
        {"Kein Status", StatusChoice::None},
        {"In Bearbeitung", StatusChoice::InProgress},
        {"Einer Person zuweisen...", StatusChoice::Assign},
        {"Wichtig", StatusChoice::Priority},
        {"Erledigt", StatusChoice::Done}};
    for (const auto& [text, choice] : entries) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        connect(action, &QAction::triggered, this, [this, id, choice = choice]() {
            core::detach(applyStatusChoice(id, choice), m_controller.log());
        });
    }
    menu->popup(anchor);
}

// Keeps digits and plus signs only, as spaces, brackets and dashes are there for reading: "(030)
// 12-34" is dialled as 0301234.
void VarodozedUI::call(const QString& number) {
    QString dial;
    for (const QChar c : number)
        if (c.isDigit() || c == QLatin1Char('+'))
            dial.append(c);
    // A "tel:" link nothing on this computer can open does nothing.
    m_launcher.openUrl(QUrl(QStringLiteral("tel:") + dial));
}

// Without an assignee the present one is kept; an empty text, by contrast, would clear it. An id
// that is no longer known ends the call without a change.
QCoro::Task<> VarodozedUI::setStatus(QString id, QString status, std::optional<QString> assignee) {
    const Transcript* t = m_controller.transcript(id);
    if (!t)
        co_return;
    // Copied before the first wait, after which the pointer to the transcript may no longer hold.
    const QString assigned = assignee ? *assignee : t->assignedUser;
    QCoro::Task<> updating = m_controller.updateTranscriptStatus(id, status, assigned, userName());
    co_await std::move(updating);
}

// Three routes lead to setStatus(): assigning asks for a person, taking into work enters the
// signed-in user, and the remaining choices leave the assignee as it is.
QCoro::Task<> VarodozedUI::applyStatusChoice(QString id, StatusChoice choice) {
    QPointer<VarodozedUI> self(this);
    switch (choice) {
    case StatusChoice::Assign: {
        const QList<core::AppUser> users =
            m_context.userDb ? m_context.userDb->users() : QList<core::AppUser>();
        QCoro::Task<std::optional<core::AppUser>> choosing =
            core::ui::shell::askDialog(m_context.dialogs, QStringLiteral("assignDialog"), [this, users]() {
                return core::ui::shell::openModal(new AssignDialog(users, this));
            });
        const std::optional<core::AppUser> user = co_await std::move(choosing);
        // Nothing is written when the dialog was cancelled. The check of the screen comes first,
        // because everything after it uses members.
        if (!self || !user)
            co_return;
        QCoro::Task<> updating = setStatus(id, statusOf(choice), user->username);
        co_await std::move(updating);
        co_return;
    }
    case StatusChoice::InProgress: {
        // This choice enters the user's own name as assignee. Without the check, the placeholder
        // for nobody signed in would be stored as if it were a person.
        if (!signedIn()) {
            showMessage(QStringLiteral("Bitte zuerst in der Hauptleiste einen Benutzer auswählen!"),
                        core::ui::shell::MessageBar::Kind::Warning);
            co_return;
        }
        QCoro::Task<> updating = setStatus(id, statusOf(choice), userName());
        co_await std::move(updating);
        co_return;
    }
    // None, priority and done: the assignee stays, and nobody has to be signed in. Removing the
    // status therefore does not unassign the transcript.
    default: {
        QCoro::Task<> updating = setStatus(id, statusOf(choice), std::nullopt);
        co_await std::move(updating);
    }
    }
}

QCoro::Task<> VarodozedUI::assignSelected() {
    const Transcript* t = m_controller.selected();
    if (!t)
        co_return;
    QCoro::Task<> assigning = applyStatusChoice(t->id, StatusChoice::Assign);
    co_await std::move(assigning);
}

QCoro::Task<> VarodozedUI::editPatientId(QString id) {
    QPointer<VarodozedUI> self(this);
    const Transcript* t = m_controller.transcript(id);
    if (!t)
        co_return;
    // Kept as a copy, both for the dialog and for the comparison afterwards, since the transcript
    // may be replaced while the dialog is open.
    const QString current = t->patientId;
    QCoro::Task<std::optional<QString>> asking =
        core::ui::shell::askDialog(m_context.dialogs, QStringLiteral("editIdDialog"), [this, current]() {
            return core::ui::shell::openModal(new EditIdDialog(current, this));
        });
    const std::optional<QString> answer = co_await std::move(asking);
    // An unchanged number is not written again. An emptied field is an answer like any other and
    // differs from a number that was there.
    if (!self || !answer || *answer == current)
        co_return;
    // Taken out while the screen is known to exist. It may be closed during the writing, and the
    // refresh after that must not go through its members.
    VarodozedController& controller = m_controller;
    QCoro::Task<> writing = controller.updatePatientId(id, *answer);
    co_await std::move(writing);
    core::detach(controller.refreshTranscripts(), controller.log());
}

// Text made only of spaces is ignored, and so is a note without a selected transcript; in both
// cases the field keeps what was typed.
void VarodozedUI::submitNote() {
    const QString text = m_noteInput->text().trimmed();
    const Transcript* t = m_controller.selected();
    if (text.isEmpty() || !t)
        return;
    core::detach(m_controller.addNoteToTranscript(t->id, text, userName()), m_controller.log());
    m_noteInput->clear();
}

// Asks first and then deletes through the controller. Without a dialog service nobody could
// confirm, so nothing is deleted.
QCoro::Task<> VarodozedUI::deleteTranscriptDialog(QString id) {
    QPointer<VarodozedUI> self(this);
    const Transcript* t = m_controller.transcript(id);
    if (!t || !m_context.dialogs)
        co_return;
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Nachricht löschen");
    request.text = QStringLiteral("Soll das Transkript und die Audio-Datei für '") + t->getPatientName() +
                   QStringLiteral("' wirklich gelöscht werden?");
    request.acceptText = QStringLiteral("Löschen");
    request.destructive = true;
    QCoro::Task<bool> asking = m_context.dialogs->confirm(this, request);
    const bool yes = co_await std::move(asking);
    // A refusal and a screen closed during the question both end here; the id taken by value still
    // names the right transcript if the selection moved in the meantime.
    if (!self || !yes)
        co_return;
    QCoro::Task<bool> deleting = m_controller.deleteTranscript(id, userName());
    co_await std::move(deleting);
}

} // namespace vexo::phone::ui
