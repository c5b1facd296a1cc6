/*
 * Three dialogs of the document organizer: one renames a document, one asks for a patient id, one
 * edits the settings. The constructors build the widgets and prefill them; from then on the
 * widgets hold the state until saving reads it back. Renaming and settings are written through the
 * controller, while the id dialog only hands its text to the caller. In the rename dialog the
 * preview label is more than display: its text becomes the new file name. Waiting work is started
 * detached from the button slots, and the coroutines check by QPointer afterwards what may be
 * gone.
 */
#include "modules/documents/vexo_docs_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/core_logs.h"
#include "core/detach.h"
#include "core/files/safe_name.h"
#include "core/settings_file.h"
#include "core/ui/documents/document_name_fields.h"
#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/shell/dialog_parts.h"
#include "modules/documents/vexo_docs_controller.h"
#include "platform/dialog_service.h"

namespace vexo::documents {

namespace {

// The edit has no parent yet: the caller has to put it into a layout of the dialog, which then
// owns it.
QLineEdit* field(const QString& objectName, const QString& label, const QString& text = {}) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(objectName);
    edit->setAccessibleName(label);
    return edit;
}

// Cancelling is wired here to reject(), but accepted is left to the caller, because the dialogs
// differ in what must happen before they close.
QDialogButtonBox* buttons(QDialog* dialog, const QString& acceptText) {
    // Inside the dialog before setDefault(): a default set earlier is lost, and the dialog makes
    // "Abbrechen" the button Enter presses.
    auto* box = new QDialogButtonBox(dialog);
    QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(QStringLiteral("Abbrechen"));
    QPushButton* ok = box->addButton(acceptText, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("saveButton"));
    ok->setAccessibleName(acceptText);
    ok->setDefault(true);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

} // namespace

DokuRenameDialog::DokuRenameDialog(VexoDocsController& controller, DokuFile file, QString user,
                                   std::function<void()> onSaved, QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_file(std::move(file))
    , m_user(std::move(user))
    , m_onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("dokuRenameDialog"));
    setWindowTitle(QStringLiteral("Datei umbenennen / bearbeiten"));
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);
    m_fields = core::ui::documents::DocumentNameFields::add(
        layout,
        {QStringLiteral("lastNameField"), QStringLiteral("firstNameField"), QStringLiteral("dobField"),
         QStringLiteral("descField")},
        core::ui::documents::DocumentNameValues::included(m_file, m_controller.settings()));
    layout->addWidget(new QLabel(QStringLiteral("Vorschau Dateiname (GDT):")));
    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("previewLabel"));
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_preview);
    auto* box = buttons(this, QStringLiteral("Speichern"));
    connect(box, &QDialogButtonBox::accepted, this, [this]() { core::detach(save(), m_controller.log()); });
    layout->addWidget(box);
    const auto update = [this]() {
        const core::ui::documents::DocumentNameValues typed = m_fields.typed();
        m_preview->setText(previewName(typed.lastName, typed.firstName, typed.dob, typed.description));
        m_preview->setAccessibleName(QStringLiteral("Vorschau Dateiname: ") + m_preview->text());
    };
    for (QLineEdit* edit : m_fields.all())
        connect(edit, &QLineEdit::textChanged, this, update);
    // The fields were filled before the connections existed, so one run by hand gives the label
    // its first text; without it an unedited dialog would save under an empty name.
    update();
    m_fields.lastName->setFocus();
}

// The extension is cut off before safeName() and put back after it. Muster, Max, 01.01.1980 and
// Befund give Muster_Max_01.01.1980_Befund.pdf.
QString DokuRenameDialog::previewName(const QString& lastName, const QString& firstName, const QString& dob,
                                      const QString& title) {
    const QString name = core::ui::documents::joinedNameParts({lastName, firstName, dob, title});
    // The stem is made safe on its own: a title like ".pdf" would otherwise lose its leading dot and
    // with it the extension, and the file would vanish from the list.
    const bool pdf = name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    // An extension already typed keeps its spelling: Befund.PDF is split into Befund and .PDF and
    // does not become Befund.PDF.pdf. A lone .pdf leaves an empty stem, for which Dokument is
    // handed over as the fallback.
    const QString stem = core::files::safeName(pdf ? name.chopped(4) : name, QStringLiteral("Dokument"));
    return stem + (pdf ? name.right(4) : QStringLiteral(".pdf"));
}

