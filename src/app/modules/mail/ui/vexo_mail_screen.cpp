/*
 * Shows the mail inbox as a table and starts the work on its files: checking for mail, opening,
 * archiving, deleting, renaming, changing the patient ID and handing over as GDT or FHIR. The
 * controller holds the files. The screen gives it listingWork, which makes and sorts the rows away
 * from the screen and leaves them in m_made, from where showMade moves them into the model. A
 * change in the controller or the context runs rebuild, and followData then decides whether rows
 * must be made anew by comparing m_shown with the present data. Coroutines hold a QPointer and
 * check it before touching the screen after a wait.
 */
#include "modules/mail/ui/vexo_mail_screen.h"

#include <algorithm>
#include <array>

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/patient_index.h"
#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "core/ui/documents/document_screen_parts.h"
#include "core/ui/patients/add_patient_dialog.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/dialog_parts.h"
#include "modules/mail/mail_inbox.h"
#include "modules/mail/ui/mail_certificate_dialog.h"
#include "modules/mail/ui/mail_file_dialogs.h"
#include "modules/mail/ui/vexo_mail_settings_dialog.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"
#include "platform/url_launcher.h"

namespace vexo::mail::ui {

namespace {

// What the file name column keeps at least: a readable name and its five buttons.
constexpr int kFileColumnRoom = 320;
// The sender's and the patient's widths while the window has the room.
constexpr int kSenderLeastWidth = 120;
// Serves twice: as the column's first width in buildTable and, in fitSenderColumn, as the width
// the patient keeps until the file name runs short. A wider heading raises it there.
constexpr int kPatientColumnWidth = 130;

} // namespace

// Gives an empty, invalid URL when the sender holds no usable address, so callers test isValid()
// before they offer or open it. "Name <x@y>" has its brackets at 5 and 9, so mid(6, 3) leaves
// "x@y". A sender without brackets is taken whole.
QUrl VexoMailScreen::mailtoUrl(const QString& sender) {
    QString address = sender.trimmed();
    // The last brackets count, so a "<" inside the display name does not move the start of the
    // address.
    const qsizetype open = address.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = address.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open)
        address = address.mid(open + 1, close - open - 1).trimmed();
    // indexOf gives -1 for no "@" and 0 for one with nothing before it, so "at <= 0" refuses both.
    // An "@" as the last character has no host after it and is refused too. A space left after the
    // trimming means the text is more than an address.
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1 || address.contains(QLatin1Char(' ')))
        return {};
    // Only the address travels, encoded: a display name or header text can add no query to the link.
    return QUrl(QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(address, "@")),
                QUrl::StrictMode);
}

// The widest sender plus 16 pixels, held between 120 and 350: a text of 200 gives 216, one of 90
// gives 120, one of 400 gives 350. It reads nothing but its arguments, because listingWork calls
// it outside the screen's own thread. The result is a wish, and fitSenderColumn may grant less.
int VexoMailScreen::senderColumnWidth(const QList<EmailFile>& files, const QFont& font) {
    if (files.isEmpty())
        return 120;
    // The rows' own font (the text scale included): a fixed size would cut the widest sender at large text.
    const QFontMetrics metrics(font);
    // An inbox of tens of thousands of files has few senders: each is measured once.
    QSet<QString> measured;
    int widest = 0;
    for (const EmailFile& file : files)
        if (!measured.contains(file.sender)) {
            measured.insert(file.sender);
            widest = std::max(widest, metrics.horizontalAdvance(file.sender));
        }
    return std::clamp(widest + 16, 120, 350);
}

// The order matters: buildTable creates m_model, so the model's signal is connected after it, and
// the closing rebuild touches widgets from all the build methods, so it comes last. The button
// handlers made earlier use m_model only once they are clicked.
VexoMailScreen::VexoMailScreen(const core::AppContext& context, VexoMailController& controller,
                               platform::UrlLauncher& mailOpener, QWidget* parent)
    : DocumentScreen(context, nullptr, parent)
    , m_controller(controller)
    , m_log(controller.log())
    , m_mailOpener(mailOpener) {
    setObjectName(QStringLiteral("vexoMailScreen"));
    setAccessibleName(QStringLiteral("VexoMail"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buildHeader());
    layout->addWidget(buildAccountNotice());
    layout->addWidget(buildCertificateNotice());
    layout->addLayout(buildSelectionLine());
    layout->addWidget(buildTable(), 1);
    layout->addLayout(buildActionBar());
    buildLog(*layout);

    m_messages = new core::ui::shell::MessageBar(this);
    m_messages->setObjectName(QStringLiteral("mailMessages"));
    layout->addWidget(m_messages);

    // Set after the parts have joined this screen's layout, as Qt chains only widgets of the same
    // window. The settings buttons are not named here and keep the place Qt gave them.
    setTabOrder(m_checkButton, m_certificateButton);
    setTabOrder(m_certificateButton, m_allBox);
    setTabOrder(m_allBox, m_allButton);
    setTabOrder(m_allButton, m_table);
    setTabOrder(m_table, m_archiveButton);

    // Checks that ended before this screen existed count as told. Without this the first
    // tellProblems could report an old check as news.
    m_toldCheck = m_controller.lastCheck().number;
    connect(m_model, &MailListModel::selectionChanged, this, &VexoMailScreen::updateBar);
    // This function holds a bare this, so the destructor has to take it back. It runs when the
    // controller wants a listing worked on, and the work it returns holds a QPointer instead.
    m_controller.setListingWork([this]() { return listingWork(); });
    connect(&m_controller, &VexoMailController::changed, this, &VexoMailScreen::rebuild);
    m_context.followChanges(this, [this]() { rebuild(); });
    rebuild();
}

// Widgets are made without a parent here and get one when the constructor adds the layout to the
// screen's own. The same goes for the selection line and the action bar.
QHBoxLayout* VexoMailScreen::buildHeader() {
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("VexoMail Download"));
    title->setObjectName(QStringLiteral("mailTitle"));
    title->setProperty("role", QStringLiteral("heading"));
    header->addWidget(title);
    header->addStretch(1);
    m_checkProgress = new QProgressBar;
    m_checkProgress->setObjectName(QStringLiteral("mailCheckProgress"));
    m_checkProgress->setAccessibleName(QStringLiteral("E-Mail-Abruf läuft"));
    // A range of 0 to 0 makes Qt show a busy bar without a percentage. rebuild shows it while the
    // controller is checking.
    m_checkProgress->setRange(0, 0);
    m_checkProgress->setMaximumWidth(140);
    m_checkProgress->setFormat(QStringLiteral("Abruf läuft…"));
    m_checkProgress->setVisible(false);
    header->addWidget(m_checkProgress);
    m_checkButton =
        core::ui::shell::namedButton(QStringLiteral("Abrufen"), QStringLiteral("mailCheckButton"));
    m_checkButton->setIcon(
        QIcon::fromTheme(QStringLiteral("mail-receive"), style()->standardIcon(QStyle::SP_BrowserReload)));
    m_checkButton->setAccessibleName(QStringLiteral("E-Mails jetzt abrufen"));
    m_checkButton->setToolTip(QStringLiteral("E-Mails jetzt abrufen (F5)"));
    // A shortcut set on a button works only while the button is enabled, so F5 is off during a
    // check as well, since rebuild disables the button then.
    m_checkButton->setShortcut(QKeySequence(Qt::Key_F5));
    connect(m_checkButton, &QPushButton::clicked, this, &VexoMailScreen::checkNow);
    header->addWidget(m_checkButton);
    QPushButton* gear = core::ui::shell::settingsButton(QStringLiteral("mailSettingsButton"));
    connect(gear, &QPushButton::clicked, this, &VexoMailScreen::openSettings);
    header->addWidget(gear);
    return header;
}

