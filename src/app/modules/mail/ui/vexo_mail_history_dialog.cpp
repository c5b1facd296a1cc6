/*
 * Shows which mails were already downloaded and lets staff search that history, change or delete
 * single entries, or empty it. Changes go through the controller and then load(), which fetches
 * the rows again and hands them to showRows(); the table is not edited in place. The work runs in
 * detached coroutines, and the dialog may be closed while one of them waits. Each therefore holds
 * a QPointer to the dialog and checks it after waiting, before it touches a member.
 */
#include "modules/mail/ui/vexo_mail_history_dialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/detach.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/message_bar.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/dialog_service.h"

namespace vexo::mail::ui {

namespace {

// The button shows an icon alone, so the tooltip doubles as its accessible name. It has no parent
// yet; the layout it is added to provides one.
QToolButton* rowButton(core::AppIcon icon, const QString& tip, const QString& name) {
    auto* b = new QToolButton;
    b->setIcon(core::appIcon(icon));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setObjectName(name);
    return b;
}

} // namespace

// Edits one mail ID. The dialog itself writes nothing: the trimmed text becomes the result, and
// editRow() decides whether it is a change and passes it on.
MailHistoryKeyDialog::MailHistoryKeyDialog(const QString& key, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("mailHistoryKeyDialog"));
    setWindowTitle(QStringLiteral("E-Mail ID bearbeiten"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_field = new QLineEdit(key);
    m_field->setObjectName(QStringLiteral("historyKeyField"));
    m_field->setAccessibleName(QStringLiteral("E-Mail ID / UID"));
    form->addRow(QStringLiteral("E-Mail ID / UID"), m_field);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox;
    core::ui::shell::addDialogButton(buttons, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole,
                                     QStringLiteral("historyKeyCancel"));
    QPushButton* save = core::ui::shell::addDialogButton(
        buttons, QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole, QStringLiteral("historyKeySave"));
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this]() {
        m_result = m_field->text().trimmed();
        accept();
    });
    layout->addWidget(buttons);
    m_field->setFocus();
    // Comes after the layout is filled, because sizeHint() depends on it; only the width is fixed
    // here.
    resize(480, sizeHint().height());
}

