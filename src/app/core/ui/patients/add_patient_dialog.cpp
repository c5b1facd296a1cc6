/*
 * Stores one patient handed over by a module, after the user has checked the fields, and decides
 * whether it is new, an update or a conflict. save() turns the fields into a record, asks the
 * controller for a match and then adds the record, completes the stored one or lets the merge
 * dialog choose. The static comparisons pick between the last two and treat missing values as no
 * contradiction. save() is a coroutine and the dialog may be destroyed while it waits, so it
 * checks a QPointer before touching members again. Success sets the result, informs the sink and
 * then accepts.
 */
#include "core/ui/patients/add_patient_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/database/patient_db_controller.h"
#include "core/database/patient_match.h"
#include "core/detach.h"
#include "core/ui/shell/dialog_parts.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"

namespace vexo::core::ui::patients {

namespace {

// The digits stay text, so leading zeros count: "P-0123" gives "0123", which differs from "123". A
// number without digits gives an empty string, which callers must not take as agreement.
QString digitsOf(const QString& text) {
    QString digits;
    for (const QChar c : text)
        if (c.isDigit())
            digits.append(c);
    return digits;
}

// Compares normalized forms, as names or as birth dates depending on the flag. A side that is
// empty or "-" after that is unknown and contradicts nothing: "Müller" against "-" is false, while
// two different given names are true.
bool contradicts(const QString& a, const QString& b, bool names) {
    const QString x = names ? patient_match::normalizeName(a) : patient_match::comparableDob(a);
    const QString y = names ? patient_match::normalizeName(b) : patient_match::comparableDob(b);
    const auto given = [](const QString& v) {
        return !v.isEmpty() && v != QLatin1String("-");
    };
    return given(x) && given(y) && x != y;
}

// "Müller, Anja (17.05.1980)": the names given and the birth date when there is one.
QString personText(const Patient& p) {
    QStringList names;
    for (const QString& name : {p.lastName.trimmed(), p.firstName.trimmed()})
        if (!name.isEmpty())
            names << name;
    QString text = names.join(QStringLiteral(", "));
    const QString dob = p.dob.trimmed();
    // Without names the bracket stands alone, with no leading space: "(17.05.1980)". An empty or
    // "-" date leaves just the names.
    if (!dob.isEmpty() && dob != QLatin1String("-"))
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("(") +
                Patient::formatDob(dob) + QStringLiteral(")");
    return text;
}

// The edit has no parent here. It gets one when the constructor adds the form to the dialog's
// layout, and from then on the dialog owns it.
QLineEdit* field(QFormLayout* form, const QString& label, const QString& objectName, const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(objectName);
    edit->setAccessibleName(label);
    form->addRow(label, edit);
    return edit;
}

} // namespace

bool AddPatientDialog::sameNumber(const Patient& stored, const Patient& entered) {
    const QString number = entered.id.trimmed();
    if (stored.id.trimmed() == number)
        return true;
    // Numbers that differ as text may still agree in their digits. The empty check matters:
    // without it two numbers made of letters alone, such as "A" and "B", would both give "" and
    // count as equal.
    const QString digits = digitsOf(number);
    if (digits.isEmpty() || digitsOf(stored.id) != digits)
        return false;
    // P-123 and 123 are one number only for one person: another name or birth date means two people.
    return !contradicts(stored.lastName, entered.lastName, true) &&
           !contradicts(stored.firstName, entered.firstName, true) &&
           !contradicts(stored.dob, entered.dob, false);
}

bool AddPatientDialog::namesAnother(const Patient& stored, const Patient& entered) {
    return contradicts(stored.lastName, entered.lastName, true) ||
           contradicts(stored.firstName, entered.firstName, true) ||
           contradicts(stored.dob, entered.dob, false);
}

// An empty entry counts as a gap, so clearing a field does not erase the stored value. Entering
// "123" without a phone for the stored "P-123" keeps both the number "P-123" and its phone.
Patient AddPatientDialog::completed(const Patient& stored, const Patient& entered) {
    const auto pick = [](const QString& mine, const QString& theirs) {
        return mine.isEmpty() ? theirs : mine;
    };
    // Patient is filled by position: id, first name, last name, birth date, phone, e-mail. These
    // are all strings, so the compiler would not notice two swapped values.
    return Patient{stored.id,
                   pick(entered.firstName, stored.firstName),
                   pick(entered.lastName, stored.lastName),
                   pick(entered.dob, stored.dob),
                   pick(entered.phone, stored.phone),
                   pick(entered.email, stored.email)};
}

AddPatientDialog::AddPatientDialog(PatientDbController& patients, platform::DialogService* dialogs,
                                   AddPatientRequest request, MessageSink messages, QWidget* parent,
                                   Logger log)
    : QDialog(parent)
    , m_log(std::move(log))
    , m_patients(patients)
    , m_dialogs(dialogs)
    , m_sink(std::move(messages)) {
    setObjectName(QStringLiteral("addPatientDialog"));
    setWindowTitle(QStringLiteral("In Datenbank speichern"));
    setModal(true);
    // A placeholder must not end up as a patient number. The field starts empty instead, and
    // save() refuses an empty number until the user types one.
    const bool noNumber = request.id == QLatin1String("-") || request.id == QLatin1String("Unbekannt");
    auto* hint = new QLabel(QStringLiteral("Bitte überprüfen und ggf. anpassen:"));
    auto* form = new QFormLayout;
    m_id = field(form, QStringLiteral("Patienten-ID (Pflichtfeld)"), QStringLiteral("idField"),
                 noNumber ? QString() : request.id);
    m_firstName = field(form, QStringLiteral("Vorname"), QStringLiteral("firstNameField"), request.firstName);
    m_lastName = field(form, QStringLiteral("Nachname"), QStringLiteral("lastNameField"), request.lastName);
    // The "-" is dropped because completed() takes any non-empty entry over the stored one; left
    // in, it would replace a known birth date.
    m_dob = field(form, QStringLiteral("Geburtsdatum"), QStringLiteral("dobField"),
                  request.dob == QLatin1String("-") ? QString() : request.dob);
    m_phone = field(form, QStringLiteral("Telefonnummer"), QStringLiteral("phoneField"), request.phone);
    // The request carries no e-mail, so this starts empty, and completed() keeps a stored address
    // unless the user types one.
    m_email = field(form, QStringLiteral("E-Mail Adresse"), QStringLiteral("emailField"), QString());

    auto* box = new QDialogButtonBox(this);
    QPushButton* cancel = shell::addDialogButton(
        box, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole, QStringLiteral("cancelButton"));
    QPushButton* save = shell::addDialogButton(box, QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole,
                                               QStringLiteral("saveButton"));
    save->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Inside this lambda the plain name "save" means the button, so the method needs this->.
    connect(save, &QPushButton::clicked, this, [this]() { detach(this->save(), m_log); });

    m_messages = new shell::MessageBar(this);
    m_messages->setObjectName(QStringLiteral("addPatientMessage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addLayout(form);
    layout->addWidget(m_messages);
    layout->addWidget(box);
    setMinimumWidth(420);
    m_id->setFocus();
}

Patient AddPatientDialog::candidate() const {
    return Patient{m_id->text().trimmed(),  m_firstName->text().trimmed(), m_lastName->text().trimmed(),
                   m_dob->text().trimmed(), m_phone->text().trimmed(),     m_email->text().trimmed()};
}

QCoro::Task<bool> AddPatientDialog::save() {
    // A second click while a save is waiting ends here. Every later way out that leaves the dialog
    // open has to clear m_saving, or "Speichern" would stay without effect.
    if (m_saving)
        co_return false;
    QPointer<AddPatientDialog> self(this);
    // The record is taken once, before the first wait. Edits made in the fields while the save is
    // running do not reach it.
    const Patient entered = candidate();
    if (entered.id.isEmpty()) {
        m_messages->showError(QStringLiteral("Patienten-ID darf nicht leer sein!"));
        co_return false;
    }
    m_saving = true;
    PatientDbController& patients = m_patients;
    std::optional<Patient> stored;
    QString success;
    try {
        const std::optional<Patient> match = patients.findMatch(entered);
        if (!match) {
            QCoro::Task<> saving = patients.savePatient(entered);
            co_await std::move(saving);
            stored = entered;
            success = QStringLiteral("Neuer Patient ") + entered.id + QStringLiteral(" gespeichert.");
        } else if (sameNumber(*match, entered)) {
            // One mistyped number must not turn another patient into this one: asked first.
            if (namesAnother(*match, entered)) {
                // Reached only when the trimmed numbers are equal. With a digits-only agreement,
                // "P-123" against "123", a differing name has already made sameNumber() false and
                // led to the merge dialog.
                QCoro::Task<bool> asking = askOverwrite(*match, entered);
                const bool overwrite = co_await std::move(asking);
                if (!self)
                    co_return false;
                if (!overwrite) {
                    m_saving = false;
                    // After the question has let go of the keyboard, which would undo the selection.
                    QMetaObject::invokeMethod(
                        m_id,
                        [field = m_id]() {
                            field->setFocus();
                            field->selectAll();
                        },
                        Qt::QueuedConnection);
                    co_return false;
                }
            }
            const Patient record = completed(*match, entered);
            QCoro::Task<> saving = patients.savePatient(record);
            co_await std::move(saving);
            stored = record;
            success = QStringLiteral("Patient existierte bereits und wurde automatisch aktualisiert.");
        } else {
            QCoro::Task<QList<Patient>> merging = askMerge({PatientConflict{*match, entered}});
            const QList<Patient> chosen = co_await std::move(merging);
            if (!self)
                co_return false;
            if (!chosen.isEmpty()) {
                // One conflict went in, so the first answer is the one used. If the stored number
                // is "17" and the chosen record has "42", "17" is removed and "42" saved; if it
                // keeps "17", nothing is removed and the record is saved under its number.
                const Patient record = chosen.first();
                // One change of the table: a failed save leaves the stored record in place.
                const QStringList remove = record.id != match->id ? QStringList{match->id} : QStringList();
                QCoro::Task<> saving = patients.syncPatientsBatch(remove, {record});
                co_await std::move(saving);
                stored = record;
                success = QStringLiteral("Konflikt gelöst und Patient gespeichert.");
            }
        }
    } catch (const std::exception& e) {
        if (self) {
            m_saving = false;
            m_messages->showError(QStringLiteral("Fehler beim Speichern: ") + platform::errorText(e));
        }
        co_return false;
    }
    // The dialog went away during the save, but the record is stored, so the caller still gets
    // true. No member may be touched here.
    if (!self)
        co_return stored.has_value();
    m_saving = false;
    // Still empty only after a cancelled merge: the dialog stays open with its fields and can be
    // saved again.
    if (!stored)
        co_return false;
    // Set before accept(), so that whoever reacts to the dialog closing finds the result in place.
    m_result = stored;
    if (m_sink)
        m_sink(success, shell::MessageBar::Kind::Success);
    accept();
    co_return true;
}

// Not a coroutine itself: the text is built before it returns, so the references are not needed
// during the wait. Without a dialog service it throws, which save() catches and shows as an error.
QCoro::Task<bool> AddPatientDialog::askOverwrite(const Patient& stored, const Patient& entered) {
    if (!m_dialogs)
        throw platform::StateError(QStringLiteral("Der Dialog kann nicht geöffnet werden."));
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Patientennummer bereits vergeben");
    request.text = QStringLiteral("Patientennummer ") + stored.id.trimmed() + QStringLiteral(" gehört zu ") +
                   personText(stored) + QStringLiteral(". Mit ") + personText(entered) +
                   QStringLiteral(" überschreiben?");
    request.acceptText = QStringLiteral("Überschreiben");
    // Enter keeps the stored patient.
    request.destructive = true;
    return m_dialogs->confirm(this, request);
}

// The list is captured by value, so the factory does not depend on this call's parameter. The
// merge dialog is a child of this one and goes away with it.
QCoro::Task<QList<Patient>> AddPatientDialog::askMerge(QList<PatientConflict> conflicts) {
    return shell::askDialog(m_dialogs, QStringLiteral("mergePatientDialog"), [this, conflicts]() {
        return shell::openModal(new MergePatientDialog(conflicts, this));
    });
}

QCoro::Task<std::optional<Patient>> showAddPatientDialog(QWidget* context, platform::DialogService* dialogs,
                                                         PatientDbController& patients,
                                                         AddPatientRequest request,
                                                         AddPatientDialog::MessageSink messages, Logger log) {
    // The factory keeps copies of the request, sink and log but just a pointer to the controller,
    // which must therefore outlive the dialog.
    return shell::askDialog(dialogs, QStringLiteral("addPatientDialog"),
                            [context, dialogs, db = &patients, request, messages, log]() {
                                return shell::openModal(
                                    new AddPatientDialog(*db, dialogs, request, messages, context, log));
                            });
}

} // namespace vexo::core::ui::patients