// Starts hidden and without text. showAccountNotice decides on each rebuild whether it is seen and
// what it says.
QWidget* VexoMailScreen::buildAccountNotice() {
    // No account set up yet, or one whose password is missing: said here, with the way to the
    // settings, not only in the closed log.
    m_accountNotice = new QWidget;
    m_accountNotice->setObjectName(QStringLiteral("mailAccountNotice"));
    auto* accountRow = new QHBoxLayout(m_accountNotice);
    accountRow->setContentsMargins(0, 0, 0, 0);
    m_accountLine = new QLabel;
    m_accountLine->setObjectName(QStringLiteral("mailAccountLine"));
    // The line can name accounts as they were typed into the settings. Plain text keeps characters
    // such as "<" from being read as markup.
    m_accountLine->setTextFormat(Qt::PlainText);
    m_accountLine->setWordWrap(true);
    accountRow->addWidget(m_accountLine, 1);
    QPushButton* accountSettings = core::ui::shell::namedButton(QStringLiteral("E-Mail-Einstellungen öffnen"),
                                                                QStringLiteral("mailAccountSettingsButton"));
    connect(accountSettings, &QPushButton::clicked, this, &VexoMailScreen::openSettings);
    accountRow->addWidget(accountSettings);
    m_accountNotice->setVisible(false);
    return m_accountNotice;
}

// Starts hidden. rebuild shows it when a server was refused and the controller can pin
// certificates, and the button then starts reviewCertificate.
QWidget* VexoMailScreen::buildCertificateNotice() {
    // A server refused for its certificate: staff can compare the fingerprint and trust it.
    m_certificateNotice = new QWidget;
    m_certificateNotice->setObjectName(QStringLiteral("mailCertificateNotice"));
    auto* notice = new QHBoxLayout(m_certificateNotice);
    notice->setContentsMargins(0, 0, 0, 0);
    m_certificateLine = new QLabel;
    m_certificateLine->setObjectName(QStringLiteral("mailCertificateLine"));
    m_certificateLine->setProperty("role", QStringLiteral("warning"));
    // The host name goes into this line, so it is shown as plain text and not read as markup.
    m_certificateLine->setTextFormat(Qt::PlainText);
    m_certificateLine->setWordWrap(true);
    notice->addWidget(m_certificateLine, 1);
    m_certificateButton = core::ui::shell::namedButton(QStringLiteral("Zertifikat prüfen…"),
                                                       QStringLiteral("mailCertificateButton"));
    connect(m_certificateButton, &QPushButton::clicked, this,
            [this]() { core::detach(reviewCertificate(), m_log); });
    notice->addWidget(m_certificateButton);
    m_certificateNotice->setVisible(false);
    return m_certificateNotice;
}

// The box and the button differ when part of the list is selected: with 3 of 10 files ticked, the
// box clears the selection and the button selects all 10. Both change only the model, and its
// selectionChanged signal brings updateBar to redraw them.
QHBoxLayout* VexoMailScreen::buildSelectionLine() {
    auto* line = new QHBoxLayout;
    m_allBox = new QCheckBox;
    m_allBox->setObjectName(QStringLiteral("mailSelectAllBox"));
    m_allBox->setAccessibleName(QStringLiteral("Alle Dateien auswählen"));
    // Needed for the mixed state that updateBar sets. Qt has already moved the box to its next
    // state when clicked arrives, so the handler reads the model's selection and not the box.
    m_allBox->setTristate(true);
    // A click never cycles through the states: empty selects all, ticked or mixed clears.
    connect(m_allBox, &QCheckBox::clicked, this, [this]() {
        if (m_model->selection().isEmpty())
            m_model->setSelection(m_model->listedNames());
        else
            clearSelection();
    });
    line->addWidget(m_allBox);
    m_inboxLine = new QLabel;
    m_inboxLine->setObjectName(QStringLiteral("mailInboxLine"));
    line->addWidget(m_inboxLine);
    m_allButton =
        core::ui::shell::namedButton(QStringLiteral("Alle auswählen"), QStringLiteral("mailSelectAllButton"));
    m_allButton->setFlat(true);
    connect(m_allButton, &QPushButton::clicked, this, [this]() {
        if (m_model->allSelected())
            clearSelection();
        else
            m_model->setSelection(m_model->listedNames());
    });
    line->addWidget(m_allButton);
    line->addStretch(1);
    return line;
}

