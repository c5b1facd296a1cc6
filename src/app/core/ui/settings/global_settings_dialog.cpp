/*
 * Assembles the general settings dialog from collapsible sections and keeps its controls in step
 * with the core settings. Each change reported by the settings controller leads to refresh(),
 * which pushes the stored values back into the controls, so handlers must react to the user only
 * or compare before they save, or the two would chase each other. Text changes from the embedded
 * sections are gathered in one shared writer, which has to be flushed before the dialog goes away.
 * The admin area depends on a flag held by the dialog itself, not on a stored setting.
 */
#include "core/ui/settings/global_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include "core/app_logger.h"
#include "core/app_module.h"
#include "core/core_logs.h"
#include "core/core_settings_controller.h"
#include "core/detach.h"
#include "core/ui/patients/patient_manager_dialog.h"
#include "core/ui/settings/admin_password_dialog.h"
#include "core/ui/settings/coalesced_settings_writer.h"
#include "core/ui/settings/fhir_settings_section.h"
#include "core/ui/settings/gdt_settings_section.h"
#include "core/ui/settings/hotkey_recorder_field.h"
#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/settings/storage_settings_section.h"
#include "core/ui/shell/collapsible_section.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/message_bar.h"
#include "core/ui/users/user_management_dialog.h"
#include "platform/dialog_service.h"
#include "platform/host_channel.h"
#include "platform/url_launcher.h"

namespace vexo::core::ui::settings {

namespace {

// Wrapping keeps a long sentence from dictating the minimum width of the dialog.
QLabel* wrapLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A section body that is a widget of its own.
void embed(QWidget* section, QWidget* body) {
    // Adding the body to the layout makes the section its parent, which is why the bodies can be
    // created without one. The margins are zero so that they don't add to those of the body.
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body);
}

} // namespace

