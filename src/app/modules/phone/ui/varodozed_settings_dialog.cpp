/*
 * Builds the settings dialog of the phone module and hands its values to the controller. The
 * constructor fills the fields from the controller's current settings, addFolder() makes each
 * folder row, and save() reads the fields back into a copy of those settings. Nothing reaches the
 * controller before save(), so "Abbrechen" simply drops the edits. Picking a folder and saving run
 * as detached coroutines whose failures go to the controller's log.
 */
#include "modules/phone/ui/varodozed_settings_dialog.h"
#include "core/core_logs.h"
#include "core/ui/shell/folder_picker.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/detach.h"
#include "core/settings_file.h"
#include "core/ui/settings/global_settings_dialog.h"
#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/shell/dialog_parts.h"
#include "modules/phone/varodozed_controller.h"

namespace vexo::phone::ui {

// The constructor writes the stored number into the field and save() reads it back through here,
// once for the range check and once for the value it stores. "abc" or an empty field gives the
// default, so the check sees a number in either case.
int VarodozedSettingsDialog::intervalSeconds(const QString& text) {
    return core::typedWholeNumber(text).value_or(VarodozedSettings::kDefaultRefreshIntervalSeconds);
}

VarodozedSettingsDialog::VarodozedSettingsDialog(VarodozedController& controller,
                                                 const core::AppContext& context, QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_context(context) {
    setObjectName(QStringLiteral("varodozedSettingsDialog"));
    setWindowTitle(QStringLiteral("Varodozed Einstellungen"));
    setModal(true);
    const VarodozedSettings& settings = controller.settings();
    auto* form = new QFormLayout;
    m_inputCtrl = addFolder(form, QStringLiteral("Input Audio Ordner"), QStringLiteral("inputFolderField"),
                            settings.inputAudioDirectory);
    m_outputCtrl = addFolder(form, QStringLiteral("Output Text Ordner"), QStringLiteral("outputFolderField"),
                             settings.outputTextDirectory);
    m_intervalCtrl = new QLineEdit(QString::number(settings.refreshIntervalSeconds));
    m_intervalCtrl->setObjectName(QStringLiteral("intervalField"));
    m_intervalCtrl->setAccessibleName(QStringLiteral("Refresh-Intervall (Sek)"));
    m_intervalCtrl->setInputMethodHints(Qt::ImhDigitsOnly);
    form->addRow(QStringLiteral("Refresh-Intervall (Sek)"), m_intervalCtrl);
    m_intervalError = new QLabel;
    m_intervalError->setObjectName(QStringLiteral("intervalError"));
    m_intervalError->setProperty("role", QStringLiteral("error"));
    m_intervalError->setWordWrap(true);
    m_intervalError->hide();
    form->addRow(m_intervalError);

    auto* logs = new QPushButton(QStringLiteral("Varodozed Logs anzeigen"));
    logs->setObjectName(QStringLiteral("showLogsButton"));
    logs->setAccessibleName(logs->text());
    // Push buttons in a dialog are auto-default and would take Enter while they have the focus;
    // this one must not compete with "Speichern".
    logs->setAutoDefault(false);
    connect(logs, &QPushButton::clicked, this, [this]() {
        if (!m_context.dialogs)
            return;
        // open() returns at once, so the viewer lives on the heap and deletes itself on closing;
        // as a child of the dialog it also goes when the dialog goes first.
        auto* viewer = new core::ui::settings::LogViewerDialog(
            m_context.logDatabase, m_controller.log().module(), *m_context.dialogs, this,
            m_context.logOf(core::kSystemModule));
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->open();
    });

    // Inside the dialog before setDefault(): a default set earlier is lost, and the dialog makes
    // "Abbrechen" the button Enter presses.
    auto* box = new QDialogButtonBox(this);
    QPushButton* cancel = core::ui::shell::addDialogButton(
        box, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole, QStringLiteral("cancelButton"));
    QPushButton* saveButton = core::ui::shell::addDialogButton(
        box, QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole, QStringLiteral("saveButton"));
    saveButton->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &VarodozedSettingsDialog::save);

    auto* layout = new QVBoxLayout(this);
    // The widgets of the form were made without a parent; they become children of the dialog here,
    // which then owns them.
    layout->addLayout(form);
    layout->addWidget(logs, 0, Qt::AlignLeft);
    layout->addWidget(box);
    setMinimumWidth(560);
    m_inputCtrl->setFocus();
}

// Returns the edit field so that save() can read it later. The button takes its object name from
// the field's: "inputFolderField" gives "inputFolderFieldChoose".
QLineEdit* VarodozedSettingsDialog::addFolder(QFormLayout* form, const QString& label,
                                              const QString& objectName, const QString& value) {
    auto* row = new QHBoxLayout;
    auto* field = new QLineEdit(value);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    auto* choose = new QToolButton;
    choose->setObjectName(objectName + QStringLiteral("Choose"));
    choose->setIcon(core::appIcon(core::AppIcon::Folder));
    choose->setToolTip(QStringLiteral("Ordner auswählen"));
    choose->setAccessibleName(label + QStringLiteral(" auswählen"));
    choose->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(field, 1);
    row->addWidget(choose);
    form->addRow(label, row);
    connect(choose, &QToolButton::clicked, this, [this, field]() {
        // The coroutine's lambda captures nothing and gets its pointers as parameters: parameters
        // are copied into the coroutine frame, while captures would die with the lambda object at
        // the end of this statement. They are QPointers because the dialog may be closed while the
        // picker is still open.
        core::detach(
            [](QPointer<VarodozedSettingsDialog> self, QPointer<QLineEdit> edit) -> QCoro::Task<> {
                if (!self)
                    co_return;
                const QString current = edit ? edit->text() : QString();
                QCoro::Task<std::optional<QString>> picking =
                    core::ui::shell::pickDirectory(self, self->m_context, current);
                const std::optional<QString> folder = co_await std::move(picking);
                // Without a chosen folder the field keeps its text.
                if (folder && edit)
                    edit->setText(*folder);
            }(QPointer<VarodozedSettingsDialog>(this), QPointer<QLineEdit>(field)),
            m_controller.log());
    });
    return field;
}

void VarodozedSettingsDialog::save() {
    if (!core::ui::shell::acceptInterval(m_intervalCtrl, m_intervalError,
                                         intervalSeconds(m_intervalCtrl->text())))
        return;
    // Starts from a copy of the current settings, so that values this dialog has no field for are
    // kept.
    VarodozedSettings settings = m_controller.settings();
    settings.inputAudioDirectory = m_inputCtrl->text();
    settings.outputTextDirectory = m_outputCtrl->text();
    settings.refreshIntervalSeconds = intervalSeconds(m_intervalCtrl->text());
    // The coroutine belongs to the controller and gets the settings by value, so it can finish
    // after the dialog has closed.
    core::detach(m_controller.saveSettings(settings), m_controller.log());
    accept();
}

} // namespace vexo::phone::ui