// The three functions given to the table look their row up in the model when they are called, so
// they follow new rows without being set again. A row number the model no longer knows yields
// default facts.
QWidget* VexoMailScreen::buildTable() {
    m_model = new MailListModel(this);
    m_list = m_model;
    core::ui::documents::DocumentTableView::Rows rows;
    rows.facts = [this](int row) {
        const MailRow* r = m_model->rowAt(row);
        core::ui::documents::DocumentTableView::RowFacts facts;
        if (!r)
            return facts;
        facts.exists = true;
        facts.upToDate = r->upToDate;
        // The placeholders for an unknown name or date of birth are text like any other, so they
        // are compared here. Otherwise the row would count as having a name or date to show.
        facts.nameShown = r->file.lastName != kUnknownValue;
        facts.dobShown = !r->file.dob.isEmpty() && r->file.dob != QLatin1String("-");
        return facts;
    };
    rows.fileActions = [this](int row) {
        return rowActions(row);
    };
    rows.menuOnly = [this](int row) {
        const MailRow* r = m_model->rowAt(row);
        QList<core::ui::documents::DocumentTableView::Action> actions{
            {QStringLiteral("open"), {}, QStringLiteral("Öffnen")},
            {QStringLiteral("editId"), {}, QStringLiteral("Patienten-ID ändern")}};
        // r is tested first, as the row may be gone. The entry is left out when no mail link can
        // be built from the sender.
        if (r && mailtoUrl(r->file.sender).isValid() && r->file.sender != kUnknownValue)
            actions << core::ui::documents::DocumentTableView::Action{
                QStringLiteral("mail"), {}, QStringLiteral("E-Mail schreiben")};
        return actions;
    };
    m_table = core::ui::documents::makeDocumentTable(
        m_model, std::move(rows), QStringLiteral("mailFileTable"), QStringLiteral("Posteingang"));
    // First widths for the columns with short contents. The sender gets its width in
    // fitSenderColumn once rows are there, and the patient's is set again then.
    QHeaderView* columns = m_table->horizontalHeader();
    columns->resizeSection(MailListModel::Selected, 48);
    columns->resizeSection(MailListModel::Store, 40);
    columns->resizeSection(MailListModel::PatientId, 100);
    columns->resizeSection(MailListModel::Patient, kPatientColumnWidth);
    columns->resizeSection(MailListModel::Dob, 115);
    columns->resizeSection(MailListModel::Received, 105);
    connect(m_table, &QAbstractItemView::clicked, this, &VexoMailScreen::onCellClicked);
    connect(m_table, &core::ui::documents::DocumentTableView::actionTriggered, this,
            &VexoMailScreen::onRowAction);
    // Enter opens the current row's file, as a click on the row does.
    connect(m_table, &core::ui::documents::DocumentTableView::openRequested, this,
            [this](int row) { onRowAction(row, QStringLiteral("open")); });
    // A selection goes before the current row: with files ticked, the delete key acts on those,
    // even if the current row is not among them. Without a selection the current row alone is
    // deleted, and a negative row means there is none.
    connect(m_table, &core::ui::documents::DocumentTableView::deleteRequested, this, [this](int row) {
        if (!m_model->selection().isEmpty())
            triggerDelete();
        else if (row >= 0)
            onRowAction(row, QStringLiteral("delete"));
    });
    // Lets eventFilter see the viewport's resize events, which do not reach this screen's
    // resizeEvent.
    m_table->viewport()->installEventFilter(this);
    // A column that grows to its heading later (a text step, the first showing) takes its room from
    // the sender and the patient, not from the file name.
    connect(columns, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (column != MailListModel::From && column != MailListModel::Patient &&
            column != MailListModel::FileName && m_senderWidth > 0)
            fitSenderColumn(m_senderWidth);
    });
    return m_table;
}

// Which buttons can be pressed is decided in updateBar from the size of the selection, and whether
// FHIR is shown in rebuild. The buttons act on the selection, while the row's own buttons go
// through onRowAction.
QHBoxLayout* VexoMailScreen::buildActionBar() {
    auto* bar = new QHBoxLayout;
    m_archiveButton = core::ui::shell::namedButton(QStringLiteral("Auswahl archivieren"),
                                                   QStringLiteral("mailArchiveButton"));
    m_fhirButton = core::ui::shell::namedButton(QStringLiteral("Als FHIR exportieren"),
                                                QStringLiteral("mailFhirButton"));
    m_gdtButton =
        core::ui::shell::namedButton(QStringLiteral("Als GDT exportieren"), QStringLiteral("mailGdtButton"));
    m_renameButton =
        core::ui::shell::namedButton(QStringLiteral("Umbenennen"), QStringLiteral("mailRenameButton"));
    m_deleteButton =
        core::ui::shell::namedButton(QStringLiteral("Löschen"), QStringLiteral("mailDeleteButton"));
    m_deleteButton->setProperty("role", QStringLiteral("destructive"));
    connect(m_archiveButton, &QPushButton::clicked, this, &VexoMailScreen::triggerArchive);
    connect(m_fhirButton, &QPushButton::clicked, this, &VexoMailScreen::triggerFhirExport);
    connect(m_gdtButton, &QPushButton::clicked, this, &VexoMailScreen::triggerGdtExport);
    connect(m_renameButton, &QPushButton::clicked, this, &VexoMailScreen::triggerRename);
    connect(m_deleteButton, &QPushButton::clicked, this, &VexoMailScreen::triggerDelete);
    for (QPushButton* b : {m_archiveButton, m_fhirButton, m_gdtButton, m_renameButton, m_deleteButton})
        bar->addWidget(b);
    bar->addStretch(1);
    return bar;
}

