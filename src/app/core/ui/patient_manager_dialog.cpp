/*
 * Shows the stored patients in a dialog with search, sorting, editing, deletion and CSV import and
 * export. The search text and the sort option are kept as members; a change to either, or the
 * patient controller's changed signal, leads to redraw(), which rebuilds the table from the
 * controller's list. Buttons and coroutines do not touch the table rows themselves: they work on
 * the controller, and the rows follow when it signals a change. The coroutines can outlive the
 * dialog, so each holds a QPointer to it and tests that after a co_await before using a member
 * again.
 */
#include "core/ui/patient_manager_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/core_settings_controller.h"
#include "core/csv/csv_codec.h"
#include "core/csv/patient_csv.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "core/fhir/ui/fhir_patient_sync_dialog.h"
#include "core/message_bar.h"
#include "core/ui/dialog_parts.h"
#include "core/ui/global_settings_dialog.h"
#include "core/ui/missing_id_dialog.h"
#include "core/ui/patient_edit_dialog.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"
#include "platform/url_launcher.h"

namespace vexo::core::ui {

namespace {

// Passed to detach() along with the tasks that the dialog's own buttons start.
const QString kModule = QStringLiteral("Patienten");

// Column positions in the table. The header labels and the column count of 7 in the constructor
// follow this order, so a new column has to be added in all three places.
enum Column { IdColumn, LastNameColumn, FirstNameColumn, DobColumn, PhoneColumn, EmailColumn, ActionsColumn };

// Joins the ASCII digits of an id and reads them as one number, so "P-0012" gives 12. An id
// without digits, or with more than a qint64 can hold, fails the conversion and counts as 0, which
// places it before the positive numbers in ascending order.
qint64 idNumber(const QString& id) {
    QString digits;
    for (const QChar c : id)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    return ok ? number : 0;
}

// Orders by last name and, where that is equal, by first name, both without regard to case. Equal
// names give false both ways, as std::sort requires. The comparison goes by character code and not
// by language rules, so "Özer" comes after "Zander".
bool nameLess(const Patient& a, const Patient& b) {
    const int last = a.lastName.toLower().compare(b.lastName.toLower());
    if (last != 0)
        return last < 0;
    return a.firstName.toLower().compare(b.firstName.toLower()) < 0;
}

// One matching field is enough. Names are compared in their normalized form, the other fields in
// lower case, and the birth date both as stored and as the table shows it, so either way of
// writing it is found.
bool matchesQuery(const Patient& p, const QString& query) {
    const QString name = PatientDbController::normalizeName(query);
    const QString lower = query.toLower();
    return PatientDbController::normalizeName(p.firstName).contains(name) ||
           PatientDbController::normalizeName(p.lastName).contains(name) || p.id.toLower().contains(lower) ||
           p.dob.toLower().contains(lower) || Patient::formatDob(p.dob).contains(query) ||
           p.phone.toLower().contains(lower) || p.email.toLower().contains(lower);
}

// The visible text is the same in each row, so the accessible name and the tooltip carry the
// patient's name. The button is created without a parent; adding it to the row's layout in
// redraw() gives it one.
QToolButton* rowButton(const QString& text, const QString& accessibleName, const QString& objectName) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setObjectName(objectName);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// These texts are the menu entries and also the values that shownPatients() compares by position.
// Changing the order here changes which sorting an entry selects.
const QStringList& PatientManagerDialog::sortOptions() {
    static const QStringList options{QStringLiteral("Name (A-Z)"), QStringLiteral("Name (Z-A)"),
                                     QStringLiteral("ID (Aufsteigend)"), QStringLiteral("ID (Absteigend)")};
    return options;
}

// Filters first and sorts afterwards, on a list of its own, so the caller's list keeps its order.
// The query is used as given; redraw() passes it already trimmed. std::sort is not stable, so
// patients with equal keys may come out in any order.
QList<Patient> PatientManagerDialog::shownPatients(const QList<Patient>& patients, const QString& query,
                                                   const QString& sortOption) {
    QList<Patient> shown;
    if (query.isEmpty()) {
        shown = patients;
    } else {
        for (const Patient& p : patients)
            if (matchesQuery(p, query))
                shown.append(p);
    }
    const QStringList& options = sortOptions();
    if (sortOption == options[0]) {
        std::sort(shown.begin(), shown.end(), nameLess);
    } else if (sortOption == options[1]) {
        // Swapping the arguments reverses the order and still gives false for equal names.
        // Negating nameLess() would give true for them, which std::sort does not allow.
        std::sort(shown.begin(), shown.end(),
                  [](const Patient& a, const Patient& b) { return nameLess(b, a); });
    } else {
        // Any text other than the first three options ends up here as descending by id, so an
        // unknown option still gives a defined order.
        const bool ascending = sortOption == options[2];
        std::sort(shown.begin(), shown.end(), [ascending](const Patient& a, const Patient& b) {
            const qint64 x = idNumber(a.id);
            const qint64 y = idNumber(b.id);
            // The descending case is y < x and not the negation of x < y, so that two equal
            // numbers are never each less than the other.
            return ascending ? x < y : y < x;
        });
    }
    return shown;
}

// Drops spaces, brackets, slashes and letters: "+49 (0)30 / 123" becomes "tel:+49030123". A text
// without digits or "+" leaves just "tel:".
QUrl PatientManagerDialog::phoneUrl(const QString& phone) {
    QString number;
    for (const QChar c : phone)
        if ((c >= u'0' && c <= u'9') || c == u'+')
            number.append(c);
    return QUrl(QStringLiteral("tel:") + number);
}

QUrl PatientManagerDialog::mailUrl(const QString& email) {
    // Only the address, encoded: "?" and "&" from the data can never become a subject or body.
    return QUrl::fromEncoded(QByteArrayLiteral("mailto:") + QUrl::toPercentEncoding(email.trimmed(), "@"),
                             QUrl::StrictMode);
}

// Builds the widgets, connects the controller and draws the table once at the end. The context's
// patientDb must not be null, since it is connected and read here without a test. m_sortOption
// starts as the first option, the same one the combo box selects when it is filled.
PatientManagerDialog::PatientManagerDialog(const AppContext& context,
                                           std::shared_ptr<platform::UrlLauncher> urls, QWidget* parent)
    : QDialog(parent)
    , m_context(context)
    , m_urls(std::move(urls))
    , m_sortOption(sortOptions().first()) {
    setObjectName(QStringLiteral("patientManagerDialog"));
    setWindowTitle(QStringLiteral("Patienten-Datenbank"));

    auto* title = new QLabel(QStringLiteral("Patienten-Datenbank"));
    title->setProperty("role", QStringLiteral("title"));
    auto* close = new QToolButton;
    close->setText(QStringLiteral("✕"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(QStringLiteral("Schließen"));
    close->setToolTip(QStringLiteral("Schließen"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(title, 1);
    titleRow->addWidget(close);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Suchen..."));
    m_search->setAccessibleName(QStringLiteral("Suchen"));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Blanks around the text are dropped, so a field holding only spaces shows the whole
        // table.
        m_searchQuery = text.trimmed();
        redraw();
    });
    auto* sortLabel = new QLabel(QStringLiteral("Sortieren nach"));
    m_sort = new QComboBox;
    m_sort->setObjectName(QStringLiteral("sortCombo"));
    m_sort->setAccessibleName(QStringLiteral("Sortieren nach"));
    m_sort->addItems(sortOptions());
    sortLabel->setBuddy(m_sort);
    // Connected only after addItems(): filling an empty combo box selects its first entry and
    // emits this signal, and redraw() would then use m_table and m_tableArea before they are
    // created.
    connect(m_sort, &QComboBox::currentTextChanged, this, [this](const QString& option) {
        m_sortOption = option;
        redraw();
    });

    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    auto addButton = [&](const QString& text, const QString& objectName) {
        auto* button = new QPushButton(text);
        button->setObjectName(objectName);
        button->setAccessibleName(text);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the
        // search field would then press one of them.
        button->setAutoDefault(false);
        buttonRow->addWidget(button);
        return button;
    };
    QPushButton* import = addButton(QStringLiteral("CSV Import"), QStringLiteral("importCsvButton"));
    connect(import, &QPushButton::clicked, this, [this]() { detach(importCsv(), kModule); });
    QPushButton* exportButton = addButton(QStringLiteral("CSV Export"), QStringLiteral("exportCsvButton"));
    connect(exportButton, &QPushButton::clicked, this, [this]() { detach(exportCsv(), kModule); });
    // The button exists only if both services are there. startPatientSync() tests them again
    // because it can also be called from outside the dialog.
    if (m_context.fhir && m_context.dialogs) {
        QPushButton* sync =
            addButton(QStringLiteral("Datenbank synchronisieren"), QStringLiteral("syncPatientsButton"));
        connect(sync, &QPushButton::clicked, this, [this]() { startPatientSync(this, m_context); });
    }
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("importProgress"));
    progress->setAccessibleName(QStringLiteral("Import läuft"));
    // A range of 0 to 0 makes the bar a busy indicator without a percentage, as the import reports
    // no progress.
    progress->setRange(0, 0);
    // Page 0 holds the buttons and page 1 the progress bar; setImporting() selects them by these
    // numbers.
    m_actions = new QStackedWidget;
    m_actions->addWidget(buttons);
    m_actions->addWidget(progress);
    // Keeps the stack from growing beyond its size hint, so spare width in the row goes to the
    // search field.
    m_actions->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);

    auto* toolRow = new QHBoxLayout;
    toolRow->addWidget(m_search, 1);
    toolRow->addWidget(sortLabel);
    toolRow->addWidget(m_sort);
    toolRow->addWidget(m_actions);

    m_table = new QTableWidget(0, 7);
    m_table->setObjectName(QStringLiteral("patientTable"));
    m_table->setAccessibleName(QStringLiteral("Patienten"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("ID"), QStringLiteral("Nachname"), QStringLiteral("Vorname"), QStringLiteral("Geb."),
         QStringLiteral("Telefon"), QStringLiteral("E-Mail"), QStringLiteral("Aktionen")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Has to follow the call for all sections above, which would otherwise set this column back to
    // Interactive. The e-mail column takes up the width the others leave.
    m_table->horizontalHeader()->setSectionResizeMode(EmailColumn, QHeaderView::Stretch);
    auto* empty = new QLabel(QStringLiteral("Keine Patienten gefunden."));
    empty->setObjectName(QStringLiteral("emptyLabel"));
    empty->setAlignment(Qt::AlignCenter);
    // Page 0 is the table and page 1 the text for an empty result; redraw() relies on this order.
    m_tableArea = new QStackedWidget;
    m_tableArea->addWidget(m_table);
    m_tableArea->addWidget(empty);

    m_messages = new MessageBar;

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(titleRow);
    layout->addLayout(toolRow);
    layout->addWidget(m_tableArea, 1);
    layout->addWidget(m_messages);
    setTabOrder(m_search, m_sort);

    // With the dialog as receiver, Qt drops the connection when the dialog is destroyed, so a
    // later change in the controller cannot reach a deleted object.
    connect(m_context.patientDb, &PatientDbController::changed, this, &PatientManagerDialog::redraw);
    redraw();
    resize(980, 620);
}

// Makes the cell for a phone number or e-mail address. An empty value becomes a plain "-" without
// a link. The label has no parent yet; setCellWidget() takes ownership of it.
QWidget* PatientManagerDialog::linkCell(const QString& text, const QUrl& url) {
    auto* label = new QLabel;
    label->setContentsMargins(4, 0, 4, 0);
    if (text.isEmpty()) {
        label->setText(QStringLiteral("-"));
        return label;
    }
    label->setTextFormat(Qt::RichText);
    // The label interprets rich text, so address and text are both escaped and a stored "<b>"
    // appears as typed. The two-argument arg() fills both markers in one pass, so a "%20" in the
    // encoded address is not taken for a marker.
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(QString::fromLatin1(url.toEncoded()).toHtmlEscaped(), text.toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setAccessibleName(text);
    // Opens the captured QUrl and not the string the signal carries, so the address does not have
    // to be parsed back from the HTML.
    connect(label, &QLabel::linkActivated, this, [this, url]() { m_urls->openUrl(url); });
    return label;
}

// Rebuilds all rows from the controller's current list. Nothing is carried over from the previous
// rows, so a selection in the table does not survive a redraw.
void PatientManagerDialog::redraw() {
    const QList<Patient> shown = shownPatients(m_context.patientDb->patients(), m_searchQuery, m_sortOption);
    m_tableArea->setCurrentIndex(shown.isEmpty() ? 1 : 0);
    // Going through zero rows removes the old items and cell widgets before the new rows are
    // created.
    m_table->setRowCount(0);
    m_table->setRowCount(int(shown.size()));
    for (int row = 0; row < shown.size(); ++row) {
        const Patient& p = shown[row];
        auto setText = [&](int column, const QString& text) {
            m_table->setItem(row, column, new QTableWidgetItem(text));
        };
        setText(IdColumn, p.id);
        setText(LastNameColumn, p.lastName);
        QFont bold = m_table->font();
        bold.setBold(true);
        m_table->item(row, LastNameColumn)->setFont(bold);
        setText(FirstNameColumn, p.firstName);
        setText(DobColumn, Patient::formatDob(p.dob));
        m_table->setCellWidget(row, PhoneColumn, linkCell(p.phone, phoneUrl(p.phone)));
        m_table->setCellWidget(row, EmailColumn, linkCell(p.email, mailUrl(p.email)));

        auto* actions = new QWidget;
        auto* actionRow = new QHBoxLayout(actions);
        actionRow->setContentsMargins(2, 0, 2, 0);
        const QString who = p.lastName + QStringLiteral(", ") + p.firstName;
        QToolButton* edit = rowButton(QStringLiteral("Bearbeiten"), who + QStringLiteral(" bearbeiten"),
                                      QStringLiteral("editButton_") + p.id);
        QToolButton* remove = rowButton(QStringLiteral("Löschen"), who + QStringLiteral(" löschen"),
                                        QStringLiteral("deleteButton_") + p.id);
        // Captures a copy of the patient and not the row number, as the list is local to this call
        // and rows move with each filter or sort. The action therefore works with the values as
        // they were at this redraw.
        connect(edit, &QToolButton::clicked, this, [this, p]() { editPatient(p); });
        connect(remove, &QToolButton::clicked, this, [this, p]() { detach(confirmDelete(p), kModule); });
        actionRow->addWidget(edit);
        actionRow->addWidget(remove);
        m_table->setCellWidget(row, ActionsColumn, actions);
    }
    m_table->resizeColumnsToContents();
}

// Replaces the buttons by the busy indicator, so a second import cannot be clicked while one is
// running. importCsv() has to call this with false on each way out on which the dialog still
// exists.
void PatientManagerDialog::setImporting(bool importing) {
    m_isImporting = importing;
    m_actions->setCurrentIndex(importing ? 1 : 0);
}

// open() returns at once, so the dialog must live on the heap and delete itself when closed.
void PatientManagerDialog::editPatient(const Patient& patient) {
    auto* dialog = new PatientEditDialog(*m_context.patientDb, patient, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Takes the patient by value: the question stays open across a co_await, and a redraw in the
// meantime destroys the row's button together with the copy its handler holds.
QCoro::Task<> PatientManagerDialog::confirmDelete(Patient patient) {
    QPointer<PatientManagerDialog> self(this);
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Patient löschen");
    request.text = QStringLiteral("Möchten Sie '%1, %2' wirklich aus der Datenbank entfernen?")
                       .arg(patient.lastName, patient.firstName);
    request.acceptText = QStringLiteral("Löschen");
    request.destructive = true;
    const bool yes = co_await m_context.dialogs->confirm(this, request);
    // self is tested first, because the next step reads m_context, a member of the dialog.
    if (!self || !yes)
        co_return;
    // The row is not removed here. It disappears with the redraw that follows the controller's
    // changed signal.
    detach(m_context.patientDb->deletePatient(patient.id), kModule);
}

// Reads the chosen file, asks for missing numbers, leaves out duplicates and saves the rest in one
// call. From the reading onwards, exceptions end in the message bar and not with the caller.
QCoro::Task<> PatientManagerDialog::importCsv() {
    QPointer<PatientManagerDialog> self(this);
    // Set before the first co_await, so the buttons are already gone while the file selection is
    // open.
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
        // The job captures only a copy of the path and nothing of the dialog, which may be closed
        // while the file is being read.
        QCoro::Task<QList<QStringList>> reading = m_context.coreSettings->fileWorker().run([path]() {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw platform::StorageError(QStringLiteral("Die Datei %1 konnte nicht gelesen werden: %2")
                                                 .arg(path, file.errorString()));
            return csv::CsvCodec::parse(csv::CsvCodec::decode(file.readAll()));
        });
        const QList<QStringList> rows = co_await std::move(reading);
        if (!self)
            co_return;
        // The first row alone is not enough: there must be at least one more, otherwise the file
        // counts as having no data.
        if (rows.size() < 2) {
            m_messages->showMessage(QStringLiteral("Keine gültigen Daten in der CSV gefunden."),
                                    MessageBar::Kind::Neutral);
            setImporting(false);
            co_return;
        }
        csv::PatientCsv::Records records = csv::PatientCsv::readRecords(rows);
        // Records without a number are shown in a dialog of their own, and what it returns joins
        // the others, so the code below treats both kinds alike.
        if (!records.missing.isEmpty()) {
            QCoro::Task<QList<Patient>> numbering = askDialog(
                m_context.dialogs, QStringLiteral("missingIdDialog"), [this, missing = records.missing]() {
                    return openModal(new MissingIdDialog(missing, this));
                });
            const QList<Patient> numbered = co_await std::move(numbering);
            if (!self)
                co_return;
            records.withId.append(numbered);
        }
        // With no record left to import, the buttons come back without a message.
        if (records.withId.isEmpty()) {
            setImporting(false);
            co_return;
        }
        // Checked against the stored table only; rows of the same file with one number are one
        // record, the later row's values winning as the store would.
        QList<Patient> fresh;
        QHash<QString, qsizetype> freshById;
        int duplicates = 0;
        for (const Patient& record : std::as_const(records.withId)) {
            const std::optional<Patient> match = m_context.patientDb->findMatch(record);
            // A match alone does not exclude a record. If isDuplicate() finds it different from
            // the stored patient, it is saved with the others and counts in the first number of
            // the message.
            if (match && csv::PatientCsv::isDuplicate(record, *match)) {
                ++duplicates;
                continue;
            }
            // freshById maps an id to its place in fresh. For the ids 5, 7, 5 the third record
            // replaces fresh[0], leaving two records. The places stay valid because fresh only
            // grows at its end.
            if (const auto it = freshById.constFind(record.id); it != freshById.constEnd()) {
                fresh[*it] = record;
            } else {
                freshById.insert(record.id, fresh.size());
                fresh.append(record);
            }
        }
        // Awaited, so the success message appears only after the save has finished, and a thrown
        // error skips it.
        if (!fresh.isEmpty())
            co_await m_context.patientDb->savePatients(fresh);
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
    // Reached after success and after an error alike, so a failed import also brings the buttons
    // back.
    if (self)
        setImporting(false);
}

// Writes the whole stored table, whatever the search field currently filters, under a fixed file
// name in the chosen folder.
QCoro::Task<> PatientManagerDialog::exportCsv() {
    QPointer<PatientManagerDialog> self(this);
    const std::optional<QString> folder = co_await pickDirectory(this, m_context, QString());
    if (!self || !folder)
        co_return;
    const QString path = QDir(*folder).filePath(QString::fromLatin1(csv::PatientCsv::kExportFileName));
    // The bytes are made before the job starts, so the job needs neither the controller nor the
    // dialog.
    const QByteArray bytes = csv::PatientCsv::exportBytes(m_context.patientDb->patients());
    try {
        QCoro::Task<> writing = m_context.coreSettings->fileWorker().run([path, bytes]() {
            QSaveFile file(path);
            // QSaveFile writes to a temporary file and puts it in place only on commit(). If
            // opening fails or fewer bytes are written, commit() is not reached and an existing
            // export stays as it was.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                throw platform::StorageError(
                    QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2")
                        .arg(path, file.errorString()));
        });
        co_await std::move(writing);
        if (self)
            m_messages->showSuccess(QStringLiteral("Export erfolgreich: ") + path);
    } catch (const std::exception& e) {
        if (self)
            m_messages->showError(QStringLiteral("Fehler beim Export: ") + platform::errorText(e));
    }
}

// Does nothing if one of the three services it dereferences is missing.
void startPatientSync(QWidget* parent, const AppContext& context) {
    if (!context.fhir || !context.patientDb || !context.dialogs)
        return;
    // Stays empty without a user database or without a current user; neither prevents the sync.
    const QString user =
        context.userDb && context.userDb->currentUser() ? context.userDb->currentUser()->username : QString();
    detach(fhir::ui::showFhirPatientSyncDialog(parent, *context.fhir, *context.patientDb, user,
                                               *context.dialogs, nullptr),
           QStringLiteral("PatientSync"));
}

// The launcher is used without a test when a link is clicked, so urls must not be null.
void showPatientManager(const AppContext& context, std::shared_ptr<platform::UrlLauncher> urls,
                        QWidget* parent) {
    auto* dialog = new PatientManagerDialog(context, std::move(urls), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace vexo::core::ui
