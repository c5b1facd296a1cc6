#include "core/ui/settings/storage_settings_section.h"
#include "core/app_module.h"
#include "core/core_logs.h"
#include "core/data/folder_sync_part.h"
#include "core/ui/shell/folder_picker.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "core/app_icons.h"
#include "core/core_settings_controller.h"
#include "core/data/sync_service.h"
#include "core/detach.h"
#include "core/shared_folder_mover.h"
#include "core/ui/patients/patient_manager_dialog.h"
#include "core/ui/settings/coalesced_settings_writer.h"
#include "core/ui/settings/global_settings_dialog.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/message_bar.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"

namespace vexo::core::ui::settings {

namespace {

QLabel* wrapLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

QPushButton* actionButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    return button;
}

QToolButton* iconButton(AppIcon icon, const QString& tip, const QString& objectName) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(appIcon(icon));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

} // namespace

const QList<StorageSettingsSection::Row>& StorageSettingsSection::rows() {
    static const QList<Row> table{
        {QStringLiteral("Patienten-Datenbank"), QStringLiteral("patients"), &CoreSettings::patient_db_path,
         true},
        {QStringLiteral("Benutzer-Datenbank"), QStringLiteral("users"), &CoreSettings::user_db_path, true},
        {QStringLiteral("System-Logs"), QStringLiteral("logs"), &CoreSettings::log_db_path, true},
        {QStringLiteral("E-Mail Historie"), QStringLiteral("emails"), &CoreSettings::email_db_path, true},
        {QStringLiteral("Vexoforms Config"), QStringLiteral("config"), &CoreSettings::vexoforms_config_path,
         false},
        {QStringLiteral("VexoIntelligence Pipeline / Analysierte Dateien"), QStringLiteral("pipeline"),
         &CoreSettings::pipeline_db_path, false},
    };
    return table;
}