// Takes the layout by reference and adds the toggle and the view to it directly, since the two
// stand below each other like the screen's other parts.
void VexoMailScreen::buildLog(QVBoxLayout& layout) {
    m_logToggle = new QToolButton;
    m_logToggle->setObjectName(QStringLiteral("mailLogToggle"));
    m_logToggle->setAccessibleName(QStringLiteral("Log-Fenster"));
    m_logToggle->setText(QStringLiteral("Log-Fenster"));
    m_logToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_logToggle->setArrowType(Qt::RightArrow);
    m_logToggle->setCheckable(true);
    m_logToggle->setAutoRaise(true);
    layout.addWidget(m_logToggle);
    m_logView = new QPlainTextEdit;
    m_logView->setObjectName(QStringLiteral("mailLogView"));
    m_logView->setAccessibleName(QStringLiteral("Protokoll"));
    m_logView->setReadOnly(true);
    m_logView->setFixedHeight(60);
    m_logView->setVisible(false);
    layout.addWidget(m_logView);
    // updateLogs skips a closed log, so the text is fetched at the moment of opening. "Log-Fenster
    // öffnen" in an error message comes through here too, by checking the toggle.
    connect(m_logToggle, &QToolButton::toggled, this, [this](bool open) {
        m_logToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_logView->setVisible(open);
        updateLogs();
    });
}

// The listing work goes first: it holds a bare this, and a listing after this point would call
// into a destroyed screen. Work already handed out finds its QPointer empty and leaves its result
// unused.
VexoMailScreen::~VexoMailScreen() {
    m_controller.setListingWork({});
    dropList();
    m_model = nullptr;
}

// Runs on the worker as part of listingWork, so it gets the settings and the patients as arguments
// and reads nothing from the screen. Without a patient table the pointer is null and upToDate
// keeps its default.
template <typename Table>
MailRow VexoMailScreen::makeRow(const EmailFile& file, const VexoMailSettings& settings,
                                const Table* patients) {
    MailRow row;
    row.file = file;
    row.displayName = VexoMailController::formatFilename(file, settings);
    // Placeholders become empty strings for the lookup, or the patient table would be searched for
    // someone whose ID is "-". A file with ID "-" and date of birth "-" is looked up by its names
    // alone.
    if (patients)
        row.upToDate = patients->isPatientUpToDate(
            core::Patient{file.patientId == QLatin1String("-") ? QString() : file.patientId,
                          file.firstName,
                          file.lastName == kUnknownValue ? QString() : file.lastName,
                          file.dob == QLatin1String("-") ? QString() : file.dob,
                          {},
                          {}});
    return row;
}

// Collects on the screen's side what the rows depend on and returns work that runs without
// touching the screen. That work returns a third function, which puts the result into m_made and
// belongs back on the screen's side. Settings, sort order, font and flags are copied, so a change
// made meanwhile does not reach half of the rows.
VexoMailController::ListingWork VexoMailScreen::listingWork() {
    m_patients = core::ui::patients::PatientSnapshot::take(m_context.patientDb, m_patients);
    const std::pair<QString, bool> order{m_model->sortColumn(), m_model->sortAscending()};
    const QPointer<VexoMailScreen> self(this);
    return [self, patients = m_patients, settings = m_controller.settings(), order, font = font(),
            flags = nameFlags()](const QList<EmailFile>& files) -> std::function<void()> {
        // Points into the snapshot, which the captured patients pointer keeps alive while the rows
        // are made.
        const core::PatientIndex* index = patients->hasTable() ? &patients->index() : nullptr;
        // Shared, because a std::function must be copyable and the finished rows should be moved
        // into the screen and not copied.
        auto made = std::make_shared<Made>();
        made->rows.reserve(size_t(files.size()));
        for (const EmailFile& file : files)
            made->rows.push_back(makeRow(file, settings, index));
        MailListModel::sortRows(made->rows, order.first, order.second);
        made->order = order;
        made->senderWidth = senderColumnWidth(files, font);
        // A QList copy shares its data with the original. showMade and followData rely on that:
        // isSharedWith tells at once whether this is still the same listing, without comparing
        // entries.
        made->files = files;
        made->patients = patients;
        made->flags = flags;
        return [self, made]() {
            if (self)
                self->m_made = std::move(*made);
        };
    };
}

// The order travels with the rows, because the model's own sort column may have changed since
// listingWork read it. What updateRows replaced is handed to the controller's letGo, as showMade
// does with outdated rows and the old file list.
void VexoMailScreen::showRows(std::vector<MailRow> rows, const std::pair<QString, bool>& order) {
    m_controller.letGo(std::make_shared<MailListModel::Replaced>(
        m_model->updateRows(std::move(rows), order.first, order.second)));
}

// The settings whose change has the rows made again. Another setting that comes to affect what
// makeRow yields must be added here, or changing it would leave the table as it was.
std::array<bool, 4> VexoMailScreen::nameFlags() const {
    const VexoMailSettings& settings = m_controller.settings();
    return {settings.defaultIncludeLastName, settings.defaultIncludeFirstName, settings.defaultIncludeDob,
            settings.defaultIncludeDesc};
}

// Takes the finished rows out of m_made and shows them, but only if they belong to the files the
// controller lists now. Does nothing when no rows are waiting.
void VexoMailScreen::showMade() {
    if (!m_made)
        return;
    Made made = std::move(*m_made);
    // Moving from an optional leaves it filled, so it is emptied by hand. Otherwise the next call
    // would show the moved-out remains as an empty list.
    m_made.reset();
    // Another listing came in while these rows were made. They are dropped and m_shown stays as it
    // is, so the followData that comes next sees the difference and starts again.
    if (!made.files.isSharedWith(m_controller.files())) {
        m_controller.letGo(std::make_shared<std::vector<MailRow>>(std::move(made.rows)));
        return;
    }
    showRows(std::move(made.rows), made.order);
    fitSenderColumn(made.senderWidth);
    m_controller.letGo(std::make_shared<QList<EmailFile>>(std::exchange(m_shown.files, {})));
    // Records what the visible rows were made from. followData compares against this, so it must
    // change together with the rows.
    m_shown = Shown{std::move(made.files), std::move(made.patients), made.flags};
}

