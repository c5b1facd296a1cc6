/*
 * Builds the mail settings dialog and holds what is entered in two places: the account and folder
 * texts go into m_accounts with each edit, while the interval and the name switches stay in their
 * widgets until enteredSettings() reads them. Adding or removing an account or folder changes
 * m_accounts first and then calls rebuildAccounts(), which makes the cards and rows anew with
 * matching indexes. enteredSettings() lays both over the controller's settings; save() stores that
 * result, and reject() compares it with m_saved. The folder picker and the keychain question run
 * as detached coroutines, so each checks after its wait that the dialog still exists before
 * touching it.
 */
#include "modules/mail/ui/vexo_mail_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/core_logs.h"
#include "core/detach.h"
#include "core/settings_file.h"
#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/shell/dialog_parts.h"
#include "modules/mail/ui/vexo_mail_history_dialog.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/dialog_service.h"

namespace vexo::mail::ui {

namespace {

// The text goes in through the constructor, before a caller can connect textChanged, so filling a
// field never counts as an edit. The object name is what findChild() and findChildren() look
// fields up by; the label is only handed to screen readers, the visible caption comes from
// labelled().
QLineEdit* textField(const QString& label, const QString& name, const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    return edit;
}

// The field under its label, which stays in sight while the field is typed in.
QWidget* labelled(const QString& label, QWidget* field) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* caption = new QLabel(label);
    // The buddy ties caption and field together for keyboard access; it passes no ownership. The
    // layout makes both children of the box, so they go when the box goes.
    caption->setBuddy(field);
    layout->addWidget(caption);
    layout->addWidget(field);
    return box;
}

// A button without text: the tip doubles as the accessible name, as a screen reader would
// otherwise have nothing to read out.
QToolButton* iconButton(core::AppIcon icon, const QString& tip, const QString& name) {
    auto* b = new QToolButton;
    b->setIcon(core::appIcon(icon));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setObjectName(name);
    return b;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// Joins the chosen sample parts with "_" and tidies the result: runs of blanks and commas become
// one "-", then "-" and "_" at either end go. Last name and birth date give
// "Mustermann_01.01.1980.pdf"; with all four switches off the base is empty and "Dokument.pdf"
// stands in. It is static and touches no widget, so it can be called without a dialog.
QString VexoMailSettingsDialog::previewName(bool lastName, bool firstName, bool dob, bool desc) {
    QStringList parts;
    if (lastName)
        parts << QStringLiteral("Mustermann");
    if (firstName)
        parts << QStringLiteral("Max");
    if (dob)
        parts << QStringLiteral("01.01.1980");
    if (desc)
        parts << QStringLiteral("Befund");
    // Both patterns are static, so they are compiled at the first call and not at every toggled
    // box.
    static const QRegularExpression blanks(QStringLiteral("[\\s,]+"));
    static const QRegularExpression ends(QStringLiteral("^[-_]+|[-_]+$"));
    QString base = parts.join(QLatin1Char('_')).replace(blanks, QStringLiteral("-")).remove(ends);
    return (base.isEmpty() ? QStringLiteral("Dokument") : base) + QStringLiteral(".pdf");
}

// Never fails: text that is no whole number falls back to the default, so "45" gives 45 and an
// emptied field gives 600. "0" is a whole number and comes back as 0; turning it down is left to
// save().
int VexoMailSettingsDialog::parseInterval(const QString& text) {
    // A whole number too large for the setting is the longest period it holds (or, negative, the
    // most negative, which saving refuses).
    return core::typedWholeNumber(text).value_or(VexoMailSettings::kDefaultCheckIntervalSeconds);
}

// m_accounts is filled from m_saved, which works because the class declares m_saved first and
// members are initialised in declaration order. The two lists start equal; edits go to m_accounts
// alone, so m_saved keeps the values to compare with.
VexoMailSettingsDialog::VexoMailSettingsDialog(VexoMailController& controller,
                                               platform::DialogService& dialogs, core::AppLogger* logDatabase,
                                               QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_dialogs(dialogs)
    , m_logs(logDatabase)
    , m_saved(controller.settings())
    , m_accounts(m_saved.accounts) {
    setObjectName(QStringLiteral("mailSettingsDialog"));
    setWindowTitle(QStringLiteral("VexoMail Download Einstellungen"));
    setModal(true);
    const VexoMailSettings& settings = controller.settings();
    QVBoxLayout* const outer = new QVBoxLayout(this);
    QVBoxLayout* layout = outer;
    auto* title = new QLabel(QStringLiteral("VexoMail Download Einstellungen"));
    title->setProperty("role", QStringLiteral("heading"));
    layout->addWidget(title);

    // Everything between the title and the buttons scrolls: on a small screen the buttons stay in sight.
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = core::ui::shell::scrollingContent(body);
    scroll->setObjectName(QStringLiteral("mailAccountList"));
    // The fields inside take the focus (the area scrolls to them); the area itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(scroll, 1);
    // From here on, layout means the scrolling body; outer still means the dialog itself. What
    // must stay in sight, such as the button row, has to go into outer.
    layout = bodyLayout;
    // The cards get a container of their own, so rebuildAccounts() can empty its layout completely
    // without touching the name switches and tools below it.
    m_accountList = new QWidget;
    m_accountLayout = new QVBoxLayout(m_accountList);
    m_accountLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_accountList);

    layout->addWidget(divider());
    buildNameDefaults(*layout, settings);

    layout->addWidget(divider());
    buildTools(*layout, settings);

    layout->addStretch(1);
    // Comes after buildTools(), because buildButtons() goes through the push buttons that exist by
    // then and stops them from answering Enter. The account cards are made later and see to this
    // themselves.
    outer->addWidget(buildButtons());
    core::ui::shell::fitToScreen(this, QSize(800, 600));
    // The cards must exist before the focus is set below, which looks for the first server field
    // by name, and before askKeychainAgain(), which hides notes inside the cards.
    rebuildAccounts();
    updatePreview();
    // Opens on the first field, not on a check box or a button.
    if (auto* first = m_accountList->findChild<QLineEdit*>(QStringLiteral("mailServer0")))
        first->setFocus();
    else
        m_interval->setFocus();
    // Asked only while passwords cannot be kept. It runs detached, so the dialog opens without
    // waiting for the answer.
    if (!m_controller.keepsPasswords())
        core::detach(askKeychainAgain(), m_controller.log());
}

void VexoMailSettingsDialog::buildNameDefaults(QVBoxLayout& layout, const VexoMailSettings& settings) {
    auto* defaults = new QLabel(QStringLiteral("Standard-Einstellungen beim Umbenennen:"));
    core::ui::shell::setBold(defaults);
    layout.addWidget(defaults);
    auto* boxes = new QHBoxLayout;
    const auto box = [&](const QString& text, const QString& name, bool on) {
        auto* b = new QCheckBox(text);
        b->setObjectName(name);
        b->setAccessibleName(text);
        // Set before toggled is connected. The other way round, a box that starts checked would
        // call updatePreview() while later boxes and m_preview are still null. The constructor
        // calls updatePreview() once everything is there.
        b->setChecked(on);
        connect(b, &QCheckBox::toggled, this, &VexoMailSettingsDialog::updatePreview);
        boxes->addWidget(b);
        return b;
    };
    m_defLastName =
        box(QStringLiteral("Nachname"), QStringLiteral("defLastName"), settings.defaultIncludeLastName);
    m_defFirstName =
        box(QStringLiteral("Vorname"), QStringLiteral("defFirstName"), settings.defaultIncludeFirstName);
    m_defDob = box(QStringLiteral("Geburtsdatum"), QStringLiteral("defDob"), settings.defaultIncludeDob);
    m_defDesc = box(QStringLiteral("Dokumentenname"), QStringLiteral("defDesc"), settings.defaultIncludeDesc);
    boxes->addStretch(1);
    layout.addLayout(boxes);
    layout.addWidget(new QLabel(QStringLiteral("Beispielansicht (Dateiname für GDT-Export):")));
    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("mailPreviewName"));
    // Plain text keeps the label from reading a file name as markup.
    m_preview->setTextFormat(Qt::PlainText);
    layout.addWidget(m_preview);
}

void VexoMailSettingsDialog::buildTools(QVBoxLayout& layout, const VexoMailSettings& settings) {
    auto* tools = new QHBoxLayout;
    auto* addAccount = new QPushButton(QStringLiteral("Neues Konto"));
    addAccount->setObjectName(QStringLiteral("mailAddAccount"));
    addAccount->setAccessibleName(addAccount->text());
    // The new account goes to the end, so the indexes of the existing ones stay as they are. It
    // lives only in the working copy until the dialog is saved.
    connect(addAccount, &QPushButton::clicked, this, [this]() {
        m_accounts << EmailAccount{};
        rebuildAccounts();
    });
    auto* history = new QPushButton(QStringLiteral("Verlauf / Datenbank"));
    history->setObjectName(QStringLiteral("mailHistoryButton"));
    history->setAccessibleName(history->text());
    // open() returns at once, so the dialog must outlive this function: it is made on the heap and
    // deletes itself when closed. The log viewer below works the same way.
    connect(history, &QPushButton::clicked, this, [this]() {
        auto* dialog = new VexoMailHistoryDialog(m_controller, m_dialogs, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    auto* logs = new QPushButton(QStringLiteral("VexoMail Logs"));
    logs->setObjectName(QStringLiteral("mailLogsButton"));
    logs->setAccessibleName(logs->text());
    connect(logs, &QPushButton::clicked, this, [this]() {
        auto* dialog = new core::ui::settings::LogViewerDialog(
            m_logs, m_controller.log().module(), m_dialogs, this,
            m_controller.log().forModule(QString::fromLatin1(core::kSystemModule)));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    tools->addWidget(addAccount);
    tools->addWidget(history);
    tools->addWidget(logs);
    tools->addStretch(1);
    auto* intervalLabel = new QLabel(QStringLiteral("Check-Intervall (Sekunden)"));
    m_interval = textField(intervalLabel->text(), QStringLiteral("mailInterval"),
                           QString::number(settings.checkIntervalSeconds));
    // Only a hint for on-screen keyboards: other characters can still be typed or pasted, which is
    // why parseInterval() accepts any text.
    m_interval->setInputMethodHints(Qt::ImhDigitsOnly);
    m_interval->setMaximumWidth(250);
    intervalLabel->setBuddy(m_interval);
    tools->addWidget(intervalLabel);
    tools->addWidget(m_interval);
    layout.addLayout(tools);
    // Hidden until save() refuses an interval; it then takes up room right below the field it
    // speaks of.
    m_intervalError = new QLabel;
    m_intervalError->setObjectName(QStringLiteral("mailIntervalError"));
    m_intervalError->setProperty("role", QStringLiteral("error"));
    m_intervalError->setWordWrap(true);
    m_intervalError->hide();
    layout.addWidget(m_intervalError);
}

QDialogButtonBox* VexoMailSettingsDialog::buildButtons() {
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancelButton =
        core::ui::shell::addDialogButton(buttons, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole,
                                         QStringLiteral("mailSettingsCancel"));
    QPushButton* saveButton =
        core::ui::shell::addDialogButton(buttons, QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole,
                                         QStringLiteral("mailSettingsSave"));
    // Enter in any field saves (after the interval is checked); no other button answers it.
    saveButton->setDefault(true);
    // Push buttons in a dialog are auto-default from the start, so one that has the focus would
    // take Enter for itself. Only buttons that already exist are reached here; one added later has
    // to switch this off on its own, as accountCard() does for its folder button.
    for (QPushButton* tool : findChildren<QPushButton*>())
        if (tool != saveButton)
            tool->setAutoDefault(false);
    // "Abbrechen" is the user's choice to discard; Escape and the window's close button ask first.
    connect(cancelButton, &QPushButton::clicked, this, [this]() { QDialog::reject(); });
    // Leads to save() and not to accept(), so a refused interval leaves the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &VexoMailSettingsDialog::save);
    return buttons;
}

void VexoMailSettingsDialog::updatePreview() {
    m_preview->setText(previewName(m_defLastName->isChecked(), m_defFirstName->isChecked(),
                                   m_defDob->isChecked(), m_defDesc->isChecked()));
}

// Throws away the shown cards and makes one for each entry of m_accounts. Texts typed so far
// survive, because every edit has already been written there. Call it after each change to the
// number of accounts or folders, as the handlers in the cards hold fixed indexes.
void VexoMailSettingsDialog::rebuildAccounts() {
    while (QLayoutItem* item = m_accountLayout->takeAt(0)) {
        // deleteLater() and not delete: the call often comes from the clicked signal of a button
        // inside the very card being removed, which must live until that signal has returned. The
        // layout item is separate from its widget and can go at once; the stretch at the end has
        // no widget.
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (m_accounts.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("Keine E-Mail-Konten angelegt."));
        none->setObjectName(QStringLiteral("mailNoAccounts"));
        none->setAlignment(Qt::AlignCenter);
        m_accountLayout->addWidget(none);
    }
    for (int i = 0; i < m_accounts.size(); ++i)
        m_accountLayout->addWidget(accountCard(i));
    m_accountLayout->addStretch(1);
}

// Makes the card for one index of m_accounts, which must be in range. Its handlers capture that
// index by value, so the card is valid only until the list changes. With accounts 0, 1 and 2,
// removing 1 moves the last one to index 1; its old card would still write to 2, past the end.
QWidget* VexoMailSettingsDialog::accountCard(int account) {
    const EmailAccount& values = m_accounts[account];
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("mailAccountCard%1").arg(account));
    card->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(card);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("E-Mail Konto"));
    core::ui::shell::setBold(title);
    head->addWidget(title);
    head->addStretch(1);
    QToolButton* remove = iconButton(core::AppIcon::Delete, QStringLiteral("Konto löschen"),
                                     QStringLiteral("mailRemoveAccount%1").arg(account));
    remove->setProperty("role", QStringLiteral("destructive"));
    connect(remove, &QToolButton::clicked, this, [this, account]() {
        m_accounts.removeAt(account);
        rebuildAccounts();
    });
    head->addWidget(remove);
    layout->addLayout(head);

    auto* fields = new QHBoxLayout;
    QLineEdit* server = textField(QStringLiteral("IMAP Server"), QStringLiteral("mailServer%1").arg(account),
                                  values.imapServer);
    QLineEdit* user = textField(QStringLiteral("E-Mail Benutzer"), QStringLiteral("mailUser%1").arg(account),
                                values.emailUser);
    QLineEdit* password = textField(QStringLiteral("Passwort"), QStringLiteral("mailPassword%1").arg(account),
                                    values.emailPassword);
    password->setEchoMode(QLineEdit::Password);
    // Connected only after the fields are filled. The handlers look the account up by index each
    // time and keep no reference to it, since a change to the list can move its entries.
    connect(server, &QLineEdit::textChanged, this,
            [this, account](const QString& t) { m_accounts[account].imapServer = t; });
    connect(user, &QLineEdit::textChanged, this,
            [this, account](const QString& t) { m_accounts[account].emailUser = t; });
    connect(password, &QLineEdit::textChanged, this,
            [this, account](const QString& t) { m_accounts[account].emailPassword = t; });
    fields->addWidget(labelled(QStringLiteral("IMAP Server"), server));
    fields->addWidget(labelled(QStringLiteral("E-Mail Benutzer"), user));
    fields->addWidget(labelled(QStringLiteral("Passwort"), password));
    layout->addLayout(fields);
    if (!m_controller.keepsPasswords()) {
        auto* sessionOnly = new QLabel(QStringLiteral(
            "Auf diesem Rechner ist kein Schlüsselbund verfügbar: Das Passwort wird nur bis zum "
            "Beenden von Vexooffice gehalten und muss nach jedem Start neu eingegeben werden."));
        // askKeychainAgain() finds the notes by the start of this name, so the two must be changed
        // together.
        sessionOnly->setObjectName(QStringLiteral("mailPasswordSessionOnly%1").arg(account));
        sessionOnly->setWordWrap(true);
        sessionOnly->setProperty("role", QStringLiteral("error"));
        password->setAccessibleDescription(sessionOnly->text());
        layout->addWidget(sessionOnly);
    }

    auto* watched = new QLabel(QStringLiteral("Zu überwachende Ordner:"));
    core::ui::shell::setBold(watched);
    layout->addWidget(watched);
    for (int f = 0; f < values.folders.size(); ++f)
        layout->addWidget(folderRow(account, f));
    auto* addFolder = new QPushButton(QStringLiteral("Weiteren IMAP-Ordner hinzufügen"));
    addFolder->setObjectName(QStringLiteral("mailAddFolder%1").arg(account));
    addFolder->setAccessibleName(addFolder->text());
    addFolder->setFlat(true);
    addFolder->setAutoDefault(false);
    // Adds an empty entry at the end of this account's folders and rebuilds all cards, so the new
    // row gets its own index.
    connect(addFolder, &QPushButton::clicked, this, [this, account]() {
        m_accounts[account].folders << EmailFolderConfig{QString(), QString(), QString()};
        rebuildAccounts();
    });
    layout->addWidget(addFolder, 0, Qt::AlignLeft);
    return card;
}

// Edits one folder entry of one account; both indexes must be in range. They also form the names:
// folder 1 of account 0 has the suffix "0_1", as in "mailFolderRow0_1". Only imapFolder and
// inboxFolder are written from here; anything else in the entry stays as it was.
QWidget* VexoMailSettingsDialog::folderRow(int account, int folder) {
    const EmailFolderConfig& entry = m_accounts[account].folders[folder];
    auto* row = new QWidget;
    const QString suffix = QStringLiteral("%1_%2").arg(account).arg(folder);
    row->setObjectName(QStringLiteral("mailFolderRow") + suffix);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLineEdit* imap = textField(QStringLiteral("IMAP Ordner (z.B. INBOX, Fax)"),
                                QStringLiteral("mailImapFolder") + suffix, entry.imapFolder);
    QLineEdit* inbox = textField(QStringLiteral("Lokaler Speicherort (Eingang)"),
                                 QStringLiteral("mailInboxFolder") + suffix, entry.inboxFolder);
    connect(imap, &QLineEdit::textChanged, this, [this, account, folder](const QString& t) {
        m_accounts[account].folders[folder].imapFolder = t;
    });
    connect(inbox, &QLineEdit::textChanged, this, [this, account, folder](const QString& t) {
        m_accounts[account].folders[folder].inboxFolder = t;
    });
    QToolButton* browse = iconButton(core::AppIcon::Folder, QStringLiteral("Ordner durchsuchen"),
                                     QStringLiteral("mailBrowseFolder") + suffix);
    connect(browse, &QToolButton::clicked, this, [this, account, folder, inbox]() {
        core::detach(pickFolder(account, folder, inbox), m_controller.log());
    });
    QToolButton* remove = iconButton(core::AppIcon::Delete, QStringLiteral("Ordner entfernen"),
                                     QStringLiteral("mailRemoveFolder") + suffix);
    remove->setProperty("role", QStringLiteral("destructive"));
    connect(remove, &QToolButton::clicked, this, [this, account, folder]() {
        m_accounts[account].folders.removeAt(folder);
        rebuildAccounts();
    });
    layout->addWidget(labelled(QStringLiteral("IMAP Ordner (z.B. INBOX, Fax)"), imap), 1);
    layout->addWidget(labelled(QStringLiteral("Lokaler Speicherort (Eingang)"), inbox), 2);
    // The fields carry a caption above them, so the buttons are aligned to the bottom to stand
    // beside the field and not beside the caption.
    layout->addWidget(browse, 0, Qt::AlignBottom);
    layout->addWidget(remove, 0, Qt::AlignBottom);
    return row;
}

QCoro::Task<> VexoMailSettingsDialog::pickFolder(int account, int folder, QLineEdit* field) {
    // The dialog can be closed, and the row rebuilt, while the folder picker is open. The guarded
    // pointers turn null when their object is destroyed, which a plain pointer would not show.
    QPointer<VexoMailSettingsDialog> self(this);
    QPointer<QLineEdit> target(field);
    platform::FolderRequest request;
    request.initialFolder = field->text();
    QCoro::Task<std::optional<QString>> picking = m_dialogs.folder(this, request);
    const std::optional<QString> chosen = co_await std::move(picking);
    // The order matters: self is tested before m_accounts, a member that is gone with the dialog.
    // Nothing happens when no folder was chosen or the indexes no longer exist: with two folders
    // left, folder 2 ends here.
    if (!self || !target || !chosen || account >= m_accounts.size() ||
        folder >= m_accounts[account].folders.size())
        co_return;
    // Setting the text fires textChanged, and the row's own handler puts the path into m_accounts;
    // no second write is needed.
    target->setText(*chosen);
}

QCoro::Task<> VexoMailSettingsDialog::askKeychainAgain() {
    QPointer<VexoMailSettingsDialog> self(this);
    QCoro::Task<bool> asking = m_controller.retryKeychain();
    const bool kept = co_await std::move(asking);
    // Without a keychain the notes stay, as they still hold true. The search below uses this
    // dialog's children, so self has to be tested first.
    if (!self || !kept)
        co_return;
    // The notes are hidden in place and the cards not rebuilt, so the focus and cursor of someone
    // already typing are left alone.
    for (QLabel* note : findChildren<QLabel*>()) {
        if (note->objectName().startsWith(QLatin1String("mailPasswordSessionOnly")))
            note->hide();
    }
    // The description repeated the note for screen readers, so it has to go with it. The shorter
    // prefix fits the notes' names too, but those are labels and this search returns line edits
    // only.
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        if (field->objectName().startsWith(QLatin1String("mailPassword")))
            field->setAccessibleDescription(QString());
    }
}

// Starts from the controller's current settings, so values this dialog has no field for are
// carried through unchanged. It checks nothing: an interval of 0 comes back as 0.
VexoMailSettings VexoMailSettingsDialog::enteredSettings() const {
    VexoMailSettings settings = m_controller.settings();
    settings.accounts = m_accounts;
    settings.checkIntervalSeconds = parseInterval(m_interval->text());
    settings.defaultIncludeLastName = m_defLastName->isChecked();
    settings.defaultIncludeFirstName = m_defFirstName->isChecked();
    settings.defaultIncludeDob = m_defDob->isChecked();
    settings.defaultIncludeDesc = m_defDesc->isChecked();
    return settings;
}

void VexoMailSettingsDialog::save() {
    // A check every 0 s would run without pause: said here, not stored.
    if (parseInterval(m_interval->text()) < 1) {
        m_intervalError->setText(QStringLiteral("Das Check-Intervall muss mindestens 1 Sekunde betragen."));
        m_intervalError->show();
        m_interval->setFocus();
        m_interval->selectAll();
        return;
    }
    m_intervalError->hide();
    // Taken over only once the interval has passed, so a refused save leaves m_saved as the basis
    // for the question in reject().
    m_saved = enteredSettings();
    // The task is detached and the dialog closes without awaiting it; it is given the controller's
    // log, which does not belong to the dialog.
    core::detach(m_controller.saveSettings(m_saved), m_controller.log());
    accept();
}

// The comparison uses parsed values, not the typed text: with 600 stored, an emptied interval
// field still counts as 600 and so as unchanged.
void VexoMailSettingsDialog::reject() {
    if (enteredSettings() == m_saved) {
        QDialog::reject();
        return;
    }
    // Once discarding is agreed to, the base class is called directly; calling reject() again
    // would find the same differences and ask once more.
    core::ui::shell::askBeforeDiscarding(this, m_dialogs, m_controller.log(),
                                         [this]() { QDialog::reject(); });
}

} // namespace vexo::mail::ui
