/*
 * Edits the forms configuration in a working copy, m_state, which the general and management
 * sections share by reference. The constructor builds the widgets and starts loadConfig(); until
 * that ends, m_loading blocks saving, pairing, import and export. "Speichern" goes through
 * saveConfig() to writeState(), which writes the whole state, whereas pairing records and the form
 * editor use writeMembers() to replace single entries at once. An import changes only the working
 * copy until the user saves. The operations are coroutines that may outlast the dialog, so they
 * hold a QPointer to it and check that before touching members after a wait.
 */
#include "modules/forms/ui/forms_settings_dialog.h"
#include "core/core_logs.h"
#include "modules/forms/forms_log.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "core/core_settings_controller.h"
#include "core/detach.h"
#include "core/secret_store.h"
#include "core/ui/settings/global_settings_dialog.h"
#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/shell/collapsible_section.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/message_bar.h"
#include "modules/forms/forms_config_file.h"
#include "modules/forms/tablet/tablet_link.h"
#include "modules/forms/tablet/tablet_pairing_flow.h"
#include "modules/forms/tablet/tablet_pairing_server.h"
#include "modules/forms/ui/form_choice_dialog.h"
#include "modules/forms/ui/forms_dialog_parts.h"
#include "modules/forms/ui/forms_general_settings_section.h"
#include "modules/forms/ui/forms_log_settings_section.h"
#include "modules/forms/ui/forms_management_settings_section.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/dialog_service.h"
#include "platform/file_worker.h"
#include "platform/printer_list.h"
#include "platform/process_runner.h"