// Starts a new making when the files, the patients or the name flags differ from what is shown.
// The patients are compared as snapshots, by pointer and not by content.
void VexoMailScreen::followData() {
    // One making at a time: the one running looks again when it ends.
    if (m_remaking)
        return;
    m_patients = core::ui::patients::PatientSnapshot::take(m_context.patientDb, m_patients);
    if (m_controller.files().isSharedWith(m_shown.files) && m_patients == m_shown.patients &&
        nameFlags() == m_shown.flags)
        return;
    // Set before the start: a QCoro task runs at once up to its first wait, and one that finished
    // straight away would reset the flag before it was set, leaving it on for good.
    m_remaking = true;
    core::detach(remakeRows(), m_log);
}

// Makes the rows from the files listed last and then looks again, since patients or settings may
// have changed meanwhile. If a patient is edited during the work, the rebuild for it stops at
// m_remaking, and the followData at the end finds the newer snapshot and starts a second round.
// With nothing changed it ends there.
QCoro::Task<> VexoMailScreen::remakeRows() {
    const QPointer<VexoMailScreen> self(this);
    std::function<void()> apply;
    try {
        QCoro::Task<std::function<void()>> making = m_controller.workOnListed(listingWork());
        apply = co_await std::move(making);
    } catch (const std::exception& e) {
        // The log is reached through a member, so it may be used only while the screen still
        // exists.
        if (self)
            m_log.error(QStringLiteral("E-Mail-Liste nicht aufgebaut: ") + platform::errorText(e));
    }
    if (!self)
        co_return;
    // Cleared before the early return, so a failed making does not block later ones. After a
    // failure there is no immediate second try: the next rebuild makes it, which keeps a lasting
    // error from looping.
    m_remaking = false;
    if (!apply)
        co_return;
    // Only fills m_made. showMade then decides whether the rows still fit the files.
    apply();
    showMade();
    updateBar();
    followData();
}

void VexoMailScreen::rebuild() {
    // A listing brings its rows made on the worker. Other changes (patients, settings) have them made
    // there from the files listed last, and only when what the rows show can differ.
    showMade();
    // Has to follow showMade: rows that came with the listing are then already recorded in
    // m_shown, and no second making is started for the same files.
    followData();
    m_fhirButton->setVisible(m_context.fhirEnabled());
    const bool checking = m_controller.isChecking();
    m_checkProgress->setVisible(checking);
    m_checkButton->setEnabled(!checking);
    const auto& refused = m_controller.untrustedCertificate();
    // Without a way to pin certificates the button would lead nowhere, so the notice stays hidden
    // then, even though the text is still set.
    m_certificateNotice->setVisible(refused && m_controller.canPinCertificates());
    if (refused) {
        m_certificateLine->setText(
            QStringLiteral("Der Mailserver %1 wurde abgelehnt: sein Zertifikat ist nicht vertrauenswürdig.")
                .arg(refused->host));
        m_certificateLine->setAccessibleName(m_certificateLine->text());
    }
    showAccountNotice();
    updateBar();
    updateLogs();
    tellProblems();
}

