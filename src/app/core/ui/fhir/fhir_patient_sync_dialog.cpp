/*
 * Dialog for comparing the local patient database with T2med: it collects date range, limit, speed
 * and the preview flag, lets a PatientReconciliationRun do the work and shows its state. The run's
 * changed signal leads to redraw, which reads status, counts and rows from the run again; the
 * dialog itself only remembers how many rows the table already has. startRun and pickDate are
 * coroutines during which the dialog can go away, hence their QPointer checks. Closing is refused
 * while a run is under way, and a dialog destroyed all the same leaves the run to finish and
 * delete itself.
 */
#include "core/ui/fhir/fhir_patient_sync_dialog.h"

#include <type_traits>

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include <QCoro/QCoroSignal>

#include "core/app_icons.h"
#include "core/detach.h"
#include "core/module_theme.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/dialog_parts.h"
#include "platform/clock.h"
#include "platform/dialog_service.h"

namespace vexo::core::ui::fhir {

// The dialogs show the practice-system layer's types; they read unqualified here.
using namespace vexo::fhir;

namespace {

// Dark shades that read on the table's white. New and failed rows take the program's status colours,
// unchanged ones its muted text; the kinds of change have colours of their own here.
QColor toneColour(SyncLabelColor color) {
    // Without a default case, compilers that warn about unhandled enumerators will point here when
    // a colour is added. Grey breaks out to the return below, which also covers any value outside
    // the enum.
    switch (color) {
    case SyncLabelColor::Green:
        return core::StatusColours::standard().success;
    case SyncLabelColor::Red:
        return core::StatusColours::standard().error;
    case SyncLabelColor::Purple:
        return QColor(0x6a, 0x1b, 0x9a);
    case SyncLabelColor::Teal:
        return QColor(0x00, 0x79, 0x6b);
    case SyncLabelColor::Blue:
        return QColor(0x15, 0x65, 0xc0);
    case SyncLabelColor::Grey:
        break;
    }
    // The "muted" role's colour in dialogs.
    return core::ModuleTheme::byIndex(0).mutedText;
}

// A control is named by what it is. A line of text is named by its text, which Qt reads out as it
// changes; what kind of line it is goes into its description.
template <typename T> T* named(T* widget, const char* name, const QString& accessible) {
    widget->setObjectName(QLatin1String(name));
    // Decided at compile time from the pointer's static type: a label passed as a plain QWidget*
    // would get an accessible name, and its text would no longer be what is read out.
    if constexpr (std::is_base_of_v<QLabel, T>)
        widget->setAccessibleDescription(accessible);
    else
        widget->setAccessibleName(accessible);
    return widget;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text) {
    auto* b = named(new QPushButton(text, parent), name, text);
    // In a QDialog push buttons are auto-default, so Enter could press whichever one has the focus
    // or comes first. With that off, Enter in a field goes to the one button made default, the
    // start button.
    b->setAutoDefault(false);
    return b;
}

// A table cell in the colour of its tone.
QTableWidgetItem* toneItem(const QString& text, SyncLabelColor tone, bool bold) {
    // The item has no owner until the caller hands it to the table with setItem.
    auto* item = new QTableWidgetItem(text);
    item->setForeground(toneColour(tone));
    if (bold) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    }
    return item;
}

} // namespace

