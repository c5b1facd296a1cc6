/*
 * Builds the form for the GDT folders and header fields and writes the user's changes into the
 * core settings. One static table ties each header field to its switch and text setting, and the
 * constructor and refresh() walk it by the same index as the widget lists. Switches and folders
 * are saved at once, while typed text goes through the shared writer, which gathers keystrokes.
 * The device export therefore flushes that writer before it reads the settings.
 */
#include "core/ui/settings/gdt_settings_section.h"
#include "core/ui/shell/folder_picker.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/core_logs.h"
#include "core/core_settings_controller.h"
#include "core/detach.h"
#include "core/gdt/t2med_device_definition.h"
#include "core/ui/settings/coalesced_settings_writer.h"
#include "core/ui/settings/global_settings_dialog.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/message_bar.h"

namespace vexo::core::ui::settings {

// Pointers to members let one loop serve all rows. The position in this table is also the index
// into m_switches and m_values, so a new row needs only an entry here. The object name doubles as
// the key under which the writer gathers the text.
const QList<GdtSettingsSection::Row>& GdtSettingsSection::rows() {
    static const QList<Row> table{
        {QStringLiteral("GDT Empfänger (8315) - z.B. D2EDO_VI"), QStringLiteral("gdtReceiver"),
         &CoreSettings::gdt_export_receiver_enabled, &CoreSettings::gdt_receiver},
        {QStringLiteral("GDT Absender (8316) - z.B. RIRIRA"), QStringLiteral("gdtSender"),
         &CoreSettings::gdt_export_sender_enabled, &CoreSettings::gdt_sender},
        {QStringLiteral("Zeichensatz (9206) [1=IBM_CP437, 2=ANSI]"), QStringLiteral("gdtEncoding"),
         &CoreSettings::gdt_export_encoding_enabled, &CoreSettings::gdt_encoding},
        {QStringLiteral("GDT Version (9218) - z.B. 02.10"), QStringLiteral("gdtVersion"),
         &CoreSettings::gdt_export_version_enabled, &CoreSettings::gdt_version},
        {QStringLiteral("Software (0102) - z.B. T2med GmbH..."), QStringLiteral("gdtSoftware"),
         &CoreSettings::gdt_export_software_enabled, &CoreSettings::gdt_software},
        {QStringLiteral("Software Version (0103) - z.B. T2med"), QStringLiteral("gdtSoftwareVersion"),
         &CoreSettings::gdt_export_software_version_enabled, &CoreSettings::gdt_software_version},
    };
    return table;
}

GdtSettingsSection::GdtSettingsSection(const AppContext& context, CoalescedSettingsWriter& writer,
                                       shell::MessageBar& messages, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_log(context.logOf(kSystemModule))
    , m_writer(writer)
    , m_messages(&messages) {
    setObjectName(QStringLiteral("gdtSection"));
    auto* layout = new QVBoxLayout(this);
    const CoreSettings& s = m_context.coreSettings->values();
    // Runs only while the constructor does, so capturing by reference is enough here; the click
    // handler inside outlives it and copies its flag.
    auto folderField = [&](const QString& label, const QString& objectName, const QString& value,
                           bool exportFolder) {
        auto* title = new QLabel(label);
        shell::setBold(title);
        auto* field = new QLineEdit(value);
        field->setObjectName(objectName);
        // The path changes through the folder picker or reloadFolders(), not by typing.
        field->setReadOnly(true);
        field->setAccessibleName(label);
        title->setBuddy(field);
        auto* choose = new QToolButton;
        choose->setObjectName(objectName + QStringLiteral("Button"));
        choose->setIcon(appIcon(AppIcon::Folder));
        choose->setToolTip(QStringLiteral("Ordner auswählen"));
        choose->setAccessibleName(QStringLiteral("Ordner auswählen: ") + label);
        connect(choose, &QToolButton::clicked, this,
                [this, exportFolder]() { detach(chooseFolder(exportFolder), m_log); });
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(choose);
        layout->addWidget(title);
        layout->addLayout(row);
        return field;
    };
    m_exportDir = folderField(QStringLiteral("GDT Export-Ordner (Vom PVS an Vexooffice):"),
                              QStringLiteral("gdtExportDirField"), s.gdt_export_dir, true);
    m_importDir = folderField(QStringLiteral("GDT Import-Ordner (Von Vexooffice an PVS):"),
                              QStringLiteral("gdtImportDirField"), s.gdt_import_dir, false);

    auto* grid = new QGridLayout;
    int line = 0;
    for (const Row& r : rows()) {
        auto* on = new QCheckBox;
        on->setObjectName(r.objectName + QStringLiteral("Switch"));
        on->setAccessibleName(r.label + QStringLiteral(" verwenden"));
        auto* label = new QLabel(r.label);
        auto* value = new QLineEdit(s.*(r.value));
        value->setObjectName(r.objectName + QStringLiteral("Field"));
        value->setAccessibleName(r.label);
        label->setBuddy(value);
        // Copied out of the row so that the handlers below hold plain values instead of the loop's
        // reference.
        const auto enabledMember = r.enabled;
        const auto valueMember = r.value;
        const QString key = r.objectName;
        connect(on, &QCheckBox::toggled, this, [this, enabledMember, value](bool checked) {
            value->setEnabled(checked);
            // Without this check a switch set to the value already stored would start another
            // save.
            if (m_context.coreSettings->values().*enabledMember == checked)
                return;
            detach(m_context.coreSettings->update(
                       [enabledMember, checked](CoreSettings& c) { c.*enabledMember = checked; }),
                   m_log);
        });
        // textEdited fires for typing but not for setText(). Typing "AB" schedules "A" and then
        // "AB" under the same key, and only the second is written if both fall within the delay.
        connect(value, &QLineEdit::textEdited, this, [this, key, valueMember](const QString& text) {
            m_writer.schedule(key, [valueMember, text](CoreSettings& c) { c.*valueMember = text; });
        });
        auto* fieldColumn = new QVBoxLayout;
        fieldColumn->setSpacing(0);
        fieldColumn->addWidget(label);
        fieldColumn->addWidget(value);
        grid->addWidget(on, line, 0, Qt::AlignBottom);
        grid->addLayout(fieldColumn, line, 1);
        ++line;
        // Appended in table order, which refresh() relies on.
        m_switches.append(on);
        m_values.append(value);
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto* exportButton = new QPushButton(QStringLiteral("Geräteexport t2med (.json)"));
    exportButton->setObjectName(QStringLiteral("deviceExportButton"));
    exportButton->setAccessibleName(exportButton->text());
    // Otherwise Enter in one of the text fields could press this button and start an export.
    exportButton->setAutoDefault(false);
    connect(exportButton, &QPushButton::clicked, this, [this]() { detach(exportDeviceDefinition(), m_log); });
    layout->addWidget(exportButton, 0, Qt::AlignLeft);
    // The switches are created unchecked and the fields enabled; this brings both in line with the
    // settings.
    refresh();
}

// Leaves the texts alone: a change elsewhere can trigger a refresh while typed text still waits in
// the writer, and rewriting the field would throw that text away.
void GdtSettingsSection::refresh() {
    const CoreSettings& s = m_context.coreSettings->values();
    for (qsizetype i = 0; i < rows().size(); ++i) {
        const bool on = s.*(rows()[i].enabled);
        // Blocking keeps setChecked() from running the save handler. It also silences the
        // handler's setEnabled(), so the field is enabled or disabled by hand below.
        const QSignalBlocker block(m_switches[i]);
        m_switches[i]->setChecked(on);
        m_values[i]->setEnabled(on);
    }
}

// Separate from refresh(), so whoever changes the folders from outside has to call this as well.
void GdtSettingsSection::reloadFolders() {
    const CoreSettings& s = m_context.coreSettings->values();
    m_exportDir->setText(s.gdt_export_dir);
    m_importDir->setText(s.gdt_import_dir);
}

QCoro::Task<> GdtSettingsSection::chooseFolder(bool exportFolder) {
    // The section can be destroyed while the picker is open; the guarded pointer turns null then.
    QPointer<GdtSettingsSection> self(this);
    const QString current = exportFolder ? m_context.coreSettings->values().gdt_export_dir
                                         : m_context.coreSettings->values().gdt_import_dir;
    const std::optional<QString> chosen = co_await shell::pickDirectory(this, m_context, current);
    // An empty result means no folder was chosen, and field and setting stay as they are.
    if (!self || !chosen)
        co_return;
    const QString folder = *chosen;
    (exportFolder ? m_exportDir : m_importDir)->setText(folder);
    // Holds copies only and no pointer to the section, so the change can be applied whatever
    // happens to the widget.
    const CoreSettingsController::Change change = [exportFolder, folder](CoreSettings& c) {
        (exportFolder ? c.gdt_export_dir : c.gdt_import_dir) = folder;
    };
    QCoro::Task<> saving = m_context.coreSettings->update(change);
    co_await std::move(saving);
}

QCoro::Task<> GdtSettingsSection::exportDeviceDefinition() {
    QPointer<GdtSettingsSection> self(this);
    CoreSettingsController& settings = *m_context.coreSettings;
    // Text typed just before the click may still wait for the writer's delay; without this the
    // exported definition would carry the old values.
    QCoro::Task<> flushing = m_writer.flush();
    co_await std::move(flushing);
    // A copy taken after the flush, so the export works on one fixed state even if settings change
    // while it runs.
    const CoreSettings values = settings.values();
    QCoro::Task<gdt::DeviceDefinitionOutcome> exporting = gdt::exportT2medConfig(
        settings.fileWorker(), values, m_context.paths.executable, m_context.paths.executableDir);
    const gdt::DeviceDefinitionOutcome outcome = co_await std::move(exporting);
    // The export may outlast the dialog, and then there is nowhere left to show the outcome.
    if (!self || !m_messages)
        co_return;
    if (outcome.ok)
        m_messages->showSuccess(outcome.message);
    else
        m_messages->showError(outcome.message);
}

} // namespace vexo::core::ui::settings