StorageSettingsSection::StorageSettingsSection(const AppContext& context, CoalescedSettingsWriter& writer,
                                               shell::MessageBar& messages, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_log(context.logOf(kSystemModule))
    , m_probe(std::make_shared<data::PathProbe>(data::PathProbe::isReachable))
    , m_writer(writer)
    , m_messages(&messages) {
    setObjectName(QStringLiteral("storageSection"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        wrapLabel(QStringLiteral("Sollen die Datenbank und Formulareinstellungen über das Netzwerk für "
                                 "mehrere PCs geteilt werden, wählen Sie hier das gemeinsame "
                                 "Netzlaufwerk aus:")));
    auto* row = new QHBoxLayout;
    m_dbDir = new QLineEdit;
    m_dbDir->setObjectName(QStringLiteral("dbDirField"));
    m_dbDir->setReadOnly(true);
    m_dbDir->setAccessibleName(QStringLiteral("Standard Netzwerk-Pfad"));
    m_dbDir->setPlaceholderText(QStringLiteral("Standard Netzwerk-Pfad (Leer = Programmdatenordner)"));
    m_dbDir->setToolTip(QFileInfo(m_context.coreSettings->settingsFilePath()).absolutePath());
    QToolButton* choose =
        iconButton(AppIcon::Folder, QStringLiteral("Ordner auswählen"), QStringLiteral("chooseDbDirButton"));
    connect(choose, &QToolButton::clicked, this, [this]() { detach(chooseSharedFolder(), m_log); });
    m_resetDbDir = iconButton(AppIcon::Reset, QStringLiteral("Auf Standardpfad zurücksetzen"),
                              QStringLiteral("resetDbDirButton"));
    connect(m_resetDbDir, &QToolButton::clicked, this, [this]() { detach(resetSharedFolder(), m_log); });
    row->addWidget(m_dbDir, 1);
    row->addWidget(choose);
    row->addWidget(m_resetDbDir);
    layout->addLayout(row);
    m_moveFailure = wrapLabel(QString());
    m_moveFailure->setObjectName(QStringLiteral("dbMoveFailure"));
    m_moveFailure->setProperty("role", QStringLiteral("error"));
    m_moveFailure->setAccessibleName(QStringLiteral("Fehler beim Verlegen des Speicherorts"));
    m_moveFailure->hide();
    layout->addWidget(m_moveFailure);

    auto* detailsTitle = new QLabel(QStringLiteral("Speicherorte im Detail:"));
    shell::setBold(detailsTitle);
    layout->addWidget(detailsTitle);
    auto* box = new QFrame;
    box->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(box);
    for (int i = 0; i < rows().size(); ++i) {
        const Row& r = rows()[i];
        auto* label = new QLabel(r.label);
        auto* location = new QLabel;
        location->setObjectName(QStringLiteral("location_") + r.key);
        location->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        location->setAccessibleName(r.label);
        location->setProperty("role", QStringLiteral("muted"));
        location->setWordWrap(true);
        QToolButton* edit = iconButton(AppIcon::Preferences, QStringLiteral("Abweichenden Pfad festlegen"),
                                       QStringLiteral("editLocation_") + r.key);
        edit->setAccessibleName(QStringLiteral("Abweichenden Pfad festlegen: ") + r.label);
        connect(edit, &QToolButton::clicked, this, [this, i]() { detach(editLocation(i), m_log); });
        grid->addWidget(label, i * 2, 0);
        grid->addWidget(edit, i * 2, 1, 2, 1);
        grid->addWidget(location, i * 2 + 1, 0);
        m_locations.append(location);
    }
    grid->setColumnStretch(0, 1);
    auto* loading = new QProgressBar;
    loading->setRange(0, 0);
    loading->setAccessibleName(QStringLiteral("Speicherorte werden geladen"));
    m_details = new QStackedWidget;
    m_details->addWidget(loading);
    m_details->addWidget(box);
    layout->addWidget(m_details);

    m_localStorage = new QCheckBox(QStringLiteral("Lokale Patientendaten-Speicherung aktivieren"));
    m_localStorage->setObjectName(QStringLiteral("localStorageSwitch"));
    m_localStorage->setAccessibleName(m_localStorage->text());
    connect(m_localStorage, &QCheckBox::clicked, this,
            [this](bool on) { detach(setLocalStorage(on), m_log); });
    layout->addWidget(m_localStorage);
    m_localButtons = new QWidget;
    auto* localRow = new QHBoxLayout(m_localButtons);
    localRow->setContentsMargins(0, 0, 0, 0);
    if (m_context.fhir && m_context.patientDb && m_context.dialogs) {
        QPushButton* sync =
            actionButton(QStringLiteral("Datenbank synchronisieren"), QStringLiteral("syncPatientsButton"));
        connect(sync, &QPushButton::clicked, this, [this]() { patients::startPatientSync(this, m_context); });
        localRow->addWidget(sync);
    }
    QPushButton* manage =
        actionButton(QStringLiteral("Datenbank verwalten"), QStringLiteral("managePatientsButton"));
    connect(manage, &QPushButton::clicked, this, &StorageSettingsSection::manageRequested);
    localRow->addWidget(manage);
    localRow->addStretch();
    layout->addWidget(m_localButtons);

    addFolderSync(layout);
    refresh();
    loadResolvedPaths();
}

void StorageSettingsSection::addFolderSync(QVBoxLayout* layout) {
    auto* heading = new QLabel(QStringLiteral("Ordner-Synchronisation"));
    shell::setBold(heading);
    layout->addWidget(heading);
    layout->addWidget(wrapLabel(QStringLiteral("Automatische Einrichtung aller Netzwerkpfade für die Module "
                                               "(Varodozed, VexoDocs, VexoMail, Vexoforms).")));
    layout->addWidget(new QLabel(QStringLiteral("Von VexoIntelligence abrufen (Empfohlen)")));
    auto* serverRow = new QHBoxLayout;
    auto* server = new QLineEdit(m_context.coreSettings->values().vexo_intelligence_server);
    server->setObjectName(QStringLiteral("ciServerField"));
    // The analysis server runs on any machine of the practice, not only on a Mac.
    server->setAccessibleName(QStringLiteral("IP-Adresse oder Hostname des Analyse-Servers"));
    server->setPlaceholderText(
        QStringLiteral("IP-Adresse oder Hostname des Analyse-Servers, z.B. vexo-server.local"));
    connect(server, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_writer.schedule(QStringLiteral("vexo_intelligence_server"),
                          [text](CoreSettings& c) { c.vexo_intelligence_server = text; });
    });
    QPushButton* fetch = actionButton(QStringLiteral("Abrufen"), QStringLiteral("fetchFoldersButton"));
    serverRow->addWidget(server, 1);
    serverRow->addWidget(fetch);
    layout->addLayout(serverRow);
    layout->addWidget(new QLabel(QStringLiteral("Oder manueller Im-/Export per JSON-Datei")));
    auto* fileRow = new QHBoxLayout;
    QPushButton* import = actionButton(QStringLiteral("Importieren"), QStringLiteral("importFoldersButton"));
    QPushButton* exportButton =
        actionButton(QStringLiteral("Exportieren"), QStringLiteral("exportFoldersButton"));
    fileRow->addWidget(import);
    fileRow->addWidget(exportButton);
    fileRow->addStretch();
    layout->addLayout(fileRow);

    auto service = [this]() {
        data::SyncContext sync(m_log, m_probe);
        sync.settings = m_context.coreSettings;
        sync.preferences = m_context.preferences;
        sync.dialogs = m_context.dialogs;
        sync.sandbox = m_context.sandbox;
        sync.screen = this;
        sync.messages = m_messages;
        for (AppModule* module : m_context.modules)
            if (data::FolderSyncPart* part = module ? module->folderSyncPart() : nullptr)
                sync.parts << part;
        return data::SyncService(sync);
    };
    connect(fetch, &QPushButton::clicked, this, [this, server, service]() {
        const QString host = server->text().trimmed();
        auto run = [](data::SyncService sync, QString text,
                      QPointer<StorageSettingsSection> self) -> QCoro::Task<> {
            co_await sync.fetchFromVexoIntelligence(text);
            if (self)
                Q_EMIT self->foldersImported();
        };
        detach(run(service(), host, this), m_log);
    });
    connect(import, &QPushButton::clicked, this, [this, service]() {
        auto run = [](data::SyncService sync, QPointer<StorageSettingsSection> self) -> QCoro::Task<> {
            co_await sync.importJson();
            if (self)
                Q_EMIT self->foldersImported();
        };
        detach(run(service(), this), m_log);
    });
    connect(exportButton, &QPushButton::clicked, this, [this, service]() {
        auto run = [](data::SyncService sync) -> QCoro::Task<> {
            co_await sync.exportJson();
        };
        detach(run(service()), m_log);
    });
}

void StorageSettingsSection::refresh() {
    const CoreSettings& s = m_context.coreSettings->values();
    m_dbDir->setText(s.custom_db_path);
    m_resetDbDir->setVisible(!s.custom_db_path.isEmpty());
    m_localStorage->setChecked(s.pg_enabled);
    m_localButtons->setVisible(s.pg_enabled);
}

void StorageSettingsSection::loadResolvedPaths() {
    const QMap<QString, QString> resolved = m_context.coreSettings->getResolvedDatabasePaths();
    for (int i = 0; i < rows().size(); ++i)
        m_locations[i]->setText(resolved.value(rows()[i].key));
    m_details->setCurrentIndex(resolved.isEmpty() ? 0 : 1);
}

QCoro::Task<> StorageSettingsSection::chooseSharedFolder() {
    QPointer<StorageSettingsSection> self(this);
    const QString current = m_context.coreSettings->values().custom_db_path;
    const std::optional<QString> chosen = co_await shell::pickDirectory(this, m_context, current);
    if (!self || !chosen || *chosen == m_context.coreSettings->values().custom_db_path)
        co_return;
    const QString folder = *chosen;
    co_await moveDatabases(folder);
}

QCoro::Task<> StorageSettingsSection::resetSharedFolder() {
    const QString folder;
    co_await moveDatabases(folder);
}

QCoro::Task<> StorageSettingsSection::moveDatabases(QString folder) {
    QPointer<StorageSettingsSection> self(this);
    m_moveFailure->hide();
    // The move finishes even when the dialog closes meanwhile; only the redraw needs it.
    SharedFolderMover mover(*m_context.coreSettings, m_context.patientDb, m_context.userDb,
                            m_context.logDatabase, m_log);
    QString failure;
    try {
        co_await mover.moveTo(folder);
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    if (!self)
        co_return;
    m_moveFailure->setText(failure);
    m_moveFailure->setVisible(!failure.isEmpty());
    refresh();
    loadResolvedPaths();
}

QCoro::Task<std::optional<StorageSettingsSection::DatabaseChoice>>
StorageSettingsSection::openDatabaseChoice() {
    auto* choice = new QMessageBox(QMessageBox::Question, QStringLiteral("Datenbank auswählen"),
                                   QStringLiteral("Soll ein Ordner oder eine Datenbankdatei gewählt werden?"),
                                   QMessageBox::NoButton, this);
    choice->setObjectName(QStringLiteral("databaseChoiceDialog"));
    QPushButton* cancel = choice->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* folderButton = choice->addButton(QStringLiteral("Ordner"), QMessageBox::ActionRole);
    folderButton->setObjectName(QStringLiteral("folderButton"));
    QPushButton* fileButton = choice->addButton(QStringLiteral("Datei"), QMessageBox::ActionRole);
    fileButton->setObjectName(QStringLiteral("fileButton"));
    choice->setEscapeButton(cancel);
    auto answering = platform::awaitDialog(
        choice, [folderButton, fileButton](QMessageBox& answered) -> std::optional<DatabaseChoice> {
            if (answered.clickedButton() == folderButton)
                return DatabaseChoice::Folder;
            if (answered.clickedButton() == fileButton)
                return DatabaseChoice::File;
            return std::nullopt;
        });
    co_return co_await std::move(answering);
}

QCoro::Task<std::optional<QString>> StorageSettingsSection::pickDatabasePath() {
    QPointer<StorageSettingsSection> self(this);
    platform::DialogService* dialogs = m_context.dialogs;
    QCoro::Task<std::optional<DatabaseChoice>> choosing = shell::askDialog(
        dialogs, QStringLiteral("databaseChoiceDialog"), [this]() { return openDatabaseChoice(); });
    const std::optional<DatabaseChoice> chosen = co_await std::move(choosing);
    if (!self || !chosen)
        co_return std::nullopt;
    QString failure;
    try {
        if (*chosen == DatabaseChoice::Folder) {
            QCoro::Task<std::optional<QString>> picking = shell::pickDirectory(this, m_context, QString());
            co_return co_await std::move(picking);
        }
        platform::FileRequest request;
        request.title = QStringLiteral("Datenbank auswählen");
        request.filter = QStringLiteral("Datenbanken (*.db *.sqlite)");
        const std::optional<QString> file = co_await dialogs->file(this, request);
        if (!self || !file)
            co_return std::nullopt;
        const QString fileFolder = QFileInfo(*file).absolutePath();
        platform::MessageRequest grant;
        grant.title = QStringLiteral("Datenbankordner freigeben");
        grant.text = QStringLiteral("Bitte wählen Sie anschließend den Ordner %1 aus. SQLite benötigt dort "
                                    "Schreibzugriff für Begleitdateien.")
                         .arg(QDir::toNativeSeparators(fileFolder));
        co_await dialogs->message(this, grant);
        if (!self)
            co_return std::nullopt;
        const std::optional<QString> folder = co_await shell::pickDirectory(this, m_context, fileFolder);
        if (!folder)
            co_return std::nullopt;
        if (QDir::cleanPath(*folder) != QDir::cleanPath(fileFolder))
            throw platform::StorageError(
                QStringLiteral("Bitte den Ordner der ausgewählten Datenbank freigeben."));
        co_return *file;
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    platform::MessageRequest failed;
    failed.kind = platform::MessageRequest::Kind::Error;
    failed.title = QStringLiteral("Datenbankauswahl fehlgeschlagen");
    failed.text = failure;
    co_await dialogs->message(self ? this : nullptr, failed);
    co_return std::nullopt;
}

QCoro::Task<> StorageSettingsSection::editLocation(int row) {
    QPointer<StorageSettingsSection> self(this);
    const Logger log = m_log; // the section may close while the settings are written
    const Row r = rows()[row];
    std::optional<QString> chosen;
    if (r.databaseFile) {
        chosen = co_await pickDatabasePath();
    } else {
        const QString current = m_context.coreSettings->values().*(r.setting);
        chosen = co_await shell::pickDirectory(this, m_context, current);
    }
    if (!chosen)
        co_return;
    const QString path = *chosen;
    const auto member = r.setting;
    const CoreSettingsController::Change change = [member, path](CoreSettings& c) {
        c.*member = path;
    };
    QCoro::Task<> saving = m_context.coreSettings->update(change);
    co_await std::move(saving);
    log.note(QStringLiteral("Speicherort '%1' für den nächsten Start: %2").arg(r.label, path));
    if (self)
        loadResolvedPaths();
}

QCoro::Task<> StorageSettingsSection::setLocalStorage(bool on) {
    QPointer<StorageSettingsSection> self(this);
    if (on) {
        platform::ConfirmRequest request;
        request.title = QStringLiteral("Lokale Speicherung aktivieren");
        request.text = QStringLiteral(
            "Bitte bestätigen Sie, dass die Patienten der LOKALEN Speicherung zugestimmt haben.\n\nHinweis: "
            "In "
            "der Regel ist die lokale Verarbeitung von Patientendaten zur Erfüllung des Behandlungsvertrages "
            "(Art. 9 Abs. 2 lit. h DSGVO i.V.m. § 22 Abs. 1 Nr. 1 lit. b BDSG) bereits durch die allgemeine "
            "Datenschutzerklärung der Praxis abgegolten.");
        request.acceptText = QStringLiteral("Bestätigen");
        const bool yes = co_await m_context.dialogs->confirm(this, request);
        if (!self)
            co_return;
        if (!yes) {
            refresh();
            co_return;
        }
    }
    const CoreSettingsController::Change change = [on](CoreSettings& c) {
        c.pg_enabled = on;
    };
    QCoro::Task<> saving = m_context.coreSettings->update(change);
    if (self)
        refresh();
    co_await std::move(saving);
}

} // namespace vexo::core::ui::settings