// open() returns at once and leaves the dialog running, so the dialog deletes itself on closing.
// As a child of this screen it also goes when the screen goes.
void VexoMailScreen::openSettings() {
    if (!m_context.dialogs)
        return;
    auto* dialog = new VexoMailSettingsDialog(m_controller, *m_context.dialogs, m_context.logDatabase, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Two cases in this order: no account at all, then accounts with a user but no password, whose
// names are joined as "a, b". Only the second is marked as a warning. In any other case the text
// is empty and the notice is hidden.
void VexoMailScreen::showAccountNotice() {
    QStringList withoutPassword;
    bool anySetUp = false;
    for (const EmailAccount& account : m_controller.settings().accounts) {
        const QString user = account.emailUser.trimmed();
        // An account entry with user, password and server all empty does not count as set up. One
        // with a server but no user counts, yet is not named below, as there is no user to name.
        if (user.isEmpty() && account.emailPassword.isEmpty() && account.imapServer.trimmed().isEmpty())
            continue;
        anySetUp = true;
        if (!user.isEmpty() && account.emailPassword.isEmpty())
            withoutPassword << user;
    }
    QString text;
    if (!anySetUp)
        text = QStringLiteral("Es ist noch kein E-Mail-Konto eingerichtet: Anhänge werden abgerufen, sobald "
                              "ein Konto in den E-Mail-Einstellungen hinterlegt ist.");
    else if (!withoutPassword.isEmpty())
        text = QStringLiteral("Passwort fehlt für E-Mail-Konto %1: Es wird nicht abgerufen.")
                   .arg(withoutPassword.join(QStringLiteral(", ")));
    m_accountLine->setText(text);
    m_accountLine->setAccessibleName(text);
    core::ui::shell::AppStyle::setRole(m_accountLine,
                                       withoutPassword.isEmpty() ? QString() : QStringLiteral("warning"));
    m_accountNotice->setVisible(!text.isEmpty());
}

// Returns before anything is marked as told while the screen is hidden, so showEvent can call it
// again and the problems still come up. If several checks ended meanwhile, the last one's problems
// are told.
void VexoMailScreen::tellProblems() {
    // Told once each: when a check that could not look everywhere ends, and when an inbox folder can no
    // longer be listed. The log panel keeps the whole story. What happens while another module is shown
    // waits for this screen.
    if (!isVisible())
        return;
    QStringList problems;
    const VexoMailController::CheckReport& check = m_controller.lastCheck();
    if (check.number != m_toldCheck) {
        m_toldCheck = check.number;
        problems += check.problems;
    }
    // The stored list also follows when folders come back, though that tells nothing. A folder
    // that fails, recovers and fails again is therefore told twice. When a second folder joins the
    // first, the message names both.
    if (m_controller.unreachableFolders() != m_toldFolders) {
        m_toldFolders = m_controller.unreachableFolders();
        problems += m_toldFolders;
    }
    if (problems.isEmpty())
        return;
    // The message's button can be pressed long after this call, so its action checks that the
    // screen is still there.
    QPointer<VexoMailScreen> self(this);
    m_messages->showMessage(
        problems.join(QLatin1Char('\n')), core::ui::shell::MessageBar::Kind::Error,
        core::ui::shell::MessageBar::kActionDurationMs,
        core::ui::shell::MessageBar::Action{QStringLiteral("Log-Fenster öffnen"), [self]() {
                                                if (self)
                                                    self->m_logToggle->setChecked(true);
                                            }});
}

// Remembers the wanted width, so that later resizes start from it and a sender cut on a narrow
// window grows back when there is room. With 900 pixels of room and 250 wanted, the sender gets
// 250 and the patient 130. With 620, the sender gets 620 - 130 - 320 = 170.
void VexoMailScreen::fitSenderColumn(int wanted) {
    m_senderWidth = wanted;
    // The list never scrolls sideways: on a narrow window long senders are cut (with an ellipsis)
    // before the file names and their buttons are. On a small one (1024×600 at 125 %) the sender and
    // then the patient give way down to their headings, so the file name keeps a readable length.
    QHeaderView* columns = m_table->horizontalHeader();
    int others = 0;
    for (int column = 0; column < MailListModel::ColumnCount; ++column)
        if (column != MailListModel::From && column != MailListModel::FileName &&
            column != MailListModel::Patient)
            others += columns->sectionSize(column);
    const int room = m_table->viewport()->width() - others; // sender, patient and file name
    const int senderHeading = columns->sectionSizeHint(MailListModel::From);
    const int patientHeading = columns->sectionSizeHint(MailListModel::Patient);
    const int senderLeast = std::max(kSenderLeastWidth, senderHeading);
    const int patientFull = std::max(kPatientColumnWidth, patientHeading);
    // std::clamp needs its lower bound to be no greater than its upper one. The max around wanted
    // ensures that here, and the max in senderLeast and patientFull does so for the two clamps
    // below.
    int sender = std::clamp(room - patientFull - kFileColumnRoom, senderLeast, std::max(wanted, senderLeast));
    int patient = patientFull;
    const int fileLeast = m_table->fileNameLeastWidth();
    // Example with a least file width of 280 and headings of 60 and 70: a room of 500 leaves 220,
    // so the sender shrinks to 90 and the patient keeps 130. A room of 420 leaves 140, so the
    // sender stops at its heading's 60 and the patient gets 80. Below both headings nothing
    // shrinks further, and the file name falls short.
    if (room - sender - patient < fileLeast) {
        const int left = room - fileLeast;
        sender = std::clamp(left - patientFull, senderHeading, senderLeast);
        patient = std::clamp(left - sender, patientHeading, patientFull);
    }
    columns->resizeSection(MailListModel::From, sender);
    columns->resizeSection(MailListModel::Patient, patient);
}

// The event is passed on afterwards, so the table still handles its own resize. The width check
// skips resizes that come before the first rows.
bool VexoMailScreen::eventFilter(QObject* watched, QEvent* event) {
    // The list's own width counts, as it is when the list is laid out: a screen shown in its page for
    // the first time is told its size before the list is.
    if (m_table && watched == m_table->viewport() && event->type() == QEvent::Resize && m_senderWidth > 0)
        fitSenderColumn(m_senderWidth);
    return DocumentScreen::eventFilter(watched, event);
}

void VexoMailScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_senderWidth > 0 && m_table)
        fitSenderColumn(m_senderWidth);
}

void VexoMailScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    tellProblems();
}

// Redraws whatever depends on the number of rows and the selection, so it runs after either
// changes. The selected count stands inside the brackets, the unreachable folders after them: "(…
// – 3 ausgewählt) – 1 Ordner nicht erreichbar".
void VexoMailScreen::updateBar() {
    const qsizetype n = m_model->rowCount();
    const qsizetype k = m_model->selection().size();
    QString line = QStringLiteral("Posteingang (") + core::ui::documents::DocumentTableView::fileCount(n);
    if (k > 0)
        line += QStringLiteral(" – %1 ausgewählt").arg(k);
    line += QLatin1Char(')');
    // An inbox folder that can't be listed must not pass for an empty one.
    const qsizetype unreachable = m_controller.unreachableFolders().size();
    if (unreachable > 0)
        line += QStringLiteral(" – %1 Ordner nicht erreichbar").arg(unreachable);
    core::ui::shell::AppStyle::setRole(m_inboxLine, unreachable > 0 ? QStringLiteral("error") : QString());
    m_inboxLine->setText(line);
    m_inboxLine->setAccessibleName(m_inboxLine->text());
    m_allButton->setVisible(n > 0);
    m_allButton->setText(m_model->allSelected() ? QStringLiteral("Auswahl aufheben")
                                                : QStringLiteral("Alle auswählen"));
    m_allButton->setAccessibleName(m_allButton->text());
    m_allBox->setEnabled(n > 0);
    // Setting the state from code does not emit clicked, so the box's handler does not run and
    // change the selection again.
    m_allBox->setCheckState(m_model->allSelected() ? Qt::Checked
                                                   : (k > 0 ? Qt::PartiallyChecked : Qt::Unchecked));
    for (QPushButton* b : {m_archiveButton, m_fhirButton, m_gdtButton, m_deleteButton})
        b->setEnabled(k >= 1);
    // Renaming asks for one file's new name, so it needs exactly one selected file. The other
    // actions take one or more.
    m_renameButton->setEnabled(k == 1);
}