QString VexoMailHistoryDialog::formatTime(const QString& stored, bool mailDate) {
    if (stored.isEmpty())
        return mailDate ? QStringLiteral("-") : QString();
    // The formats are tried in turn and the first that parses wins; text that fits none is shown
    // as stored rather than hidden.
    QDateTime parsed = QDateTime::fromString(stored, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(stored, Qt::ISODate);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return parsed.isValid() ? parsed.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : stored;
}

VexoMailHistoryDialog::VexoMailHistoryDialog(VexoMailController& controller, platform::DialogService& dialogs,
                                             QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_dialogs(dialogs) {
    setObjectName(QStringLiteral("mailHistoryDialog"));
    setWindowTitle(QStringLiteral("VexoMail Download-Historie"));
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* symbol = new QLabel;
    symbol->setPixmap(core::appIcon(core::AppIcon::History).pixmap(24, 24));
    head->addWidget(symbol);
    auto* title = new QLabel(QStringLiteral("VexoMail Download-Historie"));
    title->setProperty("role", QStringLiteral("heading"));
    head->addWidget(title);
    head->addStretch(1);
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("historySearch"));
    m_searchField->setAccessibleName(QStringLiteral("Suchen"));
    m_searchField->setPlaceholderText(QStringLiteral("Suchen (E-Mail ID)..."));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMinimumWidth(280);
    // Runs on each keystroke and on the clear button. The text is kept in m_search so that reloads
    // after an edit or a deletion keep the filter.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_search = text;
        core::detach(load(), m_controller.log());
    });
    head->addWidget(m_searchField);
    QToolButton* refresh =
        rowButton(core::AppIcon::Refresh, QStringLiteral("Aktualisieren"), QStringLiteral("historyRefresh"));
    connect(refresh, &QToolButton::clicked, this, [this]() { core::detach(load(), m_controller.log()); });
    head->addWidget(refresh);
    layout->addLayout(head);

    m_stack = new QStackedWidget;
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("historyLoading"));
    m_progress->setAccessibleName(QStringLiteral("Wird geladen"));
    // Minimum and maximum both 0 make the bar a busy indicator, since a query reports no progress.
    m_progress->setRange(0, 0);
    m_empty = new QLabel(QStringLiteral("Keine Einträge gefunden."));
    m_empty->setObjectName(QStringLiteral("historyEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_table = new QTableWidget(0, 4);
    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setAccessibleName(QStringLiteral("Download-Historie"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("E-Mail ID / UID"), QStringLiteral("E-Mail vom"),
                                        QStringLiteral("Geladen am"), QStringLiteral("Aktionen")});
    m_table->verticalHeader()->hide();
    // Cells are read-only, since an ID typed straight into the table would bypass editRow() and
    // not reach the controller.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->resizeSection(1, 140);
    m_table->horizontalHeader()->resizeSection(2, 140);
    m_table->horizontalHeader()->resizeSection(3, 100);
    auto* progressPage = new QWidget;
    auto* progressLayout = new QVBoxLayout(progressPage);
    progressLayout->addStretch(1);
    progressLayout->addWidget(m_progress);
    progressLayout->addStretch(1);
    // Must be the first page: load() selects it by index 0, while showRows() selects the other two
    // by widget.
    m_stack->addWidget(progressPage);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_table);
    layout->addWidget(m_stack, 1);

    m_messages = new core::ui::shell::MessageBar(this);
    m_messages->setObjectName(QStringLiteral("historyMessages"));
    layout->addWidget(m_messages);
    auto* buttons = new QDialogButtonBox;
    QPushButton* reset =
        core::ui::shell::addDialogButton(buttons, QStringLiteral("Datenbank leeren"),
                                         QDialogButtonBox::ResetRole, QStringLiteral("historyReset"));
    reset->setProperty("role", QStringLiteral("destructive"));
    // Auto-default is off for this button and the close button, so Enter in the search field
    // neither empties the history nor closes the dialog.
    reset->setAutoDefault(false);
    // A button with the reset role triggers neither accepted nor rejected of the box, so its click
    // is connected directly.
    connect(reset, &QPushButton::clicked, this, [this]() { core::detach(resetAll(), m_controller.log()); });
    QPushButton* close = core::ui::shell::addDialogButton(
        buttons, QStringLiteral("Schließen"), QDialogButtonBox::RejectRole, QStringLiteral("historyClose"));
    close->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    core::ui::shell::fitToScreen(this, QSize(1000, 600));
    m_searchField->setFocus();
    core::detach(load(), m_controller.log());
}

// Fetches the rows for the current search text. Several loads can be under way at once; each
// switches to the busy page, but only the newest fills the table and clears m_loading.
QCoro::Task<> VexoMailHistoryDialog::load() {
    QPointer<VexoMailHistoryDialog> self(this);
    m_loading = true;
    // Each load takes its own number: if typing "a" and then "ab" starts loads 5 and 6 and load 5
    // answers last, 5 no longer equals m_loadSerial and its rows are dropped.
    const int serial = ++m_loadSerial;
    m_stack->setCurrentIndex(0);
    const QString search = m_search;
    QCoro::Task<QList<EmailHistoryRow>> reading = m_controller.getHistory(search);
    // The dialog may be gone after this wait, so self has to be tested before m_loadSerial, which
    // is a member.
    QList<EmailHistoryRow> rows = co_await std::move(reading);
    // Only the newest query's answer is shown: one per keystroke may overtake another.
    if (!self || serial != m_loadSerial)
        co_return;
    m_rows = std::move(rows);
    m_loading = false;
    showRows();
}

