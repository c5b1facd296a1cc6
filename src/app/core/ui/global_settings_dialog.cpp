#include "core/ui/global_settings_dialog.h"

#include <QCheckBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "core/app_logger.h"
#include "core/app_module.h"
#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/module_visibility.h"
#include "core/ui/hotkey_recorder_field.h"
#include "platform/dialog_service.h"
#include "platform/host_channel.h"

namespace vexo::core::ui {

namespace {

const QString kConfigFile = QStringLiteral("config.json");

QLabel* wrapLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// config.json goes along to the new folder unless one is there already; a failed copy is ignored.
void carryConfig(const QString& fromFolder, const QString& toFolder) {
    const QString from = QDir(fromFolder).filePath(kConfigFile);
    const QString to = QDir(toFolder).filePath(kConfigFile);
    if (QFileInfo::exists(from) && !QFileInfo::exists(to))
        QFile::copy(from, to);
}

} // namespace

QCoro::Task<> rememberChosenFolder(platform::MethodChannel* sandbox, QString folder) {
    if (!sandbox)
        co_return;
    // The host keeps access to the folder across launches; its answer does not matter here.
    try {
        const QString method = QStringLiteral("rememberFolder");
        const QVariant argument(folder);
        co_await sandbox->invokeHost(method, argument);
    } catch (const std::exception&) {
    }
}

QCoro::Task<std::optional<QString>> pickDirectory(QWidget* parent, const AppContext& context,
                                                  QString initialFolder) {
    platform::DialogService* dialogs = context.dialogs;
    platform::MethodChannel* sandbox = context.sandbox;
    platform::FolderRequest request;
    request.initialFolder = initialFolder;
    const std::optional<QString> folder = co_await dialogs->folder(parent, request);
    if (folder)
        co_await rememberChosenFolder(sandbox, *folder);
    co_return folder;
}

GlobalSettingsDialog::GlobalSettingsDialog(const AppContext& context, QWidget* parent)
    : QDialog(parent)
    , m_context(context) {
    setObjectName(QStringLiteral("globalSettingsDialog"));
    setWindowTitle(QStringLiteral("Allgemeine Einstellungen"));
    resize(620, 640);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(4);
    buildVisibility(addSection(column, QStringLiteral("Sichtbarkeit & Darstellung")));
    buildDatabase(addSection(column, QStringLiteral("Datenbank & Speicherort")));
    buildHotkeys(addSection(column, QStringLiteral("Hotkeys (Tastenkürzel)")));
    column->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* buttons = new QDialogButtonBox;
    QPushButton* close = buttons->addButton(QStringLiteral("Schließen"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* heading = new QLabel(QStringLiteral("Allgemeine Einstellungen"));
    heading->setProperty("role", QStringLiteral("title"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);

    connect(m_context.coreSettings, &CoreSettingsController::changed, this, &GlobalSettingsDialog::refresh);
    refresh();
}

QWidget* GlobalSettingsDialog::addSection(QVBoxLayout* column, const QString& title) {
    auto* header = new QToolButton;
    // A single "&" would mark a keyboard mnemonic and vanish from the title.
    header->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    header->setCheckable(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(Qt::RightArrow);
    header->setAutoRaise(true);
    header->setProperty("role", QStringLiteral("sectionHeader"));
    header->setAccessibleName(title);
    header->setFocusPolicy(Qt::StrongFocus);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* body = new QWidget;
    body->setVisible(false);
    connect(header, &QToolButton::toggled, body, [header, body](bool open) {
        body->setVisible(open);
        header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(header);
    column->addWidget(body);
    column->addWidget(line);
    return body;
}

void GlobalSettingsDialog::buildVisibility(QWidget* section) {
    auto* layout = new QVBoxLayout(section);
    for (const AppModule* module : std::as_const(m_context.modules)) {
        const QString key = module->key();
        auto* box = new QCheckBox(module->title(), section);
        box->setObjectName(QStringLiteral("show_") + key);
        box->setAccessibleName(module->title() + QStringLiteral(" anzeigen"));
        connect(box, &QCheckBox::clicked, this, [this, key]() { m_context.coreSettings->toggleModule(key); });
        layout->addWidget(box);
        m_moduleSwitches.insert(key, box);
    }
    layout->addWidget(new QLabel(QStringLiteral("Schriftgröße"), section));
    m_fontSize = new QSlider(Qt::Horizontal, section);
    m_fontSize->setObjectName(QStringLiteral("fontSizeSlider"));
    m_fontSize->setRange(CoreSettingsController::kMinFontSizeStep, CoreSettingsController::kMaxFontSizeStep);
    m_fontSize->setTickPosition(QSlider::TicksBelow);
    m_fontSize->setPageStep(1);
    connect(m_fontSize, &QSlider::valueChanged, this, [this](int step) {
        if (step != m_context.coreSettings->font_size_step)
            m_context.coreSettings->setFontSize(step);
    });
    layout->addWidget(m_fontSize);
}

void GlobalSettingsDialog::buildDatabase(QWidget* section) {
    auto* layout = new QVBoxLayout(section);
    layout->addWidget(
        wrapLabel(QStringLiteral("Sollen die Datenbank und Formulareinstellungen über das Netzwerk für "
                                 "mehrere PCs geteilt werden, wählen Sie hier das gemeinsame "
                                 "Netzlaufwerk aus:"),
                  section));
    auto* row = new QHBoxLayout;
    m_dbDir = new QLineEdit(section);
    m_dbDir->setObjectName(QStringLiteral("dbDirField"));
    m_dbDir->setReadOnly(true);
    m_dbDir->setPlaceholderText(QStringLiteral("Standard Netzwerk-Pfad (Leer = AppData auf C:)"));
    m_dbDir->setText(m_context.coreSettings->custom_db_path);
    auto* choose = new QToolButton(section);
    choose->setObjectName(QStringLiteral("chooseDbDirButton"));
    choose->setText(QStringLiteral("📁"));
    choose->setToolTip(QStringLiteral("Ordner auswählen"));
    connect(choose, &QToolButton::clicked, this, [this]() { chooseSharedFolder(); });
    m_resetDbDir = new QToolButton(section);
    m_resetDbDir->setObjectName(QStringLiteral("resetDbDirButton"));
    m_resetDbDir->setText(QStringLiteral("↺"));
    m_resetDbDir->setToolTip(QStringLiteral("Auf Standardpfad zurücksetzen"));
    connect(m_resetDbDir, &QToolButton::clicked, this, [this]() { resetSharedFolder(); });
    row->addWidget(m_dbDir, 1);
    row->addWidget(choose);
    row->addWidget(m_resetDbDir);
    layout->addLayout(row);
}

void GlobalSettingsDialog::buildHotkeys(QWidget* section) {
    auto* row = new QHBoxLayout(section);
    CoreSettingsController* settings = m_context.coreSettings;
    const struct {
        QString label;
        QString objectName;
        QString CoreSettingsController::*setting;
    } fields[] = {
        {QStringLiteral("GDT-Export"), QStringLiteral("hotkeyGdt"), &CoreSettingsController::hotkey_gdt},
        {QStringLiteral("FHIR-Export"), QStringLiteral("hotkeyFhir"), &CoreSettingsController::hotkey_fhir},
        {QStringLiteral("Arzt/Personal"), QStringLiteral("hotkeyMove"),
         &CoreSettingsController::hotkey_move_vexodocs},
    };
    for (const auto& f : fields) {
        auto* field = new HotkeyRecorderField(
            f.label, settings->*(f.setting),
            [this, member = f.setting](const QString& text) {
                m_context.coreSettings->*member = text;
                saveSettings();
            },
            section);
        field->setObjectName(f.objectName);
        row->addWidget(field, 1);
    }
}

void GlobalSettingsDialog::refresh() {
    const CoreSettingsController& s = *m_context.coreSettings;
    for (auto it = m_moduleSwitches.cbegin(); it != m_moduleSwitches.cend(); ++it)
        it.value()->setChecked(isModuleShown(s, it.key()));
    const QSignalBlocker block(m_fontSize);
    m_fontSize->setValue(s.font_size_step);
    m_resetDbDir->setVisible(!s.custom_db_path.isEmpty());
}

void GlobalSettingsDialog::saveSettings() {
    m_context.coreSettings->save();
}

QCoro::Task<> GlobalSettingsDialog::chooseSharedFolder() {
    QPointer<GlobalSettingsDialog> self(this);
    const QString current = m_context.coreSettings->custom_db_path;
    const std::optional<QString> chosen = co_await pickDirectory(this, m_context, current);
    if (!self || !chosen || *chosen == m_context.coreSettings->custom_db_path)
        co_return;
    const QString oldFolder = m_context.coreSettings->custom_db_path.isEmpty()
                                  ? QFileInfo(m_context.coreSettings->settingsFilePath()).absolutePath()
                                  : m_context.coreSettings->custom_db_path;
    carryConfig(oldFolder, *chosen);
    const QString folder = *chosen;
    co_await moveDatabases(folder);
}

QCoro::Task<> GlobalSettingsDialog::resetSharedFolder() {
    const QString appSupport = QFileInfo(m_context.coreSettings->settingsFilePath()).absolutePath();
    if (!m_context.coreSettings->custom_db_path.isEmpty())
        carryConfig(m_context.coreSettings->custom_db_path, appSupport);
    const QString folder;
    co_await moveDatabases(folder);
}

QCoro::Task<> GlobalSettingsDialog::moveDatabases(QString folder) {
    QPointer<GlobalSettingsDialog> self(this);
    const AppContext context = m_context;
    m_dbDir->setText(folder);
    context.coreSettings->custom_db_path = folder;
    saveSettings();
    try {
        if (context.patientDb) {
            co_await context.patientDb->changeDbPath(folder);
            if (!self)
                co_return;
        }
        if (context.userDb) {
            co_await context.userDb->changeDbPath(folder);
            co_await AppLogger::changeDbPath(folder);
            if (!self)
                co_return;
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Datenbank-Umzug: ") + QString::fromUtf8(e.what());
    }
    if (self)
        refresh();
}

} // namespace vexo::core::ui