namespace vexo::forms::ui {

using json = nlohmann::ordered_json;

namespace {

// The secret's name is this prefix followed by the tablet id, so id "a1" gives
// "vexoforms_tablet_pairing_a1". With a different prefix, deleteSecrets() would no longer find
// entries stored under this one.
constexpr const char* kSecretPrefix = "vexoforms_tablet_pairing_";

// The time in milliseconds keeps successive exports apart: 1700000000000 gives
// "vexoforms_export_1700000000000.json" in the chosen folder.
QString fileTimeName(const QString& folder, const QDateTime& now) {
    return QDir(folder).filePath(QStringLiteral("vexoforms_export_") +
                                 QString::number(now.toMSecsSinceEpoch()) + QStringLiteral(".json"));
}

// The printers lpstat names; a failure is logged and leaves the list empty.
QCoro::Task<QStringList> systemPrinterNames(platform::ProcessRunner& runner, core::Logger log) {
    // The list object is a local of the coroutine and so stays alive until the query it started
    // has answered.
    platform::PrinterList printers(runner);
    QCoro::Task<platform::PrinterList::Result> asking = printers.systemPrinters();
    const platform::PrinterList::Result result = co_await std::move(asking);
    if (!result.error.isEmpty())
        log.warn(QStringLiteral("Druckerliste nicht verfügbar: ") + result.error);
    co_return result.names;
}

} // namespace

// Loading is started last, when the sections, the message bar and the connections it relies on
// exist.
FormsSettingsDialog::FormsSettingsDialog(VexoformsController& controller, const core::AppContext& context,
                                         platform::ProcessRunner& processes, core::Logger log,
                                         QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_context(context)
    , m_log(std::move(log)) {
    setObjectName(QStringLiteral("formsSettingsDialog"));
    setWindowTitle(QStringLiteral("Erweiterte Einstellungen"));
    setModal(true);

    m_loadingLabel = roleLabel(QStringLiteral("Konfiguration wird geladen …"), QStringLiteral("muted"));
    m_loadingLabel->setObjectName(QStringLiteral("formsSettingsLoading"));
    m_loadingLabel->setAlignment(Qt::AlignCenter);

    m_content = new QWidget;
    // Hidden until loadConfig() has filled the state, so that nobody edits fields which the load
    // would then overwrite.
    m_content->setVisible(false);
    auto* column = new QVBoxLayout(m_content);
    column->setSpacing(4);
    QWidget* general = core::ui::shell::addCollapsibleSection(column, QStringLiteral("Allgemein"),
                                                              QStringLiteral("generalSection"));
    // The section gets m_state by reference, as the management section does. Edits therefore land
    // directly in the dialog's state, and after a change made from outside the sections have to be
    // told to show it again.
    m_general = new FormsGeneralSettingsSection(m_state, m_controller.tablets(), m_context, m_log);
    placeSection(general, m_general);
    QWidget* management = core::ui::shell::addCollapsibleSection(column, QStringLiteral("Formularmanagement"),
                                                                 QStringLiteral("formManagementSection"));
    m_management = new FormsManagementSettingsSection(m_state, m_controller.catalog());
    placeSection(management, m_management);
    QWidget* logSection = core::ui::shell::addCollapsibleSection(
        column, QStringLiteral("Protokoll / Fehleranalyse"), QStringLiteral("logSection"));
    auto* logs = new FormsLogSettingsSection;
    placeSection(logSection, logs);
    column->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setAccessibleName(QStringLiteral("Erweiterte Einstellungen"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_content);

    // In the dialog before its default is set: a button outside any dialog cannot become its default.
    auto* buttons = new QDialogButtonBox(this);
    buttons->setCenterButtons(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(QStringLiteral("Abbrechen"));
    QPushButton* save = buttons->addButton(QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setAccessibleName(QStringLiteral("Speichern"));
    save->setDefault(true);
    // "Abbrechen" is the user's choice to discard; Escape and the window's close button ask first.
    connect(cancel, &QPushButton::clicked, this, [this]() { QDialog::reject(); });
    // The dialog does not close on the click itself; saveConfig() calls accept() after a
    // successful write, so a failed save leaves the dialog open with its edits.
    connect(save, &QPushButton::clicked, this, [this]() { core::detach(saveConfig(), m_log); });

    m_messages = new core::ui::shell::MessageBar(this);
    m_messages->setObjectName(QStringLiteral("formsSettingsMessage"));

    auto* heading = new QLabel(QStringLiteral("Erweiterte Einstellungen"));
    // The dialog's own title, no larger than the headings of other dialogs.
    heading->setProperty("role", QStringLiteral("heading"));
    heading->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_loadingLabel);
    layout->addWidget(scroll, 1);
    layout->addWidget(m_messages);
    layout->addWidget(buttons);

    // 800 wide and most of the screen tall, but never more than the screen offers.
    QSize size(800, 700);
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        // On an available area of 1920 by 1040 this gives 800 by 884. On one 800 wide the width
        // becomes 760, which leaves 40 pixels free. The preset 800 by 700 remains only if no
        // screen is known.
        const QRect area = screen->availableGeometry();
        size = QSize(std::min(800, area.width() - 40), int(area.height() * 0.85));
    }
    resize(size);

    connect(m_general, &FormsGeneralSettingsSection::pairRequested, this,
            [this]() { core::detach(pairNewTablet(), m_log); });
    connect(m_management, &FormsManagementSettingsSection::importRequested, this,
            [this]() { core::detach(importConfigurations(), m_log); });
    connect(m_management, &FormsManagementSettingsSection::exportRequested, this,
            [this]() { core::detach(exportConfigurations(), m_log); });
    connect(m_management, &FormsManagementSettingsSection::editorRequested, this,
            [this](const QString& key) { core::detach(openEditor(key), m_log); });
    connect(logs, &FormsLogSettingsSection::logsRequested, this, &FormsSettingsDialog::showLogs);
    // The core settings are optional in the context; without them the printer display is simply
    // not refreshed by their changes.
    if (m_context.coreSettings)
        connect(m_context.coreSettings, &core::CoreSettingsController::changed, m_general,
                &FormsGeneralSettingsSection::refreshPrinters);
    connect(&m_controller, &VexoformsController::changed, m_general,
            &FormsGeneralSettingsSection::showTablets);
    // The source keeps a reference to the process runner, which therefore has to outlive its use,
    // and its own copy of the logger. Setting it also starts the first query.
    setPrinterSource([&processes, log = m_log]() { return systemPrinterNames(processes, log); });
    core::detach(loadConfig(), m_log);
}

// The body must not have a layout yet, since Qt does not replace an existing layout by a newly
// constructed one.
void FormsSettingsDialog::placeSection(QWidget* body, QWidget* section) {
    // The section's own layout keeps the margins the body had.
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(section);
}

// A new viewer is created for each request and deletes itself on closing. open() returns at once,
// so this dialog's event handling goes on while the viewer is shown.
void FormsSettingsDialog::showLogs() {
    if (!m_context.dialogs)
        return;
    auto* viewer =
        new core::ui::settings::LogViewerDialog(m_context.logDatabase, m_log.module(), *m_context.dialogs,
                                                this, m_context.logOf(core::kSystemModule));
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->open();
}

// Qt calls this for Escape and for the window's close button. While loading there are no edits to
// lose, so no question is asked.
void FormsSettingsDialog::reject() {
    if (m_loading || !m_state.hasUnsavedChanges()) {
        QDialog::reject();
        return;
    }
    // The callback names QDialog::reject() explicitly; calling this override again would find the
    // same unsaved changes and ask once more.
    core::ui::shell::askBeforeDiscarding(this, *m_context.dialogs, m_log, [this]() { QDialog::reject(); });
}

// Stores the source and asks it immediately. An empty source only replaces the stored one and
// leaves the printers shown so far.
void FormsSettingsDialog::setPrinterSource(PrinterSource source) {
    m_printerSource = std::move(source);
    if (!m_printerSource)
        return;
    QPointer<FormsSettingsDialog> self(this);
    // The dialog and the source are passed as parameters and not captured: parameters are copied
    // into the coroutine's frame, whereas captures belong to the temporary lambda, which is gone
    // by the time the coroutine resumes.
    core::detach(
        [](QPointer<FormsSettingsDialog> dialog, PrinterSource asking) -> QCoro::Task<> {
            QCoro::Task<QStringList> task = asking();
            const QStringList names = co_await std::move(task);
            if (!dialog)
                co_return;
            dialog->m_general->setPrinters(names);
        }(self, m_printerSource),
        m_log);
}

QStringList FormsSettingsDialog::templateKeys() const {
    return m_controller.catalog().templates().keys();
}

// Combines two layers: the form's JSON entry supplies what the card does not show, and the card's
// current values, saved or not, override it. A missing entry, or one that is not an object, is
// read as an empty object, so a new template works as well.
PdfFormConfig FormsSettingsDialog::cardConfig(const QString& key) const {
    const std::string member = FormConfigState::matchKey(m_state.raw, key);
    const auto it = m_state.raw.find(member);
    PdfFormConfig config =
        PdfFormConfig::fromJson(it != m_state.raw.end() && it->is_object() ? *it : json::object());
    const FormConfigState& form = m_state.formStates[key];
    config.printOnly = form.printOnly;
    config.results = form.countedResults();
    config.customName = form.customName;
    // A format is passed on only if results are counted; with 0 results it is left empty even if
    // the card still holds a text.
    config.aktenFormat = form.countedResults() > 0 ? form.aktenFormat : QString();
    return config;
}

// A failed load is reported, but the dialog still becomes usable to look at. Saving then depends
// on canWrite(), so that an unreadable file is not overwritten by an empty state.
QCoro::Task<> FormsSettingsDialog::loadConfig() {
    QPointer<FormsSettingsDialog> self(this);
    QCoro::Task<FormsConfigLoad> reading = m_controller.catalog().configStore().loadForEdit();
    FormsConfigLoad loaded = co_await std::move(reading);
    if (!self)
        co_return;
    if (loaded.state == FormsConfigLoad::State::Failed) {
        m_log.error(QStringLiteral("Fehler beim Laden von config.json: ") + loaded.error);
        m_messages->showError(QStringLiteral("Fehler beim Laden von config.json: ") + loaded.error);
    }
    // The sections read m_state, so it has to be filled before they are refreshed. The load result
    // is moved here, which is why its error text is used above.
    m_state.load(std::move(loaded), templateKeys());
    m_general->showFolders();
    m_general->showTablets();
    m_management->showForms();
    // Cleared only after the sections show the loaded state, since this flag is what holds back
    // saving, pairing, import and export.
    m_loading = false;
    m_loadingLabel->setVisible(false);
    m_content->setVisible(true);
    Q_EMIT loadingFinished();
}

// Each id is handled separately: a failure is logged and the next id is still tried. After the
// first wait only locals are used, so the loop can finish without the dialog.
QCoro::Task<> FormsSettingsDialog::deleteSecrets(QStringList ids) {
    const core::Logger log = m_log; // the dialog may close while the keychain answers
    core::SecretStore* secrets = m_controller.tablets().secretStore();
    if (!secrets)
        co_return;
    for (const QString& id : ids) {
        // An empty id would address an entry named by the bare prefix, which belongs to no tablet.
        if (id.isEmpty())
            continue;
        try {
            QCoro::Task<> removing = secrets->remove(QString::fromLatin1(kSecretPrefix) + id);
            co_await std::move(removing);
        } catch (const std::exception& e) {
            log.warn(QStringLiteral("Tablet-Schlüssel konnte nicht gelöscht werden: ") +
                     platform::errorText(e));
        }
    }
}

// Returns true only if the configuration was written. A load still running, an unreadable file and
// a failed write all give false and leave the dialog open.
QCoro::Task<bool> FormsSettingsDialog::saveConfig() {
    QPointer<FormsSettingsDialog> self(this);
    // Saving from the empty state of a load still running would lose the file's content.
    if (m_loading)
        co_return false;
    // writeState() makes the same check by throwing; testing here first shows the load error
    // itself instead of wrapping it in a message about saving.
    if (!m_state.canWrite()) {
        m_messages->showError(QStringLiteral("Fehler beim Laden von config.json: ") + m_state.loadError());
        co_return false;
    }
    try {
        QCoro::Task<> writing = writeState();
        co_await std::move(writing);
    } catch (const std::exception& e) {
        if (self)
            self->m_messages->showError(QStringLiteral("Fehler beim Speichern: ") + platform::errorText(e));
        co_return false;
    }
    // The write may finish after the dialog is gone. The result is still true then, as the file
    // has been written.
    if (self)
        accept();
    co_return true;
}

// Writes the complete state and throws on failure; the callers turn that into a message. The steps
// after the write run only if it succeeded, so after an error the edits still count as unsaved.
QCoro::Task<> FormsSettingsDialog::writeState() {
    if (!m_state.canWrite())
        throw platform::StorageError(QStringLiteral("Fehler beim Laden von config.json: ") +
                                     m_state.loadError());
    QPointer<FormsSettingsDialog> self(this);
    // Addresses that heartbeats wrote meanwhile are taken from the file as it is at the write.
    auto edited = std::make_shared<FormsSettingsState>(m_state);
    // The callback works on a shared copy of the state, so it does not need the dialog, which may
    // be closed while the file is being updated.
    QCoro::Task<std::optional<json>> writing =
        m_controller.catalog().configStore().update([edited](json& config) {
            edited->mergeHeartbeatAddresses(config);
            // Runs after the merge, so that the addresses taken from the file are part of the JSON
            // which then replaces the configuration.
            edited->syncToRaw();
            config = edited->raw;
            return true;
        });
    co_await std::move(writing);
    if (!self)
        co_return;
    // The copy now holds what was written, merged addresses included. Taking it over before
    // markSaved() makes exactly that content the new basis for hasUnsavedChanges().
    m_state = *edited;
    m_state.markSaved();
    // The ids are fetched before markTabletsWritten() settles the tablet changes. The secrets are
    // deleted only after the file was written: had the write failed, the tablet would still be in
    // the file and would still need its key.
    const QStringList removed = m_state.removedTabletIds();
    m_state.markTabletsWritten();
    QCoro::Task<> deleting = deleteSecrets(removed);
    co_await std::move(deleting);
}

QCoro::Task<> FormsSettingsDialog::writeMembers(QStringList members) {
    // The pairing's records and the editor write at once: they re-read the file and replace only
    // their own members, so heartbeat addresses and the dialog's unsaved edits are not written with
    // them.
    if (!m_state.canWrite())
        throw platform::StorageError(QStringLiteral("Fehler beim Laden von config.json: ") +
                                     m_state.loadError());
    QPointer<FormsSettingsDialog> self(this);
    // A snapshot, so that edits made in the dialog during the write do not slip into the file.
    const json source = m_state.raw;
    QCoro::Task<std::optional<json>> writing =
        m_controller.catalog().configStore().update([members, source](json& config) {
            // With members A and B and a snapshot that holds only A, the file's A is replaced, its
            // B is erased and an unrelated C stays as it is. A name missing from the snapshot thus
            // means deletion.
            for (const QString& name : members) {
                const auto value = source.find(name.toStdString());
                // The name is matched against the file as just read and not against the snapshot,
                // so an entry already there is replaced under the name it has in the file.
                const std::string target = FormConfigState::matchKey(config, name);
                if (value == source.end())
                    config.erase(target);
                else
                    config[target] = *value;
            }
            return true;
        });
    co_await std::move(writing);
    // Only these members count as saved; other edits in the dialog still lead to the question on
    // closing.
    if (self)
        m_state.markMembersSaved(members);
}

// The flow gets callbacks instead of access to the dialog: one for messages, one for the pairing's
// records and one for the finished tablet. The flow object is owned by this coroutine and lives
// until run() has ended.
QCoro::Task<> FormsSettingsDialog::pairNewTablet() {
    if (m_loading || !m_context.dialogs)
        co_return;
    QPointer<FormsSettingsDialog> self(this);
    auto flow = std::make_unique<tablet::TabletPairingFlow>(
        m_controller.tablets(), *m_context.dialogs,
        [self](const QString& text, core::ui::shell::MessageBar::Kind kind, int ms) {
            if (self)
                self->m_messages->showMessage(text, kind, ms);
        });
    // The pairing's records go into the dialog's configuration too, so that "Speichern" keeps them.
    flow->setRecordPairing([self](json records) -> QCoro::Task<> {
        // A closed dialog is reported as an exception, not as a silent return, because the flow
        // would otherwise take the records as stored.
        if (!self)
            throw platform::StateError(QStringLiteral("Der Einstellungsdialog wurde geschlossen."));
        QStringList members;
        for (auto it = records.begin(); it != records.end(); ++it) {
            // The records must be in raw before writeMembers() is called, since that takes its
            // values from there.
            self->m_state.raw[it.key()] = it.value();
            members << QString::fromStdString(it.key());
        }
        QCoro::Task<> writing = self->writeMembers(members);
        co_await std::move(writing);
    });
    // A paired tablet is written with the dialog's whole state, the folders included.
    flow->setAddTablet([self](tablet::TabletDevice device) -> QCoro::Task<> {
        if (!self)
            throw platform::StateError(QStringLiteral("Der Einstellungsdialog wurde geschlossen."));
        // Added to the state before writeState(), which writes from m_state; the list is refreshed
        // at once and does not wait for the file.
        self->m_state.tablets.append(device);
        self->m_general->showTablets();
        QCoro::Task<> writing = self->writeState();
        co_await std::move(writing);
    });
    QCoro::Task<std::optional<tablet::TabletDevice>> running = flow->run(this);
    // The returned tablet is not used, because the callback above has already stored and shown it.
    co_await std::move(running);
}

// The folder typed into the dialog counts even if it is not saved yet; when it is blank, the
// catalog's folder is used. Folder "/vorlagen" and key "Bogen" lead to "/vorlagen/Bogen.pdf".
QCoro::Task<> FormsSettingsDialog::openEditor(QString key) {
    QPointer<FormsSettingsDialog> self(this);
    QString folder = m_state.templatesDir.trimmed();
    if (folder.isEmpty())
        folder = m_controller.catalog().templatesDir();
    const QString pdf = QDir(folder).filePath(key + QStringLiteral(".pdf"));
    // The path is captured by value, so the check on the file worker needs nothing from the
    // dialog.
    QCoro::Task<bool> looking = m_controller.catalog().fileWorker()->run(
        [pdf](const platform::FileLayer& files) { return files.stat(pdf).exists; });
    const bool exists = co_await std::move(looking);
    if (!self)
        co_return;
    if (!exists) {
        m_messages->showError(QStringLiteral("PDF-Datei nicht gefunden!"));
        co_return;
    }
    try {
        // Built before the signal is emitted, so a stored entry that cannot be turned into a
        // configuration ends in a message and no editor is requested.
        const PdfFormConfig config = cardConfig(key);
        Q_EMIT templateEditorRequested(key, pdf, config);
    } catch (const std::exception& e) {
        m_messages->showError(QStringLiteral("Fehler: ") + platform::errorText(e));
    }
}

// Takes over the editor's result, but the fields that the card owns (print only, custom name,
// format) come from the card's state. The entry is written immediately, without waiting for
// "Speichern", and other unsaved edits are not written with it.
QCoro::Task<> FormsSettingsDialog::saveFromEditor(QString key, PdfFormConfig config) {
    QPointer<FormsSettingsDialog> self(this);
    // Reuses the name under which the form is already stored, so that no second entry for the same
    // form arises.
    const std::string member = FormConfigState::matchKey(m_state.raw, key);
    // This reference points into the state and is used only before the wait below; after it the
    // dialog may no longer exist.
    FormConfigState& form = m_state.formStates[key];
    // Fields that are blank after trimming do not count: a list of "" and " " is treated as having
    // no export fields, which sets the results to 0 and clears the format below.
    form.hasExportFields = std::any_of(config.exportFields.cbegin(), config.exportFields.cend(),
                                       [](const QString& f) { return !f.trimmed().isEmpty(); });
    // The count is limited to 0 up to kMaxResults, so a negative number from the editor becomes 0.
    // A format the user has entered is kept while results remain; only a blank one gets the
    // default.
    form.results = form.hasExportFields ? std::clamp(config.results, 0, FormConfigState::kMaxResults) : 0;
    if (form.hasExportFields && form.results > 0 && form.aktenFormat.trimmed().isEmpty())
        form.aktenFormat = FormConfigState::defaultFormatOnSave(form.customName, form.results);
    else if (!form.hasExportFields || form.results == 0)
        form.aktenFormat.clear();
    config.printOnly = form.printOnly;
    config.results = form.results;
    config.customName = form.customName;
    config.aktenFormat = form.aktenFormat;
    // Has to happen before writeMembers(), which copies raw at its start.
    m_state.raw[member] = config.toJson();
    QCoro::Task<> writing = writeMembers({QString::fromStdString(member)});
    co_await std::move(writing);
    // The number of results and the format may have changed above, and the cards do not follow the
    // state by themselves.
    if (self)
        m_management->showForms();
}

// Uses the dialog service if there is one and otherwise shows the dialog directly. The service's
// callback holds its own copy of the request. Callers treat an empty optional and an empty
// selection alike, as nothing to do.
QCoro::Task<std::optional<QStringList>> FormsSettingsDialog::askChoice(ChoiceRequest request) {
    if (!m_context.dialogs)
        return showFormChoice(this, std::move(request));
    return m_context.dialogs->ask(QStringLiteral("formChoiceDialog"),
                                  [this, request]() { return showFormChoice(this, request); });
}

// Exports the working copy, unsaved edits included, and does not change the configuration file.
// Cancelling either the choice of forms or the choice of folder ends it without a message.
QCoro::Task<> FormsSettingsDialog::exportConfigurations() {
    if (m_loading || !m_context.dialogs)
        co_return;
    const core::Logger log = m_log;
    QPointer<FormsSettingsDialog> self(this);
    ChoiceRequest request;
    request.title = QStringLiteral("Formularkonfigurationen exportieren");
    request.acceptText = QStringLiteral("Exportieren");
    // The key identifies the form in the answer and the title is what the user reads. Nothing is
    // preselected here, unlike in the import.
    for (const FormTemplates::Entry& entry : m_controller.catalog().templates())
        request.items.append({entry.key, entry.title});
    QCoro::Task<std::optional<QStringList>> choosing = askChoice(request);
    const std::optional<QStringList> chosen = co_await std::move(choosing);
    if (!self || !chosen || chosen->isEmpty())
        co_return;
    // Declared outside the try block because the success message after it names the path.
    QString target;
    try {
        QCoro::Task<QString> locating = m_controller.catalog().getConfigDirectory();
        const QString configDir = co_await std::move(locating);
        if (!self)
            co_return;
        platform::FolderRequest folderRequest;
        folderRequest.initialFolder = configDir;
        QCoro::Task<std::optional<QString>> picking = m_context.dialogs->folder(this, folderRequest);
        const std::optional<QString> folder = co_await std::move(picking);
        if (!self || !folder)
            co_return;
        // Brings the current edits into raw, from which the export is put together; without it the
        // file would hold older values.
        m_state.syncToRaw();
        const json out = m_state.exportObject(*chosen);
        target = fileTimeName(*folder, m_controller.tablets().clock().now());
        // Indented by four blanks. Invalid UTF-8 is replaced in the output; with the library's
        // default setting such a string would make dump() throw and the export fail.
        const std::string text = out.dump(4, ' ', false, json::error_handler_t::replace);
        // Path and text are copied into the task. An error thrown there reaches the co_await below
        // and so the common handler.
        QCoro::Task<> writing =
            m_controller.catalog().fileWorker()->run([target, text](const platform::FileLayer& files) {
                QString error;
                if (!files.writeAtomic(target, QByteArray::fromStdString(text), &error))
                    throw platform::StorageError(QStringLiteral("Export konnte nicht geschrieben werden: ") +
                                                 error);
            });
        co_await std::move(writing);
    } catch (const std::exception& e) {
        // Uses the local copy of the logger, since the failure may arrive after the dialog was
        // closed; the message on screen needs the check of self.
        log.error(QStringLiteral("Export fehlgeschlagen: ") + platform::errorText(e));
        if (self)
            self->m_messages->showError(QStringLiteral("Fehler beim Export: ") + platform::errorText(e));
        co_return;
    }
    if (self)
        m_messages->showSuccess(QStringLiteral("Erfolgreich exportiert nach:\n") +
                                QDir::toNativeSeparators(target));
}

// Reads the file, lets the user choose entries and places them in the working copy. Nothing
// reaches the configuration file until the user saves, so "Abbrechen" still discards the import.
QCoro::Task<> FormsSettingsDialog::importConfigurations() {
    if (m_loading || !m_context.dialogs)
        co_return;
    QPointer<FormsSettingsDialog> self(this);
    try {
        QCoro::Task<QString> locating = m_controller.catalog().getConfigDirectory();
        const QString configDir = co_await std::move(locating);
        if (!self)
            co_return;
        platform::FileRequest fileRequest;
        fileRequest.title = QStringLiteral("Konfigurationen importieren");
        fileRequest.initialPath = configDir;
        fileRequest.filter = QStringLiteral("JSON-Dateien (*.json)");
        QCoro::Task<std::optional<QString>> picking = m_context.dialogs->file(this, fileRequest);
        const std::optional<QString> path = co_await std::move(picking);
        if (!self || !path)
            co_return;
        const QString file = *path;
        QCoro::Task<std::optional<QByteArray>> reading = m_controller.catalog().fileWorker()->run(
            [file](const platform::FileLayer& files) { return files.read(file); });
        const std::optional<QByteArray> bytes = co_await std::move(reading);
        // An empty optional means that reading failed. An existing file without content gets past
        // this check and is left to the parser.
        if (!bytes)
            throw platform::StorageError(QStringLiteral("Die Datei konnte nicht gelesen werden."));
        // Needs no dialog member, so it may run before the check of self; a parsing error goes to
        // the handler below.
        const json imported = parseFormsImport(*bytes);
        if (!self)
            co_return;
        ChoiceRequest request;
        request.title = QStringLiteral("Formularkonfigurationen importieren");
        request.hint = QStringLiteral("Folgende Konfigurationen wurden gefunden. Welche möchten Sie "
                                      "importieren (überschreibt bestehende)?");
        request.acceptText = QStringLiteral("Importieren");
        // Entries are listed under their JSON names, and all of them are preselected, so accepting
        // without a change imports the whole file.
        for (auto it = imported.begin(); it != imported.end(); ++it) {
            const QString name = QString::fromStdString(it.key());
            request.items.append({name, name});
            request.chosen << name;
        }
        QCoro::Task<std::optional<QStringList>> choosing = askChoice(request);
        const std::optional<QStringList> chosen = co_await std::move(choosing);
        if (!self || !chosen || chosen->isEmpty())
            co_return;
        // First brings the pending card edits into raw, so that the import replaces entries on top
        // of them and edits to forms that were not chosen are kept.
        m_state.syncToRaw();
        m_state.importMembers(imported, *chosen, templateKeys());
        // Folders and cards are both shown again, because the sections do not notice a change of
        // the shared state.
        m_general->showFolders();
        m_management->showForms();
        m_messages->showSuccess(
            QStringLiteral("Konfigurationen erfolgreich importiert. Bitte auf 'Speichern' klicken."));
    } catch (const std::exception& e) {
        if (self)
            self->m_messages->showError(QStringLiteral("Fehler beim Import: ") + platform::errorText(e));
    }
}

} // namespace vexo::forms::ui