GlobalSettingsDialog::GlobalSettingsDialog(const AppContext& context, platform::UrlLauncher& urls,
                                           QWidget* parent)
    : QDialog(parent)
    , m_context(context)
    , m_log(context.logOf(kSystemModule))
    // Borrowed: the caller's launcher lives as long as the program.
    , m_urls(std::shared_ptr<void>(), &urls)
    , m_writer(new CoalescedSettingsWriter(*context.coreSettings, CoalescedSettingsWriter::kDefaultDelayMs,
                                           this, m_log))
    , m_messages(new shell::MessageBar) {
    setObjectName(QStringLiteral("globalSettingsDialog"));
    setWindowTitle(QStringLiteral("Allgemeine Einstellungen"));

    // The writer and the message bar already exist at this point, because the sections built below
    // take references to both.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(4);
    buildVisibility(shell::addCollapsibleSection(column, QStringLiteral("Sichtbarkeit & Darstellung")));
    QWidget* storage = shell::addCollapsibleSection(column, QStringLiteral("Datenbank & Speicherort"));
    m_storage = new StorageSettingsSection(m_context, *m_writer, *m_messages);
    embed(storage, m_storage);
    buildUsers(shell::addCollapsibleSection(column, QStringLiteral("Benutzerverwaltung")));
    buildHotkeys(shell::addCollapsibleSection(column, QStringLiteral("Hotkeys (Tastenkürzel)")));
    QWidget* fhir = shell::addCollapsibleSection(column, QStringLiteral("T2med FHIR-Einstellungen"));
    m_fhir = new FhirSettingsSection(*m_context.coreSettings, *m_writer, m_context.fhir, *m_context.dialogs,
                                     m_urls, *m_messages, nullptr, m_context.logOf(kFhirModule));
    embed(fhir, m_fhir);
    QWidget* gdt = shell::addCollapsibleSection(column, QStringLiteral("GDT-Einstellungen (Export an PVS)"));
    m_gdt = new GdtSettingsSection(m_context, *m_writer, *m_messages);
    embed(gdt, m_gdt);
    buildAdmin(shell::addCollapsibleSection(column, QStringLiteral("Administratives (Admin / Entwickler)")));
    column->addStretch();
    connect(m_storage, &StorageSettingsSection::manageRequested, this,
            &GlobalSettingsDialog::openPatientManager);
    // refresh() does not rewrite the GDT folder fields, so imported folders need the explicit
    // reload.
    connect(m_storage, &StorageSettingsSection::foldersImported, this, [this]() {
        m_gdt->reloadFolders();
        refresh();
    });

    auto* scroll = new QScrollArea;
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes from control to control, the area follows
    // The content follows the width of the area; otherwise it would keep its own size and scroll
    // sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* heading = new QLabel(QStringLiteral("Allgemeine Einstellungen"));
    heading->setProperty("role", QStringLiteral("title"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(scroll, 1);
    // Outside the scroll area, so a message is visible wherever the user has scrolled to.
    layout->addWidget(m_messages);
    // Made after the content so that Tab reaches the buttons after the last section, both ways.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = shell::addDialogButton(buttons, QStringLiteral("Schließen"),
                                                QDialogButtonBox::RejectRole, QStringLiteral("closeButton"));
    // Enter closes the dialog unless a focused control uses the key itself.
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QPushButton* logs =
        shell::addDialogButton(buttons, QStringLiteral("Protokoll anzeigen"), QDialogButtonBox::ActionRole,
                               QStringLiteral("showLogsButton"));
    // An auto-default button takes over Enter when it gets the focus; this one leaves it to the
    // close button.
    logs->setAutoDefault(false);
    connect(logs, &QPushButton::clicked, this, &GlobalSettingsDialog::showLogs);

    layout->addWidget(buttons);

    // Covers changes made here as well as those from other parts of the program.
    connect(m_context.coreSettings, &CoreSettingsController::changed, this, &GlobalSettingsDialog::refresh);
    // Must come after all build steps, since it touches the slider, the three embedded sections
    // and the admin widgets.
    refresh();
    shell::fitToScreen(this, QSize(660, 700));
    shell::focusFirstField(content);
}

GlobalSettingsDialog::~GlobalSettingsDialog() {
    // The last gathered save tells the listeners at once; this dialog must no longer be one of them.
    disconnect(m_context.coreSettings, nullptr, this, nullptr);
    // The writer is a child of the dialog and children are deleted only after this body, so it can
    // still be used here.
    if (m_writer->hasPending())
        detach(m_writer->flush(), m_log);
}

void GlobalSettingsDialog::showLogs() {
    // The whole application log, every module; each module's screen filters it to its own.
    auto* viewer = new LogViewerDialog(m_context.logDatabase, QString::fromLatin1(AppLogger::kAllModules),
                                       *m_context.dialogs, this, m_log);
    // open() returns at once, so no code here waits to delete the viewer; it frees itself when
    // closed.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->open();
}

void GlobalSettingsDialog::buildVisibility(QWidget* section) {
    auto* layout = new QVBoxLayout(section);
    // One switch per module; the key links the box to its setting, both here and in refresh().
    for (const AppModule* module : std::as_const(m_context.modules)) {
        const QString key = module->key();
        auto* box = new QCheckBox(module->title(), section);
        box->setObjectName(QStringLiteral("show_") + key);
        box->setAccessibleName(module->title() + QStringLiteral(" anzeigen"));
        // The setting is flipped, not set, so this must run once per user click. clicked is not
        // emitted by setChecked(), whereas toggled would fire from refresh() and flip the module
        // back.
        connect(box, &QCheckBox::clicked, this, [this, key]() { m_context.coreSettings->toggleModule(key); });
        layout->addWidget(box);
        m_moduleSwitches.insert(key, box);
    }
    layout->addWidget(new QLabel(QStringLiteral("Schriftgröße"), section));
    m_fontSize = new QSlider(Qt::Horizontal, section);
    m_fontSize->setObjectName(QStringLiteral("fontSizeSlider"));
    m_fontSize->setAccessibleName(QStringLiteral("Schriftgröße"));
    // Set before the handler is connected, so a start value moved into the range cannot be saved
    // as a font size.
    m_fontSize->setRange(CoreSettingsController::kMinFontSizeStep, CoreSettingsController::kMaxFontSizeStep);
    m_fontSize->setTickPosition(QSlider::TicksBelow);
    // A click beside the handle moves one step; the default of 10 would jump much further.
    m_fontSize->setPageStep(1);
    // valueChanged covers dragging, keys and wheel alike, at the price of reporting values that
    // are already stored; the comparison drops those.
    connect(m_fontSize, &QSlider::valueChanged, this, [this](int step) {
        if (step != m_context.coreSettings->values().font_size_step)
            m_context.coreSettings->setFontSize(step);
    });
    layout->addWidget(m_fontSize);
}

void GlobalSettingsDialog::buildUsers(QWidget* section) {
    auto* layout = new QVBoxLayout(section);
    layout->addWidget(
        wrapLabel(QStringLiteral("Verwalten Sie hier die App-Benutzer und Passwörter."), section));
    auto* manage = new QPushButton(QStringLiteral("Benutzer verwalten"), section);
    manage->setObjectName(QStringLiteral("manageUsersButton"));
    manage->setAccessibleName(manage->text());
    manage->setAutoDefault(false);
    // Without a user database there is nothing to manage, and the button stays visible but
    // disabled.
    manage->setEnabled(m_context.userDb != nullptr);
    connect(manage, &QPushButton::clicked, this, [this]() {
        if (m_context.userDb && m_context.dialogs)
            users::showUserManagementDialog(this, *m_context.userDb, *m_context.dialogs,
                                            m_context.logOf(kUsersModule));
    });
    layout->addWidget(manage, 0, Qt::AlignLeft);
}

void GlobalSettingsDialog::buildHotkeys(QWidget* section) {
    auto* row = new QHBoxLayout(section);
    const CoreSettings& settings = m_context.coreSettings->values();
    // Each entry pairs a recorder field with the setting it edits, so a further hotkey needs only
    // another line.
    const struct {
        QString label;
        QString objectName;
        QString CoreSettings::*setting;
    } fields[] = {
        {QStringLiteral("GDT-Export"), QStringLiteral("hotkeyGdt"), &CoreSettings::hotkey_gdt},
        {QStringLiteral("FHIR-Export"), QStringLiteral("hotkeyFhir"), &CoreSettings::hotkey_fhir},
        {QStringLiteral("Arzt/Personal"), QStringLiteral("hotkeyMove"), &CoreSettings::hotkey_move_vexodocs},
    };
    // The fields get their text once, here; the dialog's refresh() does not update them.
    for (const auto& f : fields) {
        auto* field = new HotkeyRecorderField(
            f.label, settings.*(f.setting),
            [this, member = f.setting](const QString& text) {
                // Captures the pointer to member and the text by value, because the table above is
                // gone by the time a hotkey is recorded.
                auto set = [member, text](CoreSettings& s) {
                    s.*member = text;
                };
                // Saved directly and not through the writer, so there is no delay before a new
                // hotkey reaches the settings.
                detach(m_context.coreSettings->update(set), m_log);
            },
            section);
        field->setObjectName(f.objectName);
        row->addWidget(field, 1);
    }
}

void GlobalSettingsDialog::buildAdmin(QWidget* section) {
    auto* layout = new QVBoxLayout(section);
    m_adminSwitch = new QCheckBox(QStringLiteral("Erweiterte Admin-Funktionen freischalten"), section);
    m_adminSwitch->setObjectName(QStringLiteral("adminSwitch"));
    m_adminSwitch->setAccessibleName(m_adminSwitch->text());
    m_adminSwitch->setProperty("role", QStringLiteral("error"));
    // Uses clicked because setAdminUnlocked() and refresh() set the box themselves; with toggled
    // those calls would start the unlocking again.
    connect(m_adminSwitch, &QCheckBox::clicked, this,
            [this](bool on) { detach(setAdminUnlocked(on), m_log); });
    layout->addWidget(m_adminSwitch);

    // Holds everything that needs the admin password, so that one setVisible() in refresh() shows
    // or hides it all.
    m_adminArea = new QWidget(section);
    auto* area = new QVBoxLayout(m_adminArea);
    area->setContentsMargins(0, 0, 0, 0);
    auto* line = new QFrame(m_adminArea);
    line->setFrameShape(QFrame::HLine);
    area->addWidget(line);
    QWidget* update = shell::addCollapsibleSection(area, QStringLiteral("Programm-Update"),
                                                   QStringLiteral("updateSection"));
    auto* updateLayout = new QVBoxLayout(update);
    auto* version =
        new QLabel(QStringLiteral("Aktuelle Version: ") + m_context.coreSettings->versionText(), update);
    version->setObjectName(QStringLiteral("versionLabel"));
    updateLayout->addWidget(version);
    auto* check = new QPushButton(QStringLiteral("Jetzt prüfen"), update);
    check->setObjectName(QStringLiteral("checkUpdatesButton"));
    check->setAccessibleName(check->text());
    check->setAutoDefault(false);
    connect(check, &QPushButton::clicked, this, [this]() { detach(checkForUpdates(), m_log); });
    updateLayout->addWidget(check, 0, Qt::AlignLeft);
    layout->addWidget(m_adminArea);
    m_adminArea->hide();
}

// Clicking the box on first turns it off again and asks for the password. A right one sets the
// flag, and refresh() then checks the box and shows the area; after a wrong or missing answer both
// stay off.
QCoro::Task<> GlobalSettingsDialog::setAdminUnlocked(bool on) {
    QPointer<GlobalSettingsDialog> self(this);
    // Locking needs no password. When there are no protected settings to check against, the
    // request to unlock ends here too, and refresh() takes the check mark back.
    if (!on || !m_context.protectedSettings) {
        m_adminUnlocked = false;
        refresh();
        co_return;
    }
    // The switch shows "on" only once the password was right.
    m_adminSwitch->setChecked(false);
    QCoro::Task<std::optional<bool>> unlocking =
        shell::askDialog(m_context.dialogs, QStringLiteral("adminPasswordDialog"), [this]() {
            return shell::openModal(new AdminPasswordDialog(*m_context.protectedSettings, this));
        });
    const std::optional<bool> answer = co_await std::move(unlocking);
    // The dialog may have been closed while the password was asked for; its members must not be
    // touched then.
    if (!self)
        co_return;
    // No answer counts the same as a refused one.
    m_adminUnlocked = answer.value_or(false);
    refresh();
}

QCoro::Task<> GlobalSettingsDialog::checkForUpdates() {
    QPointer<GlobalSettingsDialog> self(this);
    const bool available = co_await m_context.coreSettings->checkForUpdates(false);
    // Only the negative result is reported here; when an update is available this dialog stays
    // silent.
    if (self && !available)
        m_messages->showMessage(QStringLiteral("Sie nutzen bereits die aktuellste Version."),
                                shell::MessageBar::Kind::Neutral);
}

// Lets a caller wait until the gathered text changes are written instead of relying on the
// writer's delay.
QCoro::Task<> GlobalSettingsDialog::flushPendingSave() {
    co_await m_writer->flush();
}

// Safe to call repeatedly, as it only copies state into the controls. It does so without starting
// a save: the module boxes and the admin switch listen to clicked, which setChecked() does not
// emit, and the slider is blocked.
void GlobalSettingsDialog::refresh() {
    const CoreSettings& s = m_context.coreSettings->values();
    for (auto it = m_moduleSwitches.cbegin(); it != m_moduleSwitches.cend(); ++it)
        it.value()->setChecked(s.isModuleShown(it.key()));
    {
        // valueChanged fires for setValue() as well, so the slider needs the blocker that the
        // boxes can do without.
        const QSignalBlocker block(m_fontSize);
        m_fontSize->setValue(s.font_size_step);
    }
    m_storage->refresh();
    m_fhir->refresh();
    m_gdt->refresh();
    // Taken from the dialog's own flag, so a settings change from elsewhere neither unlocks nor
    // locks the admin area.
    m_adminSwitch->setChecked(m_adminUnlocked);
    m_adminArea->setVisible(m_adminUnlocked);
}

void GlobalSettingsDialog::openPatientManager() {
    // The settings dialog makes room: the manager opens in its place.
    detach(m_writer->flush(), m_log);
    // The manager gets this dialog's parent as its owner, because the dialog itself is about to
    // close.
    QWidget* owner = parentWidget();
    // Context and launcher are copied to locals first: closing may delete the dialog, and after
    // close() no member is used any more. The launcher pointer does not own its object, so the
    // copy stays valid as long as the caller's launcher does.
    const AppContext context = m_context;
    const std::shared_ptr<platform::UrlLauncher> urls = m_urls;
    close();
    patients::showPatientManager(context, urls, owner);
}

// Forwards to the storage section and completes when that does, so callers can wait for it through
// the dialog.
QCoro::Task<> GlobalSettingsDialog::chooseSharedFolder() {
    co_await m_storage->chooseSharedFolder();
}

QCoro::Task<> GlobalSettingsDialog::resetSharedFolder() {
    co_await m_storage->resetSharedFolder();
}

} // namespace vexo::core::ui::settings
