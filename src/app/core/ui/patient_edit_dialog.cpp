/*
 * Edits one patient record and writes it through the database controller. The constructor fills
 * the fields; "Speichern" starts save() as a detached coroutine, which takes a trimmed snapshot
 * from edited() and awaits the write. Success closes the dialog, while a failure is logged and
 * leaves it open for another try. Since the dialog can go away during the write, save() checks
 * that it still exists before touching it again.
 */
#include "core/ui/patients/patient_edit_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/database/patient_db_controller.h"
#include "core/detach.h"
#include "core/ui/shell/dialog_parts.h"
#include "platform/app_error.h"

namespace vexo::core::ui::patients {

namespace {

// The field is created without a parent. It becomes the dialog's child when the form is added to
// the dialog's layout, which is also what then deletes it.
QLineEdit* addField(QFormLayout* form, const QString& label, const QString& objectName, const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(objectName);
    edit->setAccessibleName(label);
    form->addRow(label, edit);
    return edit;
}

} // namespace

// The controller is held by reference and must outlive the dialog. The id is kept apart from its
// field, as the key the record is saved under.
PatientEditDialog::PatientEditDialog(PatientDbController& patients, Patient patient, QWidget* parent,
                                     Logger log)
    : QDialog(parent)
    , m_log(std::move(log))
    , m_patients(patients)
    , m_id(patient.id) {
    setObjectName(QStringLiteral("patientEditDialog"));
    setWindowTitle(QStringLiteral("Patient bearbeiten"));
    auto* form = new QFormLayout;
    QLineEdit* id = addField(form, QStringLiteral("Patienten-ID (darf nicht geändert werden)"),
                             QStringLiteral("idField"), patient.id);
    id->setReadOnly(true);
    m_firstName =
        addField(form, QStringLiteral("Vorname"), QStringLiteral("firstNameField"), patient.firstName);
    m_lastName =
        addField(form, QStringLiteral("Nachname"), QStringLiteral("lastNameField"), patient.lastName);
    m_dob = addField(form, QStringLiteral("Geb. Datum"), QStringLiteral("dobField"), patient.dob);
    m_phone = addField(form, QStringLiteral("Telefon"), QStringLiteral("phoneField"), patient.phone);
    m_email = addField(form, QStringLiteral("E-Mail"), QStringLiteral("emailField"), patient.email);

    auto* box = new QDialogButtonBox(this);
    QPushButton* cancel = shell::addDialogButton(
        box, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole, QStringLiteral("cancelButton"));
    m_save = shell::addDialogButton(box, QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole,
                                    QStringLiteral("saveButton"));
    m_save->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A click handler can't await, so the task is detached and given the log. "Speichern" is
    // connected to save() and not to accept(), because the dialog may close only after the write
    // has succeeded.
    connect(m_save, &QPushButton::clicked, this, [this]() { detach(save(), m_log); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(box);
    resize(460, height());
    // The id can't be changed: the dialog opens on the first field that can (once the fields are the
    // dialog's own).
    m_firstName->setFocus();
}

// Outer spaces are dropped and inner ones kept: " Anna Maria " becomes "Anna Maria", and a field
// of spaces becomes empty. The id comes from m_id unchanged, so the saved record keeps its key.
Patient PatientEditDialog::edited() const {
    Patient p;
    p.id = m_id;
    p.firstName = m_firstName->text().trimmed();
    p.lastName = m_lastName->text().trimmed();
    p.dob = m_dob->text().trimmed();
    p.phone = m_phone->text().trimmed();
    p.email = m_email->text().trimmed();
    return p;
}

QCoro::Task<> PatientEditDialog::save() {
    // Becomes null when the dialog is destroyed; after the co_await, members may be used only
    // behind this check.
    QPointer<PatientEditDialog> self(this);
    const Logger log = m_log; // the dialog may close while the table is written
    // Taken before the write starts, so typing during the write doesn't alter what is saved.
    const Patient patient = edited();
    // Keeps a second click from starting another write while this one is running. Only the failure
    // path enables the button again, since success closes the dialog.
    m_save->setEnabled(false);
    try {
        co_await m_patients.savePatient(patient);
    } catch (const std::exception& e) {
        // The dialog stays open so nothing typed is lost; the log says why.
        log.note(QStringLiteral("Patient konnte nicht gespeichert werden: ") + platform::errorText(e));
        if (self)
            m_save->setEnabled(true);
        co_return;
    }
    // Reports success to whoever opened the dialog; if it has been destroyed meanwhile, the record
    // is saved all the same.
    if (self)
        accept();
}

} // namespace vexo::core::ui::patients