void VexoMailHistoryDialog::showRows() {
    // Dropping all rows first also removes the old items and button widgets, so nothing of the
    // previous result remains, even when the new one is empty.
    m_table->setRowCount(0);
    if (m_rows.isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    m_table->setRowCount(int(m_rows.size()));
    for (int i = 0; i < m_rows.size(); ++i) {
        const EmailHistoryRow& row = m_rows[i];
        m_table->setItem(i, 0, new QTableWidgetItem(row.id));
        m_table->setItem(i, 1, new QTableWidgetItem(formatTime(row.emailDate, true)));
        m_table->setItem(i, 2, new QTableWidgetItem(formatTime(row.processedAt, false)));
        auto* actions = new QWidget;
        auto* actionLayout = new QHBoxLayout(actions);
        actionLayout->setContentsMargins(2, 0, 2, 0);
        QToolButton* edit = rowButton(core::AppIcon::Edit, QStringLiteral("E-Mail ID bearbeiten"),
                                      QStringLiteral("historyEdit%1").arg(i));
        QToolButton* remove = rowButton(core::AppIcon::Delete, QStringLiteral("Eintrag löschen"),
                                        QStringLiteral("historyDelete%1").arg(i));
        // The click handlers capture the ID by value, not the row number: the next load replaces
        // m_rows, and the same number may then mean another mail.
        const QString key = row.id;
        connect(edit, &QToolButton::clicked, this,
                [this, key]() { core::detach(editRow(key), m_controller.log()); });
        connect(remove, &QToolButton::clicked, this,
                [this, key]() { core::detach(deleteRow(key), m_controller.log()); });
        actionLayout->addWidget(edit);
        actionLayout->addWidget(remove);
        m_table->setCellWidget(i, 3, actions);
    }
    m_stack->setCurrentWidget(m_table);
}

// Asks for a new ID and passes it to the controller. The key is taken by value so that it lives in
// the coroutine; the handler that supplied it can be deleted with its row when a load finishes in
// between.
QCoro::Task<> VexoMailHistoryDialog::editRow(QString key) {
    QPointer<VexoMailHistoryDialog> self(this);
    QCoro::Task<std::optional<QString>> asking =
        m_dialogs.ask(QStringLiteral("mailHistoryKeyDialog"), [this, key]() {
            return core::ui::shell::openModal(new MailHistoryKeyDialog(key, this));
        });
    const std::optional<QString> typed = co_await std::move(asking);
    // Cancelling and an unchanged ID end here without a write. The typed text is already trimmed,
    // so " 42 " for the key "42" counts as unchanged.
    if (!self || !typed || *typed == key)
        co_return;
    QCoro::Task<bool> updating = m_controller.updateHistoryEntry(key, *typed);
    const bool updated = co_await std::move(updating);
    if (!self)
        co_return;
    if (!updated) {
        m_messages->showMessage(QStringLiteral("Fehler beim Speichern. Evtl. existiert die ID bereits."),
                                core::ui::shell::MessageBar::Kind::Error, 4000);
        co_return;
    }
    // Reloading instead of patching the cell also applies the search again: the new ID may no
    // longer match it.
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

QCoro::Task<> VexoMailHistoryDialog::deleteRow(QString key) {
    QPointer<VexoMailHistoryDialog> self(this);
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Eintrag löschen");
    request.text = QStringLiteral("Wenn Sie diesen Eintrag löschen, wird die E-Mail beim nächsten Durchlauf "
                                  "erneut heruntergeladen.\n\nFortfahren?");
    request.acceptText = QStringLiteral("Löschen");
    request.destructive = true;
    QCoro::Task<bool> asking = m_dialogs.confirm(this, request);
    // A declined prompt and a dialog closed meanwhile both stop here, before m_controller is used.
    if (!co_await std::move(asking) || !self)
        co_return;
    QCoro::Task<bool> deleting = m_controller.deleteHistoryEntry(key);
    co_await std::move(deleting);
    if (!self)
        co_return;
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

// Empties the whole history after a confirmation. The search text is not passed to resetHistory(),
// so the reset is not limited to the rows shown.
QCoro::Task<> VexoMailHistoryDialog::resetAll() {
    QPointer<VexoMailHistoryDialog> self(this);
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Historie komplett leeren?");
    request.text =
        QStringLiteral("Möchten Sie die gesamte Historie unwiderruflich löschen?\n\nAchtung: Dadurch "
                       "werden alle noch auf dem Server liegenden E-Mails beim nächsten Check erneut "
                       "heruntergeladen!");
    request.acceptText = QStringLiteral("Komplett leeren");
    request.destructive = true;
    QCoro::Task<bool> asking = m_dialogs.confirm(this, request);
    if (!co_await std::move(asking) || !self)
        co_return;
    QCoro::Task<> resetting = m_controller.resetHistory();
    co_await std::move(resetting);
    if (!self)
        co_return;
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

} // namespace vexo::mail::ui