// Builds all widgets, then connects them and draws once. The run is given m_log because the
// parameter has been moved from by then, so m_log has to be declared before m_run. What becomes of
// the run in the end is decided in the destructor.
FhirPatientSyncDialog::FhirPatientSyncDialog(FhirSession& session, core::PatientDbController& patients,
                                             QString userName, platform::DialogService& dialogs,
                                             std::shared_ptr<const platform::Clock> clock, QWidget* parent,
                                             core::Logger log)
    : QDialog(parent)
    , m_dialogs(dialogs)
    , m_clock(std::move(clock))
    , m_log(std::move(log))
    , m_run(new PatientReconciliationRun(session, patients, std::move(userName), nullptr, m_log)) {
    // The clock is needed right away: today() reads it below to fill in the date fields.
    Q_ASSERT(m_clock);
    setObjectName(QStringLiteral("fhirPatientSyncDialog"));
    setWindowTitle(QStringLiteral("T2med Datenbank synchronisieren"));
    setAccessibleName(windowTitle());
    // Blocks the parent window only; other windows of the program stay usable.
    setWindowModality(Qt::WindowModal);

    auto* outer = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("T2med Datenbank synchronisieren"), this);
    shell::AppStyle::setRole(title, QStringLiteral("title"));
    outer->addWidget(title);
    // Everything between the title and the buttons scrolls: on a small screen at large text the summary
    // and the table would otherwise squeeze the fields above them, and the buttons stay in sight. The
    // area goes into the dialog before its fields do, so Tab follows them in the order they are made.
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = shell::scrollingContent(body);
    scroll->setObjectName(QStringLiteral("syncContent"));
    outer->addWidget(scroll, 1);

    // Read once, so both date fields start from the same day even if midnight passes in between.
    const QDate now = today();
    m_limit = named(new QLineEdit(QStringLiteral("0"), this), "syncLimitField",
                    QStringLiteral("Max. Patienten (0 = alle)"));
    // A hint to input methods, not a validator: other text can still get in, and it goes to the
    // run as typed.
    m_limit->setInputMethodHints(Qt::ImhDigitsOnly);
    m_limit->setMaximumWidth(160);
    m_start = named(new QLineEdit(PatientReconciliationRun::formatGermanDate(
                                      PatientReconciliationRun::fourQuartersStart(now)),
                                  this),
                    "syncStartField", QStringLiteral("Einträge von"));
    m_end = named(new QLineEdit(PatientReconciliationRun::formatGermanDate(now), this), "syncEndField",
                  QStringLiteral("Einträge bis"));
    for (QLineEdit* field : {m_start, m_end}) {
        field->setPlaceholderText(QStringLiteral("TT.MM.JJJJ"));
        field->setMaximumWidth(160);
    }
    m_startPick = button(this, "syncStartPick", QStringLiteral("Datum wählen"));
    m_endPick = button(this, "syncEndPick", QStringLiteral("Datum wählen"));
    for (QPushButton* pick : {m_startPick, m_endPick}) {
        // The icon says it; the words stay as its name and tooltip.
        pick->setText(QString());
        pick->setToolTip(QStringLiteral("Datum wählen"));
        pick->setIcon(core::appIcon(core::AppIcon::Calendar));
    }
    m_speed = named(new QComboBox(this), "syncSpeedCombo", QStringLiteral("Abruf-Geschwindigkeit"));
    const QStringList speeds{QStringLiteral("1 (Schonend)"), QStringLiteral("2 (Ausgewogen)"),
                             QStringLiteral("3 (Schnell)"), QStringLiteral("4 (Sehr schnell)"),
                             QStringLiteral("5 (Maximum)")};
    // Each entry carries its speed as item data, index 0 the number 1 and index 4 the number 5.
    // inputs() reads that number, so the wording can change without affecting the run.
    for (int i = 0; i < speeds.size(); ++i)
        m_speed->addItem(speeds[i], i + 1);
    // This is an index, not a speed: 1 picks the second entry, whose data is 2.
    m_speed->setCurrentIndex(1);

    // Two fields a row, so the dialog stays narrow enough for a small screen at large text.
    auto* inputs = new QGridLayout;
    // Stacks a label over its field, with an optional button beside the field. The returned layout
    // has no parent yet; addLayout on the grid takes it over.
    const auto labelled = [this](const QString& text, QWidget* field, QWidget* extra) {
        auto* box = new QVBoxLayout;
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        box->addWidget(label);
        auto* row = new QHBoxLayout;
        row->addWidget(field);
        if (extra)
            row->addWidget(extra);
        box->addLayout(row);
        return box;
    };
    inputs->addLayout(labelled(QStringLiteral("Max. Patienten (0 = alle)"), m_limit, nullptr), 0, 0);
    inputs->addLayout(labelled(QStringLiteral("Einträge von"), m_start, m_startPick), 0, 1);
    inputs->addLayout(labelled(QStringLiteral("Einträge bis"), m_end, m_endPick), 1, 1);
    inputs->addLayout(labelled(QStringLiteral("Abruf-Geschwindigkeit"), m_speed, nullptr), 1, 0);
    // Column 2 holds nothing. It takes the spare width, so the two columns of fields stay together
    // on the left.
    inputs->setColumnStretch(2, 1);
    layout->addLayout(inputs);

    m_fourQuarters = button(this, "syncFourQuarters", QStringLiteral("Letzte 4 Quartale (inkl. aktuellem)"));
    m_fiveQuarters = button(this, "syncFiveQuarters", QStringLiteral("4 abgeschlossene + laufendes Q."));
    m_dryRunChip =
        button(this, "syncDryRunChip", QStringLiteral("Nur Vorschau (keine Änderungen speichern)"));
    m_dryRunChip->setCheckable(true);
    auto* quick = new QGridLayout;
    quick->addWidget(m_fourQuarters, 0, 0);
    quick->addWidget(m_fiveQuarters, 0, 1);
    quick->addWidget(m_dryRunChip, 1, 0, 1, 2, Qt::AlignLeft);
    quick->setColumnStretch(2, 1);
    layout->addLayout(quick);

    m_startButton = button(this, "syncStartButton", QStringLiteral("Synchronisation starten"));
    m_startButton->setIcon(core::appIcon(core::AppIcon::Refresh));
    m_startButton->setDefault(true);
    shell::AppStyle::setRole(m_startButton, QStringLiteral("primary"));
    m_cancelButton = button(this, "syncCancelButton", QStringLiteral("Abbrechen"));
    m_cancelButton->setIcon(core::appIcon(core::AppIcon::Stop));
    shell::AppStyle::setRole(m_cancelButton, QStringLiteral("destructive"));
    m_copyButton = button(this, "syncCopyReport", QStringLiteral("Bericht kopieren"));
    m_copyButton->setIcon(core::appIcon(core::AppIcon::Copy));
    m_message = named(new QLabel(this), "syncMessage", QStringLiteral("Hinweis"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    m_status = named(new QLabel(this), "syncStatus", QStringLiteral("Status"));
    m_status->setWordWrap(true);
    QFont bold = m_status->font();
    bold.setBold(true);
    m_status->setFont(bold);
    layout->addWidget(m_status);
    m_progress = named(new QProgressBar(this), "syncProgress", QStringLiteral("Fortschritt"));
    // The scale is fixed at thousandths rather than patients, because the number to check is not
    // known until the run has loaded its list; redraw converts into it.
    m_progress->setRange(0, 1000);
    layout->addWidget(m_progress);

    auto* summary = new QGroupBox(QStringLiteral("Abgleich-Übersicht"), this);
    m_summary = named(summary, "syncSummary", QStringLiteral("Abgleich-Übersicht"));
    auto* summaryLayout = new QVBoxLayout(summary);
    m_summaryCounts = named(new QLabel(summary), "syncSummaryCounts", QStringLiteral("Abruf"));
    m_summaryResults = named(new QLabel(summary), "syncSummaryResults", QStringLiteral("Ergebnis"));
    m_summaryListError =
        named(new QLabel(summary), "syncSummaryListError", QStringLiteral("Fehler beim Listenabruf"));
    shell::AppStyle::setRole(m_summaryListError, QStringLiteral("error"));
    m_summaryTiming = named(new QLabel(summary), "syncSummaryTiming", QStringLiteral("Dauer"));
    for (QLabel* label : {m_summaryCounts, m_summaryResults, m_summaryListError, m_summaryTiming}) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        summaryLayout->addWidget(label);
    }
    layout->addWidget(summary);

    // The six headings belong by position to columns 0 to 5, which redrawTable fills by number. A
    // new or moved column has to be changed in both places.
    m_table = named(new QTableWidget(0, 6, this), "syncTable", QStringLiteral("Aktive Patienten"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Pat.-Nr."), QStringLiteral("Name"), QStringLiteral("Geburtsdatum"),
         QStringLiteral("Kontakt (Tel. / E-Mail)"), QStringLiteral("Aktivität im Zeitraum"),
         QStringLiteral("Abgleich-Status")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Whole rows, read only: the arrows move between them, Tab goes on to the buttons below.
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->resizeColumnsToContents();
    // A few rows stay readable when the table has to share a small window; the area scrolls to the rest.
    m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height() +
                              6 * m_table->verticalHeader()->defaultSectionSize() +
                              2 * m_table->frameWidth());
    layout->addWidget(m_table, 1);
    // Stands in for the table while there are no rows; redrawTable shows one or the other and
    // picks the text.
    m_empty = named(new QLabel(this), "syncEmpty", QStringLiteral("Tabellenhinweis"));
    m_empty->setAlignment(Qt::AlignCenter);
    shell::AppStyle::setRole(m_empty, QStringLiteral("muted"));
    layout->addWidget(m_empty);

    m_closeButton = button(this, "syncCloseButton", QStringLiteral("Schließen"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_startButton);
    bottom->addWidget(m_cancelButton);
    bottom->addWidget(m_copyButton);
    bottom->addStretch();
    bottom->addWidget(m_closeButton);
    outer->addLayout(bottom);
    // The buttons are made before the table above them; Tab reaches them after it, as they are shown.
    setTabOrder(m_table, m_startButton);
    // Each call places one widget behind another, so the chain is built from front to back: every
    // call starts from the button the call before it has just placed.
    setTabOrder(m_startButton, m_cancelButton);
    setTabOrder(m_cancelButton, m_copyButton);
    setTabOrder(m_copyButton, m_closeButton);

    // Only the height scrolls: the fields' columns and the buttons beside each other stay in the window.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The body's minimum width only counts what is already in its layout, so this has to come
    // after all fields are added. The scroll bar's width goes on top because the bar takes its
    // room from the body when it appears, and with horizontal scrolling off the right edge would
    // be out of reach.
    scroll->setMinimumWidth(body->minimumSizeHint().width() +
                            scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll));
    // Asks for 92 percent of the parent window's width and 88 percent of its height, at most 1020
    // by 720: a window of 1000 by 700 gives 920 by 616. Multiplying before dividing matters, since
    // 92 / 100 alone is zero in integers.
    if (parent) {
        const QSize window = parent->window()->size();
        shell::fitToScreen(this, QSize(std::min(1020, window.width() * 92 / 100),
                                       std::min(720, window.height() * 88 / 100)));
    } else {
        shell::fitToScreen(this, QSize(1020, 720));
    }

    connect(m_run, &PatientReconciliationRun::changed, this, &FhirPatientSyncDialog::redraw);
    // A click cannot wait for a coroutine, so its task is handed to core::detach together with the
    // log.
    connect(m_startButton, &QPushButton::clicked, this, [this] { core::detach(startRun(), m_log); });
    // Goes straight to the run. The dialog keeps no flag for a cancelled run; redraw finds out
    // from the run's own state.
    connect(m_cancelButton, &QPushButton::clicked, m_run, &PatientReconciliationRun::cancel);
    connect(m_copyButton, &QPushButton::clicked, this, &FhirPatientSyncDialog::copyReport);
    connect(m_closeButton, &QPushButton::clicked, this, &FhirPatientSyncDialog::reject);
    // inputs() passes this flag to the run, and redraw changes the start button's wording to match
    // it.
    connect(m_dryRunChip, &QPushButton::toggled, this, [this](bool on) {
        m_dryRun = on;
        redraw();
    });
    connect(m_fourQuarters, &QPushButton::clicked, this, [this] {
        // Asked again on the click, so a dialog left open past midnight fills in the new day.
        const QDate now = today();
        m_start->setText(
            PatientReconciliationRun::formatGermanDate(PatientReconciliationRun::fourQuartersStart(now)));
        m_end->setText(PatientReconciliationRun::formatGermanDate(now));
    });
    connect(m_fiveQuarters, &QPushButton::clicked, this, [this] {
        const QDate now = today();
        m_start->setText(
            PatientReconciliationRun::formatGermanDate(PatientReconciliationRun::fiveQuartersStart(now)));
        m_end->setText(PatientReconciliationRun::formatGermanDate(now));
    });
    connect(m_startPick, &QPushButton::clicked, this, [this] { core::detach(pickDate(m_start), m_log); });
    connect(m_endPick, &QPushButton::clicked, this, [this] { core::detach(pickDate(m_end), m_log); });
    // The first drawing sets what the widgets were built without: it hides the cancel button,
    // progress bar and summary and puts the hint in place of the empty table. It touches nearly
    // every widget, so all of them have to exist by now.
    redraw();
}

// Either deletes the run or lets it go. An idle run is deleted at once; a running one must not be,
// as its coroutine is still working with it, so from here on it has no owner but itself.
FhirPatientSyncDialog::~FhirPatientSyncDialog() {
    if (!m_run)
        return;
    // The two nulls match every signal and every slot, so this cuts all connections from the run
    // to the dialog. Otherwise a changed signal could reach redraw while the dialog is being torn
    // down.
    disconnect(m_run, nullptr, this, nullptr);
    if (m_run->isRunning()) {
        // The run finishes on its own (a productive one still stores what it collected).
        m_run->detachFromScreen();
        // Sender and receiver are both the run, so the connection survives the dialog. deleteLater
        // waits for the event loop, which keeps the run from being destroyed inside its own
        // signal.
        connect(m_run, &PatientReconciliationRun::finished, m_run, &QObject::deleteLater);
    } else {
        delete m_run;
    }
}

// Every date the dialog presets comes from the clock passed in rather than from
// QDate::currentDate, so the caller can fix the day.
QDate FhirPatientSyncDialog::today() const {
    return m_clock->now().date();
}

// Dates and limit go out as the raw text of the fields; nothing is checked or parsed here.
// startRun tests the date range before it uses them.
ReconciliationInputs FhirPatientSyncDialog::inputs() const {
    return ReconciliationInputs{m_start->text(), m_end->text(), m_limit->text(),
                                m_speed->currentData().toInt(), m_dryRun};
}

// Escape and the close button in the dialog both end here, while the window's own close button
// arrives at closeEvent, so both need the check. Disabling the button in redraw would not stop
// Escape.
void FhirPatientSyncDialog::reject() {
    // While a run is under way the dialog offers "Abbrechen" instead of closing.
    if (m_run && m_run->isRunning())
        return;
    QDialog::reject();
}

void FhirPatientSyncDialog::closeEvent(QCloseEvent* event) {
    if (m_run && m_run->isRunning()) {
        // A close event left accepted would let Qt close the window, so the refusal has to be set
        // on the event.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Checks the range, asks for confirmation unless this is a preview, and then waits for the run to
// end. Nothing happens if a run or a question is already open; m_asking covers the time of the
// question, when isRunning() is still false.
QCoro::Task<> FhirPatientSyncDialog::startRun() {
    if (!m_run || m_run->isRunning() || m_asking)
        co_return;
    const QPointer<FhirPatientSyncDialog> self(this);
    // Taken before the question is asked, so the run works with the very values the question
    // named, whatever the fields say by the time it is answered.
    const ReconciliationInputs chosen = inputs();
    m_message->clear();
    // copyReport uses the same label and leaves it muted, so the error look has to be set again
    // each time.
    shell::AppStyle::setRole(m_message, QStringLiteral("error"));
    // A preview has to pass this check as well. On an error the fields stay as they are, for the
    // user to correct.
    if (const std::optional<QString> error =
            PatientReconciliationRun::rangeError(chosen.startText, chosen.endText)) {
        m_message->setText(*error);
        // The label is the timer's context object, so the call is dropped if the dialog and its
        // label are gone by then.
        QTimer::singleShot(4000, m_message, &QLabel::clear);
        co_return;
    }
    if (!chosen.dryRun) {
        platform::ConfirmRequest request;
        request.title = QStringLiteral("Datenbankabgleich starten?");
        request.text = PatientReconciliationRun::confirmationText(
            chosen.startText.trimmed(), chosen.endText.trimmed(),
            PatientReconciliationRun::parseLimit(chosen.limitText));
        request.acceptText = QStringLiteral("Jetzt synchronisieren");
        m_asking = true;
        auto asking = m_dialogs.confirm(this, request);
        const bool confirmed = co_await asking;
        // The dialog may have been destroyed while the question was open, and even resetting
        // m_asking would then write to freed memory.
        if (!self)
            co_return;
        // Reset before the answer is looked at; otherwise one refusal would block every later
        // start.
        m_asking = false;
        if (!confirmed)
            co_return;
    }
    // After this last wait nothing of the dialog is used any more, so it needs no further check of
    // self. The dialog can go away while the run carries on.
    const QPointer<PatientReconciliationRun> run = m_run;
    auto running = run->run(chosen);
    co_await running;
}

// Lets the user pick a date for one of the two fields. Text that does not parse as a date opens
// the calendar at today, and cancelling leaves the field as it was.
QCoro::Task<> FhirPatientSyncDialog::pickDate(QLineEdit* field) {
    const QPointer<FhirPatientSyncDialog> self(this);
    const QPointer<QLineEdit> target(field);
    const QDate shown = PatientReconciliationRun::parseUserDate(field->text()).value_or(today());
    // The service gets a name and a function that opens the picker, not a finished picker, so the
    // opening is left to it.
    QCoro::Task<std::optional<QDate>> asking =
        m_dialogs.ask(QStringLiteral("syncDatePicker"), [this, shown]() { return openDatePicker(shown); });
    const std::optional<QDate> picked = co_await std::move(asking);
    // self is tested first because isVisible() is a call on the dialog itself. A dialog hidden in
    // the meantime keeps its old text.
    if (self && picked && target && isVisible())
        target->setText(PatientReconciliationRun::formatGermanDate(*picked));
}

// Builds a new picker for each call and waits for its answer: the selected day if it was accepted,
// nullopt for any other way of closing it.
QCoro::Task<std::optional<QDate>> FhirPatientSyncDialog::openDatePicker(QDate shown) {
    auto* picker = new QDialog(this);
    picker->setObjectName(QStringLiteral("syncDatePicker"));
    picker->setWindowTitle(QStringLiteral("Datum wählen"));
    auto* calendar = named(new QCalendarWidget(picker), "syncCalendar", QStringLiteral("Datum wählen"));
    // Month and weekday names come out in German whatever language the system uses.
    calendar->setLocale(QLocale(QLocale::German, QLocale::Germany));
    // Qt leaves its parts without German names.
    const std::pair<const char*, const char*> parts[] = {{"qt_calendar_prevmonth", "Vorheriger Monat"},
                                                         {"qt_calendar_nextmonth", "Nächster Monat"},
                                                         {"qt_calendar_calendarview", "Tage des Monats"}};
    // These are object names from inside Qt's calendar, not part of its documented interface. A
    // part that is not found under its name is skipped and merely keeps Qt's own accessible name.
    for (const auto& [part, name] : parts)
        if (auto* widget = calendar->findChild<QWidget*>(QLatin1String(part)))
            widget->setAccessibleName(QString::fromUtf8(name));
    // Days outside these limits cannot be chosen. A field holding a day in 1985 therefore opens
    // the calendar at 1 January 1990.
    calendar->setDateRange(QDate(1990, 1, 1), QDate(2100, 1, 1));
    calendar->setSelectedDate(shown);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, picker);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    connect(buttons, &QDialogButtonBox::accepted, picker, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, picker, &QDialog::reject);
    // A double click or Enter on a day accepts it at once, without the OK button.
    connect(calendar, &QCalendarWidget::activated, picker, &QDialog::accept);
    auto* layout = new QVBoxLayout(picker);
    layout->addWidget(calendar);
    layout->addWidget(buttons);
    // The date is read inside the callback, where the picker still exists: the calendar is its
    // child and is destroyed along with it.
    auto answering = platform::awaitDialog(picker, [calendar](QDialog& answered) -> std::optional<QDate> {
        if (answered.result() != QDialog::Accepted)
            return std::nullopt;
        return calendar->selectedDate();
    });
    co_return co_await std::move(answering);
}

// Available before, during and after a run, since redraw never disables this button. The text
// comes from the run; the label only confirms the copy for two seconds.
void FhirPatientSyncDialog::copyReport() {
    m_dialogs.setClipboardText(m_run->buildTextReport(inputs()));
    shell::AppStyle::setRole(m_message, QStringLiteral("muted"));
    m_message->setText(QStringLiteral("Sync-Bericht in die Zwischenablage kopiert."));
    QTimer::singleShot(2000, m_message, &QLabel::clear);
}

// A known total wins over the number of entries at hand, even if it is 0. A date that formats as
// "-" counts as missing and is left out, so a total of 12 without a date gives "Aktiv (12)".
QString FhirPatientSyncDialog::activityText(const FhirEakteCheckResult& activity) {
    const qint64 n = activity.total ? *activity.total : activity.entryCount;
    const QString date = PatientReconciliationRun::formatDisplayDate(activity.latestDate);
    if (date == QLatin1String("-"))
        return QStringLiteral("Aktiv (%1)").arg(n);
    return QStringLiteral("Aktiv (%1, %2)").arg(n).arg(date);
}

// Phone comes first, then e-mail, joined by a slash. One alone stands without the slash, and with
// neither the cell reads "-" instead of staying blank.
QString FhirPatientSyncDialog::contactText(const core::Patient& patient) {
    QStringList parts;
    for (const QString& value : {patient.phone, patient.email})
        if (!value.isEmpty())
            parts << value;
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral(" / "));
}

// Sets everything visible from the run and m_dryRun and can be called as often as needed. It runs
// on each changed signal, when the preview chip is toggled and once at the end of the constructor.
void FhirPatientSyncDialog::redraw() {
    const PatientReconciliationRun& run = *m_run;
    const bool running = run.isRunning();
    // Locks whatever would alter or restart a run, and closing too; cancelling and copying stay
    // possible. The list's type is spelled out because pointers to different widget classes do not
    // deduce to a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{m_limit, m_start, m_end, m_startPick, m_endPick,
                                                      m_speed, m_fourQuarters, m_fiveQuarters, m_dryRunChip,
                                                      m_startButton, m_closeButton})
        w->setEnabled(!running);
    m_cancelButton->setVisible(running);
    const QString startText =
        m_dryRun ? QStringLiteral("Vorschau starten") : QStringLiteral("Synchronisation starten");
    m_startButton->setText(startText);
    // button() set the accessible name from the first wording only, so it has to follow each
    // change of the text.
    m_startButton->setAccessibleName(startText);

    m_status->setText(run.status());
    // The empty role takes the error look off again as soon as there is no abort reason.
    shell::AppStyle::setRole(m_status, run.abortReason().isEmpty() ? QString() : QStringLiteral("error"));
    const ReconciliationStats& s = run.stats();
    m_progress->setVisible(running && s.toCheckCount > 0);
    // Guards the division while the number to check is still zero. With 50 of 200 examined the bar
    // stands at 50 * 1000 / 200 = 250 of 1000, and the clamp keeps it within its range if the
    // counts do not fit together.
    if (s.toCheckCount > 0)
        m_progress->setValue(std::clamp(s.examinedCount * 1000 / s.toCheckCount, 0, 1000));

    m_summary->setVisible(run.hasRun());
    // A total the server did not give is shown as "-", so it cannot be taken for a count of zero.
    m_summaryCounts->setText(QStringLiteral("Aus T2med geladen: %1 (Seiten: %2, gesamt laut Server: %3) | "
                                            "Geprüft: %4 | Aktiv im Zeitraum: %5 | "
                                            "Ohne Einträge: %6")
                                 .arg(s.loadedCount)
                                 .arg(s.pagesLoaded)
                                 .arg(s.serverTotal ? QString::number(*s.serverTotal) : QStringLiteral("-"))
                                 .arg(s.examinedCount)
                                 .arg(s.activeCount)
                                 .arg(s.noEntriesCount));
    QString results =
        QStringLiteral("Neu: %1 | Lokal aktualisiert: %2 | Unverändert: %3 | An T2med ergänzt: %4")
            .arg(s.newCount)
            .arg(s.updatedCount)
            .arg(s.unchangedCount)
            .arg(s.addedToT2medCount);
    // Error counts are added only when there are any; the four results before them are shown even
    // at zero.
    if (s.t2medWriteErrorCount >= 1)
        results += QStringLiteral(" | T2med-Schreibfehler: %1").arg(s.t2medWriteErrorCount);
    if (s.errorCount >= 1)
        results += QStringLiteral(" | Abruffehler: %1").arg(s.errorCount);
    m_summaryResults->setText(results);
    m_summaryListError->setVisible(s.listError.has_value());
    m_summaryListError->setText(QStringLiteral("Fehler beim Listenabruf: ") +
                                s.listError.value_or(QString()));
    m_summaryTiming->setVisible(s.examinedCount > 0);
    // The average divides by examinedCount, so it must not be zero. The cast keeps the fraction
    // for rounding: 10 ms over 4 patients is 2.5 and shows as 3, where integer division would give
    // 2.
    if (s.examinedCount > 0)
        m_summaryTiming->setText(
            QStringLiteral("Ø %1ms pro Patient | Geschätzte Dauer für 20.000 Patienten: %2")
                .arg(std::llround(static_cast<double>(s.checkMsSum) / s.examinedCount))
                .arg(run.estimateFor20k()));
    redrawTable();
}