// A closed log is skipped and filled on opening. The toggle is asked as well as the view, because
// an open log on a hidden screen is not visible but should still be current.
void VexoMailScreen::updateLogs() {
    if (!m_logView->isVisible() && !m_logToggle->isChecked())
        return;
    const QString text = m_controller.logs().join(QLatin1Char('\n'));
    // Setting the text resets the cursor and the scroll position, so an unchanged log is left
    // alone and someone reading further up keeps their place. New text scrolls to the end.
    if (m_logView->toPlainText() != text) {
        m_logView->setPlainText(text);
        m_logView->verticalScrollBar()->setValue(m_logView->verticalScrollBar()->maximum());
    }
}

// Reached from the button, from F5 and after a certificate was trusted. The rebuild afterwards
// updates the button and the busy bar for the check just started.
void VexoMailScreen::checkNow() {
    // The controller itself refuses a second pass; the button is off while one runs.
    if (m_controller.isChecking())
        return;
    core::detach(m_controller.runCheck(), m_log);
    rebuild();
}

// Ends without a change when no server is refused, when the dialog is cancelled or when the screen
// is gone by then.
QCoro::Task<> VexoMailScreen::reviewCertificate() {
    const auto& refused = m_controller.untrustedCertificate();
    if (!refused)
        co_return;
    QPointer<VexoMailScreen> self(this);
    // The certificate is copied into the dialog's function. refused refers to the controller's own
    // value, which a later check can change.
    QCoro::Task<std::optional<MailCertificateDialog::Certificate>> asking = core::ui::shell::askDialog(
        m_context.dialogs, QStringLiteral("mailCertificateDialog"), [this, certificate = *refused]() {
            return core::ui::shell::openModal(new MailCertificateDialog(certificate, this));
        });
    const std::optional<MailCertificateDialog::Certificate> trusted = co_await std::move(asking);
    if (!self || !trusted)
        co_return;
    // What the dialog returned is trusted, not what the controller holds by now, which could be
    // another certificate. It is stored before checkNow, so the new check can use it. If a check
    // is already running, checkNow starts none.
    m_controller.trustCertificate(*trusted);
    showMessage(QStringLiteral("Zertifikat hinterlegt. Die E-Mails werden abgerufen."),
                core::ui::shell::MessageBar::Kind::Success, 4000);
    checkNow();
}

// Starts one of four runs, "archive", "delete", "gdt" or "fhir". Any other text would end in the
// FHIR export, so callers must pass one of these. selectionRun is false for a single row's action,
// which leaves the ticked files as they are.
void VexoMailScreen::startRun(const QString& run, QStringList names, bool selectionRun) {
    QPointer<VexoMailScreen> self(this);
    const QString user = userName();
    if (run == QLatin1String("archive") || run == QLatin1String("delete")) {
        // The name is ignored: archiving and deleting clear the whole selection, unlike the
        // hand-over further down, which takes names out singly and so leaves files that did not go
        // over selected.
        const MailActions::Done done = [self, selectionRun](const QString&) {
            if (self && selectionRun)
                self->clearSelection();
        };
        if (run == QLatin1String("archive"))
            core::detach(MailActions::archive(m_actions, m_controller, user, names, done), m_log);
        else
            core::detach(MailActions::remove(m_actions, m_controller, user, names, done), m_log);
        return;
    }
    // A hand-over takes each name out of the selection once its file went over.
    const MailActions::Done done = [self, selectionRun](const QString& name) {
        if (self && selectionRun)
            self->m_model->deselect(name);
    };
    if (run == QLatin1String("gdt"))
        core::detach(MailActions::exportToGdt(m_actions, m_controller, user, names, done), m_log);
    else
        core::detach(MailActions::exportToFhir(m_actions, m_controller, user, names, done), m_log);
}

// The names go to startRun as its own copy, so deselecting files during the run does not shorten
// the list being worked on. The three methods below work the same way.
void VexoMailScreen::triggerGdtExport() {
    if (!m_model->selection().isEmpty())
        startRun(QStringLiteral("gdt"), m_model->selection(), true);
}

void VexoMailScreen::triggerFhirExport() {
    if (!m_model->selection().isEmpty())
        startRun(QStringLiteral("fhir"), m_model->selection(), true);
}

void VexoMailScreen::triggerArchive() {
    if (!m_model->selection().isEmpty())
        startRun(QStringLiteral("archive"), m_model->selection(), true);
}

void VexoMailScreen::triggerDelete() {
    if (!m_model->selection().isEmpty())
        startRun(QStringLiteral("delete"), m_model->selection(), true);
}

// Checked here too, although updateBar already turns the button off for any other number of files.
void VexoMailScreen::triggerRename() {
    if (m_model->selection().size() == 1)
        core::detach(renameFile(m_model->selection().front()), m_log);
}

// The name is taken by value, because the selection it came from can change while the dialog is
// open. A file no longer listed ends it at once.
QCoro::Task<> VexoMailScreen::renameFile(QString name) {
    const std::optional<EmailFile> file = MailActions::listedFile(m_controller, name);
    if (!file)
        co_return;
    QPointer<VexoMailScreen> self(this);
    // Read before the dialog opens, so the rename is passed the user who started it, even if
    // another is signed in when the dialog closes.
    const QString user = userName();
    QCoro::Task<std::optional<MailRenameDialog::Result>> asking = core::ui::shell::askDialog(
        m_context.dialogs, QStringLiteral("mailRenameDialog"), [this, listed = *file]() {
            return core::ui::shell::openModal(new MailRenameDialog(listed, m_controller.settings(), this));
        });
    const std::optional<MailRenameDialog::Result> result = co_await std::move(asking);
    if (!self || !result)
        co_return;
    // A name that cannot become a file name is turned away with a message before the controller is
    // called. The selection stays, so the user can try again.
    if (!MailInbox::renameTarget(result->newName)) {
        showMessage(QStringLiteral("Aus diesen Angaben lässt sich kein gültiger Dateiname bilden."),
                    core::ui::shell::MessageBar::Kind::Error,
                    core::ui::shell::MessageBar::kDefaultDurationMs);
        co_return;
    }
    QCoro::Task<bool> renaming = m_controller.renameFile(name, result->newName, user, result->metadata);
    co_await std::move(renaming);
    // The selection still goes by the old name, so it is cleared after the attempt, whatever the
    // controller returned.
    if (self)
        clearSelection();
}