// What is needed after the wait is copied into locals first, because the dialog may be deleted
// while the rename runs, and its members with it. Afterwards the controller's bookkeeping comes
// first, then the callback, then closing the dialog.
QCoro::Task<> DokuRenameDialog::save() {
    QPointer<DokuRenameDialog> self(this);
    const QString newName = m_preview->text();
    const nlohmann::ordered_json updates = core::ui::documents::renamedMetadata(
        m_fields.typed(), {m_file.lastName, m_file.firstName, m_file.dob, m_file.description});
    VexoDocsController* controller = &m_controller;
    QPointer<VexoDocsController> guard(controller);
    const QString oldName = m_file.fileName;
    const std::function<void()> onSaved = m_onSaved;
    QCoro::Task<bool> renaming = controller->renameFile(oldName, newName, m_user, updates);
    co_await std::move(renaming);
    // Neither name may stay in autoMatchedNames(), where an entry from before the rename would
    // otherwise still count. The controller has a guard of its own, as it can go away
    // independently of the dialog.
    if (guard) {
        controller->autoMatchedNames().remove(oldName);
        controller->autoMatchedNames().remove(newName);
    }
    // Runs from the local copy even when the dialog is gone, so the caller still learns that the
    // rename has ended.
    if (onSaved)
        onSaved();
    if (self)
        accept();
}