// Adds only the rows the table does not have yet; m_shownRows counts those it has. Rows already
// added are not drawn again, so the run must not alter earlier ones.
void FhirPatientSyncDialog::redrawTable() {
    const QList<SyncPreviewRow>& rows = m_run->rows();
    // Fewer rows than are shown means the run's list was started over. With 40 shown and 3 in the
    // list, the table is emptied and all 3 are added from index 0.
    if (rows.size() < m_shownRows) {
        m_table->setRowCount(0);
        m_shownRows = 0;
    }
    // Rows only ever grow during a run: add the new ones.
    for (qsizetype i = m_shownRows; i < rows.size(); ++i) {
        const SyncPreviewRow& row = rows[i];
        const int r = m_table->rowCount();
        m_table->insertRow(r);
        const QString id = row.patient.id.isEmpty() ? QStringLiteral("-") : row.patient.id;
        m_table->setItem(r, 0, new QTableWidgetItem(id));
        m_table->setItem(
            r, 1, new QTableWidgetItem(row.patient.lastName + QStringLiteral(", ") + row.patient.firstName));
        m_table->setItem(r, 2,
                         new QTableWidgetItem(PatientReconciliationRun::formatDisplayDate(row.patient.dob)));
        m_table->setItem(r, 3, new QTableWidgetItem(contactText(row.patient)));
        const QString activity = activityText(row.activity);
        m_table->setItem(r, 4, toneItem(activity, SyncLabelColor::Green, false));
        m_table->setItem(r, 5, toneItem(row.label, row.color, true));
    }
    m_shownRows = rows.size();
    // Measuring every row on each new one would slow a long run down: fit the columns when it ends.
    if (!m_run->isRunning()) {
        m_table->resizeColumnsToContents();
        m_table->horizontalHeader()->setStretchLastSection(true);
    }
    // Either the table or the hint is visible, never both. The hint's text is set in both cases
    // and tells apart a dialog that has not run yet, a search under way and one that found nobody.
    const bool empty = rows.isEmpty();
    m_table->setVisible(!empty);
    m_empty->setVisible(empty);
    if (!m_run->hasRun())
        m_empty->setText(QStringLiteral("Noch keine Synchronisation durchgeführt."));
    else if (m_run->isRunning())
        m_empty->setText(QStringLiteral("Suche und vergleiche Patienten mit Einträgen im Zeitraum..."));
    else
        m_empty->setText(QStringLiteral("Keine Patienten mit Einträgen im gewählten Zeitraum gefunden."));
}

// Opens the dialog and returns to the caller's coroutine once it has been answered. context may be
// null; the dialog then has no parent and asks for its full size. The services come in by
// reference and have to outlive the dialog.
QCoro::Task<> showFhirPatientSyncDialog(QWidget* context, FhirSession& session,
                                        core::PatientDbController& patients, QString userName,
                                        platform::DialogService& dialogs,
                                        std::shared_ptr<const platform::Clock> clock, core::Logger log) {
    auto* dialog = new FhirPatientSyncDialog(session, patients, std::move(userName), dialogs,
                                             std::move(clock), context, std::move(log));
    // The fixed true only gives the wait a value to deliver; the caller gets no result, just the
    // moment the dialog ends.
    auto answering = platform::awaitDialog(dialog, [](FhirPatientSyncDialog&) { return true; });
    co_await std::move(answering);
}

} // namespace vexo::core::ui::fhir
