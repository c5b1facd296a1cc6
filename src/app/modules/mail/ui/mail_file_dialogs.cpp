/*
 * Lets staff correct an inbox file's patient data, either by renaming the file or by typing a new
 * patient ID. Neither dialog touches the file: each fills its result on save, and a result that is
 * still unset afterwards means nothing was saved. In the rename dialog every edit in a name field
 * runs through updatePreview() and previewName() into the preview label. Saving takes the name
 * from that label, so the stored name is the one last shown.
 */
#include "modules/mail/ui/mail_file_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "core/ui/shell/dialog_parts.h"
#include "modules/mail/mail_inbox.h"

namespace vexo::mail::ui {

namespace {

// The edit has no parent yet; it gets one through the form layout it is added to. The label text
// is repeated as accessible name so that screen readers can announce the field.
QLineEdit* field(const QString& label, const QString& name, const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    return edit;
}

} // namespace

QString MailRenameDialog::previewName(const QString& currentName, const QString& lastName,
                                      const QString& firstName, const QString& dob,
                                      const QString& description) {
    // remove() deletes every match, so both ends are trimmed in one pass: "-Muster_Eva_" becomes
    // "Muster_Eva".
    static const QRegularExpression ends(QStringLiteral("^[-_]+|[-_]+$"));
    QString base = core::ui::documents::joinedNameParts({lastName, firstName, dob, description}).remove(ends);
    if (base.isEmpty())
        base = QStringLiteral("Dokument");
    // Only the part from the last dot counts as extension: "scan.v2.PDF" gives ".pdf", and a name
    // without a dot adds none.
    const qsizetype dot = currentName.lastIndexOf(QLatin1Char('.'));
    const QString name = dot < 0 ? base : base + currentName.mid(dot).toLower();
    // What the rename will really be called; a name that can't be made shows as typed (and is refused).
    return MailInbox::renameTarget(name).value_or(name);
}

nlohmann::ordered_json MailRenameDialog::metadata(const EmailFile& file, const QString& lastName,
                                                  const QString& firstName, const QString& dob,
                                                  const QString& description) {
    // Both lists are positional, typed values first and the file's present ones second. All of
    // them are text, so a swapped pair would still compile.
    return core::ui::documents::renamedMetadata({lastName, firstName, dob, description},
                                                {file.lastName, file.firstName, file.dob, file.description});
}

// Keeps its own copy of the file, so the caller's entry need not outlive the dialog.
MailRenameDialog::MailRenameDialog(const EmailFile& file, const VexoMailSettings& settings, QWidget* parent)
    : QDialog(parent)
    , m_file(file) {
    setObjectName(QStringLiteral("mailRenameDialog"));
    setWindowTitle(QStringLiteral("Datei umbenennen / bearbeiten"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_fields = core::ui::documents::DocumentNameFields::add(
        layout,
        {QStringLiteral("renameLastName"), QStringLiteral("renameFirstName"), QStringLiteral("renameDob"),
         QStringLiteral("renameDescription")},
        core::ui::documents::DocumentNameValues::included(file, settings));
    m_fields.intro->setProperty("role", QStringLiteral("hint"));
    // Connected after the fields were filled, so their initial texts trigger nothing; the
    // updatePreview() call near the end of the constructor makes up for that and needs m_preview
    // to exist.
    for (QLineEdit* edit : m_fields.all())
        connect(edit, &QLineEdit::textChanged, this, &MailRenameDialog::updatePreview);
    auto* previewTitle = new QLabel(QStringLiteral("Vorschau Dateiname (GDT):"));
    core::ui::shell::setBold(previewTitle);
    layout->addWidget(previewTitle);
    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("renamePreview"));
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_preview);
    auto* buttons = new QDialogButtonBox;
    // Without auto-default, the cancel button does not take Enter away from the save button when
    // it gets the focus.
    core::ui::shell::addDialogButton(buttons, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole,
                                     QStringLiteral("renameCancel"))
        ->setAutoDefault(false);
    QPushButton* save = core::ui::shell::addDialogButton(
        buttons, QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole, QStringLiteral("renameSave"));
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this]() {
        // The fields are read again because the preview holds only the joined name, from which the
        // single values can't be recovered.
        const core::ui::documents::DocumentNameValues typed = m_fields.typed();
        m_result = Result{m_preview->text(),
                          metadata(m_file, typed.lastName, typed.firstName, typed.dob, typed.description)};
        accept();
    });
    layout->addWidget(buttons);
    updatePreview();
    setMinimumWidth(520);
    m_fields.lastName->setFocus();
}

// Starts from the file's present name, not from the previous preview, so repeated edits don't pile
// up extensions.
void MailRenameDialog::updatePreview() {
    const core::ui::documents::DocumentNameValues typed = m_fields.typed();
    m_preview->setText(
        previewName(m_file.fileName, typed.lastName, typed.firstName, typed.dob, typed.description));
}

MailEditIdDialog::MailEditIdDialog(const EmailFile& file, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("mailEditIdDialog"));
    setWindowTitle(QStringLiteral("Patienten-ID ändern"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // A "-" stands for a missing ID; the field then starts blank, so nobody has to delete the dash
    // or saves it by accident.
    m_field = field(QStringLiteral("Neue ID"), QStringLiteral("editIdField"),
                    file.patientId == QLatin1String("-") ? QString() : file.patientId);
    form->addRow(QStringLiteral("Neue ID"), m_field);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox;
    core::ui::shell::addDialogButton(buttons, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole,
                                     QStringLiteral("editIdCancel"))
        ->setAutoDefault(false);
    QPushButton* save = core::ui::shell::addDialogButton(
        buttons, QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole, QStringLiteral("editIdSave"));
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this]() {
        // A blank field gives an empty string, which differs from no result: the caller can tell a
        // cleared ID from a cancelled dialog.
        m_result = m_field->text().trimmed();
        accept();
    });
    layout->addWidget(buttons);
    m_field->setFocus();
}

} // namespace vexo::mail::ui