// Changes one file's patient ID after asking for it, with the name and the user fixed before the
// wait, as in renameFile.
QCoro::Task<> VexoMailScreen::editId(QString name) {
    const std::optional<EmailFile> file = MailActions::listedFile(m_controller, name);
    if (!file)
        co_return;
    QPointer<VexoMailScreen> self(this);
    const QString user = userName();
    QCoro::Task<std::optional<QString>> asking = core::ui::shell::askDialog(
        m_context.dialogs, QStringLiteral("mailEditIdDialog"),
        [this, listed = *file]() { return core::ui::shell::openModal(new MailEditIdDialog(listed, this)); });
    const std::optional<QString> id = co_await std::move(asking);
    // "-" stands for no ID, so an empty answer on such a file is no change and nothing is written.
    // An empty answer on a file that has an ID does go to the controller.
    if (!self || !id || *id == file->patientId || (id->isEmpty() && file->patientId == QLatin1String("-")))
        co_return;
    QCoro::Task<bool> writing = m_controller.updatePatientId(name, *id, user);
    co_await std::move(writing);
}

// Stores the file's patient, then carries the ID given there back to the file. A file with "-"
// whose patient is stored as "12" gets "12". If the file already had that ID, or none came back,
// nothing is written.
QCoro::Task<> VexoMailScreen::storePatient(EmailFile file) {
    if (!m_context.patientDb)
        co_return;
    QPointer<VexoMailScreen> self(this);
    const QString user = userName();
    QCoro::Task<std::optional<core::Patient>> adding = core::ui::documents::storeDocumentPatient(
        m_actions, {file.dob, file.firstName, file.patientId, file.lastName, {}});
    const std::optional<core::Patient> stored = co_await std::move(adding);
    if (!self || !stored || stored->id.isEmpty() || stored->id == file.patientId)
        co_return;
    QCoro::Task<bool> writing = m_controller.updatePatientId(file.fileName, stored->id, user);
    co_await std::move(writing);
}

// The same for each row, so the row number is not used. The FHIR entry depends on the context, as
// the bar's FHIR button does.
QList<core::ui::documents::DocumentTableView::Action> VexoMailScreen::rowActions(int) const {
    QList<core::ui::documents::DocumentTableView::Action> actions;
    actions << core::ui::documents::DocumentTableView::Action{
        QStringLiteral("archive"), {}, QStringLiteral("Ins Archiv verschieben")};
    actions += core::ui::documents::DocumentTableView::handOverActions(m_context.fhirEnabled());
    return actions;
}

// Buttons, menu, keys and cell clicks of a row all end here with the action's name. An unknown
// name or a row that is gone does nothing.
void VexoMailScreen::onRowAction(int row, const QString& action) {
    const MailRow* r = m_model->rowAt(row);
    if (!r)
        return;
    // Copied out of the model: r points to a row there, and the actions below can lead to rows
    // being replaced.
    const EmailFile file = r->file;
    const QString name = file.fileName;
    if (action == QLatin1String("open")) {
        core::detach(m_controller.openFile(name, userName()), m_log);
        m_model->select(name);
    } else if (action == QLatin1String("editId")) {
        core::detach(editId(name), m_log);
    } else if (action == QLatin1String("mail")) {
        // Built and tested again, because a click on the sender's cell comes here without checking
        // that its text holds an address.
        const QUrl url = mailtoUrl(file.sender);
        if (url.isValid() && !url.isEmpty())
            m_mailOpener.openUrl(url);
    } else if (action == QLatin1String("copyName")) {
        // Gives "Last, First", or the last name alone so that no comma is left hanging.
        const QString text =
            file.firstName.isEmpty() ? file.lastName : file.lastName + QStringLiteral(", ") + file.firstName;
        if (m_context.dialogs)
            m_context.dialogs->setClipboardText(text);
        showMessage(QStringLiteral("Name in Zwischenablage kopiert"),
                    core::ui::shell::MessageBar::Kind::Neutral, 1000);
    } else if (action == QLatin1String("copyDob")) {
        if (m_context.dialogs)
            m_context.dialogs->setClipboardText(file.dob);
        showMessage(QStringLiteral("Datum in Zwischenablage kopiert"),
                    core::ui::shell::MessageBar::Kind::Neutral, 1000);
    } else if (action == QLatin1String("store")) {
        core::detach(storePatient(file), m_log);
    } else if (action == QLatin1String("rename")) {
        core::detach(renameFile(name), m_log);
    } else if (action == QLatin1String("archive") || action == QLatin1String("delete") ||
               action == QLatin1String("gdt") || action == QLatin1String("fhir")) {
        // A row's own action concerns that file only, so the list holds one name and the selection
        // is left alone.
        startRun(action, {name}, false);
    }
}

// What a click does depends on the column: the patient ID opens its dialog, a known sender starts
// a mail, and the rest opens the file. An unknown or empty sender falls through to opening.
void VexoMailScreen::onCellClicked(const QModelIndex& index) {
    // Asked before any return, so each click takes the table's note of a button press exactly
    // once. A press on a row's button has its own action and must not open the file as well.
    const bool onButton = m_table->takeButtonClick();
    const MailRow* row = m_model->rowAt(index.row());
    if (!row || onButton || index.column() == MailListModel::Selected)
        return;
    if (index.column() == MailListModel::PatientId) {
        onRowAction(index.row(), QStringLiteral("editId"));
        return;
    }
    if (index.column() == MailListModel::From && row->file.sender != kUnknownValue &&
        !row->file.sender.isEmpty()) {
        onRowAction(index.row(), QStringLiteral("mail"));
        return;
    }
    onRowAction(index.row(), QStringLiteral("open"));
}

} // namespace vexo::mail::ui