DokuEditIdDialog::DokuEditIdDialog(const DokuFile& file, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("dokuEditIdDialog"));
    setWindowTitle(QStringLiteral("Patienten-ID ändern"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Neue ID")));
    // A dash stands for a document without an id and becomes an empty field, so the user need not
    // delete it before typing.
    m_field = field(QStringLiteral("idField"), QStringLiteral("Neue ID"),
                    file.patientId == QLatin1String("-") ? QString() : file.patientId);
    layout->addWidget(m_field);
    auto* box = buttons(this, QStringLiteral("Speichern"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    layout->addWidget(box);
    m_field->setFocus();
}

// A field with only blanks gives an empty string, which the caller has to expect; the dialog
// itself accepts it.
QString DokuEditIdDialog::enteredId() const {
    return m_field->text().trimmed();
}

DokuSettingsDialog::DokuSettingsDialog(VexoDocsController& controller, platform::DialogService& dialogs,
                                       core::AppLogger* logDatabase, QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_dialogs(dialogs)
    , m_logs(logDatabase) {
    setObjectName(QStringLiteral("dokuSettingsDialog"));
    setWindowTitle(QStringLiteral("Einstellungen"));
    setMinimumWidth(640);
    const VexoDocsSettings& s = m_controller.settings();
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Builds one folder row and returns its edit, which enteredSettings() reads later. The
    // button's object name follows the field's: arztFolderField gives arztFolderFieldPick.
    const auto folderRow = [this, form](const QString& label, const QString& name, const QString& value) {
        QLineEdit* edit = field(name, label, value);
        auto* pick = new QPushButton(core::appIcon(core::AppIcon::Folder), QString());
        pick->setObjectName(name + QStringLiteral("Pick"));
        pick->setAccessibleName(label + QStringLiteral(" auswählen"));
        pick->setToolTip(pick->accessibleName());
        pick->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // Enter in a field saves the dialog; only a press on the button itself opens the picker.
        pick->setAutoDefault(false);
        connect(pick, &QPushButton::clicked, this,
                [this, edit]() { core::detach(pickFolder(edit), m_controller.log()); });
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        row->addWidget(pick);
        form->addRow(label, row);
        return edit;
    };
    m_arzt = folderRow(QStringLiteral("Ordner: Arzt"), QStringLiteral("arztFolderField"), s.arztFolder);
    m_personal = folderRow(QStringLiteral("Ordner: Personal"), QStringLiteral("personalFolderField"),
                           s.personalFolder);
    m_pvs = folderRow(QStringLiteral("Ordner: Dokumenten-Export (PVS)"), QStringLiteral("pvsFolderField"),
                      s.pvsFolder);
    m_interval = field(QStringLiteral("intervalField"), QStringLiteral("Refresh-Intervall (Sek)"),
                       QString::number(s.refreshIntervalSeconds));
    form->addRow(QStringLiteral("Refresh-Intervall (Sek)"), m_interval);
    m_intervalError = new QLabel;
    m_intervalError->setObjectName(QStringLiteral("intervalError"));
    m_intervalError->setProperty("role", QStringLiteral("error"));
    m_intervalError->setWordWrap(true);
    m_intervalError->hide();
    form->addRow(m_intervalError);
    m_icdFile = field(QStringLiteral("icdFileField"), QStringLiteral("ICD-10-Datenbank (optional)"),
                      s.icdCatalogFile);
    m_icdFile->setPlaceholderText(QStringLiteral("Leer: mitgelieferter Katalog"));
    form->addRow(QStringLiteral("ICD-10-Datenbank (optional)"), m_icdFile);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Standard-Einstellungen beim Umbenennen:")));
    const auto box = [layout](const QString& label, const QString& name, bool on) {
        auto* check = new QCheckBox(label);
        check->setObjectName(name);
        check->setAccessibleName(label);
        check->setChecked(on);
        layout->addWidget(check);
        return check;
    };
    m_defLastName = box(QStringLiteral("Nachname"), QStringLiteral("defLastName"), s.defaultIncludeLastName);
    m_defFirstName =
        box(QStringLiteral("Vorname"), QStringLiteral("defFirstName"), s.defaultIncludeFirstName);
    m_defDob = box(QStringLiteral("Geburtsdatum"), QStringLiteral("defDob"), s.defaultIncludeDob);
    m_defDesc = box(QStringLiteral("Dokumentenname"), QStringLiteral("defDesc"), s.defaultIncludeDesc);
    layout->addWidget(new QLabel(QStringLiteral("Beispielansicht (Dateiname für GDT-Export):")));
    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("previewLabel"));
    layout->addWidget(m_preview);
    const auto update = [this]() {
        m_preview->setText(previewName(m_defLastName->isChecked(), m_defFirstName->isChecked(),
                                       m_defDob->isChecked(), m_defDesc->isChecked()));
    };
    for (QCheckBox* check : {m_defLastName, m_defFirstName, m_defDob, m_defDesc})
        connect(check, &QCheckBox::toggled, this, update);
    update();
    auto* logs = new QPushButton(QStringLiteral("VexoDocs Logs anzeigen"));
    logs->setObjectName(QStringLiteral("logsButton"));
    logs->setAccessibleName(QStringLiteral("VexoDocs Logs anzeigen"));
    logs->setAutoDefault(false);
    connect(logs, &QPushButton::clicked, this, [this]() {
        // open() returns at once, so the viewer has to live on the heap. It deletes itself on
        // close, and with the dialog as parent it goes along if the dialog is destroyed first.
        auto* viewer = new core::ui::settings::LogViewerDialog(
            m_logs, m_controller.log().module(), m_dialogs, this,
            m_controller.log().forModule(QString::fromLatin1(core::kSystemModule)));
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->open();
    });
    layout->addWidget(logs);
    auto* bottom = buttons(this, QStringLiteral("Speichern"));
    connect(bottom, &QDialogButtonBox::accepted, this, &DokuSettingsDialog::save);
    layout->addWidget(bottom);
}

// The interval is checked first, and a refusal returns before anything is saved or closed. Text
// that is no whole number arrives there as the default from parseInterval().
void DokuSettingsDialog::save() {
    if (!core::ui::shell::acceptInterval(m_interval, m_intervalError, parseInterval(m_interval->text())))
        return;
    core::detach(m_controller.saveSettings(enteredSettings()), m_controller.log());
    accept();
}

// Works on sample values, so it needs no document: last name and description alone give
// Mustermann_Befund.pdf, and with all four off the result is Dokument.pdf.
QString DokuSettingsDialog::previewName(bool lastName, bool firstName, bool dob, bool desc) {
    QStringList pieces;
    if (lastName)
        pieces << QStringLiteral("Mustermann");
    if (firstName)
        pieces << QStringLiteral("Max");
    if (dob)
        pieces << QStringLiteral("01.01.1980");
    if (desc)
        pieces << QStringLiteral("Befund");
    return (pieces.isEmpty() ? QStringLiteral("Dokument") : pieces.join(QLatin1Char('_'))) +
           QStringLiteral(".pdf");
}

// 15 gives 15, while abc or an empty field gives the default. The allowed range is not checked
// here but in save(), before the settings are stored.
int DokuSettingsDialog::parseInterval(const QString& text) {
    return core::typedWholeNumber(text).value_or(VexoDocsSettings::kDefaultRefreshIntervalSeconds);
}

// Starts from a copy of the current settings, so a value without a widget in this dialog is
// carried over and not reset. Nothing is stored here; save() hands the result to the controller.
VexoDocsSettings DokuSettingsDialog::enteredSettings() const {
    VexoDocsSettings s = m_controller.settings();
    s.arztFolder = m_arzt->text();
    s.personalFolder = m_personal->text();
    s.pvsFolder = m_pvs->text();
    s.refreshIntervalSeconds = parseInterval(m_interval->text());
    // Trimmed, so a field with only blanks counts as empty, which stands for the bundled catalog.
    s.icdCatalogFile = m_icdFile->text().trimmed();
    s.defaultIncludeLastName = m_defLastName->isChecked();
    s.defaultIncludeFirstName = m_defFirstName->isChecked();
    s.defaultIncludeDob = m_defDob->isChecked();
    s.defaultIncludeDesc = m_defDesc->isChecked();
    return s;
}

// Only the field's text changes here; the folder is stored when the dialog is saved. The picker
// starts at what the field holds now, even if that was never saved.
QCoro::Task<> DokuSettingsDialog::pickFolder(QLineEdit* edit) {
    QPointer<QLineEdit> guard(edit);
    platform::FolderRequest request;
    request.initialFolder = edit->text();
    QCoro::Task<std::optional<QString>> picking = m_dialogs.folder(this, request);
    const std::optional<QString> folder = co_await std::move(picking);
    // Cancelling gives no folder and leaves the text as it was. The edit is checked because it may
    // have been deleted while the picker was open; no member is touched after the wait.
    if (folder && guard)
        guard->setText(*folder);
}

} // namespace vexo::documents
