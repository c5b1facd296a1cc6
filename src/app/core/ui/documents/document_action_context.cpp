/*
 * Carries the parts of a document run that talk to the user: messages, the patient id question,
 * the choice among practice-system patients and the busy note. A GDT hand-over asks gdtPatientId,
 * which opens a dialog when the file has no id of its own. A FHIR hand-over calls announceSearch,
 * closes the returned note after its search, gives the hits to choosePatient and reports through
 * tellFhirOutcome. The screen is held by guarded pointers, because it can be destroyed while a
 * dialog or search is awaited. localDocumentPatient looks in the patient table or in an index by
 * one shared rule.
 */
#include "core/ui/documents/document_action_context.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app_logger.h"
#include "core/database/patient_db_controller.h"
#include "core/database/patient_index.h"
#include "core/ui/shell/dialog_parts.h"

namespace vexo::core::ui::documents {

namespace {

// "GDT Export": the patient id for a file without one.
class GdtIdDialog : public QDialog {
public:
    GdtIdDialog(const QString& displayName, const QString& patientLine, QWidget* parent)
        : QDialog(parent) {
        setObjectName(QStringLiteral("gdtIdDialog"));
        setWindowTitle(QStringLiteral("GDT Export"));
        setModal(true);
        auto* layout = new QVBoxLayout(this);
        auto* info =
            new QLabel(QStringLiteral("Datei: ") + displayName + QStringLiteral("\nPatient: ") + patientLine);
        // The file and patient names are shown as they are; with the label's automatic format a
        // name that looks like markup would be rendered as rich text.
        info->setTextFormat(Qt::PlainText);
        auto* heading =
            new QLabel(QStringLiteral("Bitte Patienten-ID überprüfen / eingeben (Pflichtfeld!):"));
        shell::setBold(heading);
        m_field = new QLineEdit;
        m_field->setObjectName(QStringLiteral("gdtIdField"));
        m_field->setAccessibleName(QStringLiteral("Patienten-ID"));
        m_field->setPlaceholderText(QStringLiteral("Patienten-ID"));
        auto* error = new QLabel(QStringLiteral("Patienten-ID darf nicht leer sein"));
        error->setObjectName(QStringLiteral("gdtIdError"));
        error->setProperty("role", QStringLiteral("error"));
        auto* buttons = new QDialogButtonBox(this);
        shell::addDialogButton(buttons, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole,
                               QStringLiteral("gdtIdCancelButton"));
        QPushButton* ok =
            shell::addDialogButton(buttons, QStringLiteral("Exportieren"), QDialogButtonBox::AcceptRole,
                                   QStringLiteral("gdtIdExportButton"));
        ok->setDefault(true);
        // The field starts empty and textChanged has not fired yet, so the button has to start
        // disabled; the error label is visible from the start for the same reason.
        ok->setEnabled(false);
        // Button and error follow the trimmed text: three spaces still count as empty, while " 42
        // " enables the export and hides the error.
        connect(m_field, &QLineEdit::textChanged, this, [ok, error](const QString& text) {
            ok->setEnabled(!text.trimmed().isEmpty());
            error->setVisible(text.trimmed().isEmpty());
        });
        // A blank field keeps the dialog open. The result is stored before accept(), because
        // accept() finishes the dialog and its result may be read from then on.
        connect(buttons, &QDialogButtonBox::accepted, this, [this]() {
            if (m_field->text().trimmed().isEmpty())
                return;
            m_result = m_field->text().trimmed();
            accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // The widgets created without a parent get one when the layout takes them, and the order
        // here is the order from top to bottom.
        for (QWidget* w :
             {static_cast<QWidget*>(info), static_cast<QWidget*>(heading), static_cast<QWidget*>(m_field),
              static_cast<QWidget*>(error), static_cast<QWidget*>(buttons)})
            layout->addWidget(w);
        m_field->setFocus();
    }
    const std::optional<QString>& result() const { return m_result; }

private:
    QLineEdit* m_field = nullptr;
    // Stays empty when the dialog is cancelled, which tells a cancel from an entry; otherwise it
    // holds the trimmed, non-blank id.
    std::optional<QString> m_result;
};

// Returns the call that closes the note. The dialog is a child of the screen and may be deleted
// with it, so the closer goes through a guarded pointer and does nothing once the dialog is gone.
std::function<void()> busyDialog(QPointer<QWidget> parent, const QString& text) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("busyDialog"));
    dialog->setWindowTitle(QStringLiteral("Bitte warten"));
    // Nobody closes it but the run.
    dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(dialog);
    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("busySpinner"));
    // Minimum and maximum both zero make the bar show endless motion, as the length of a search is
    // not known.
    spinner->setRange(0, 0);
    spinner->setAccessibleName(text);
    layout->addWidget(spinner);
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    dialog->setModal(true);
    // show() returns at once, unlike exec(), so the run can go on to its search while the note is
    // up.
    dialog->show();
    QPointer<QDialog> guard(dialog);
    return [guard]() {
        if (guard)
            guard->deleteLater();
    };
}

// An id counts as missing when it is blank or a lone dash, spaces around it ignored: " - " is
// none, "0" is an id.
bool isNone(const QString& value) {
    return value.trimmed().isEmpty() || value.trimmed() == QLatin1String("-");
}

// The resolve dialog over the screen; nothing without a practice-system link or once the screen is gone.
QCoro::Task<std::optional<vexo::fhir::FhirLookupPatient>>
resolveOver(QPointer<QWidget> parent, vexo::fhir::FhirSession* session, fhir::PatientResolveRequest request) {
    // Both are tested before the session is dereferenced; to the caller the empty answer looks
    // like a cancelled dialog.
    if (!session || !parent)
        co_return std::nullopt;
    QCoro::Task<std::optional<vexo::fhir::FhirLookupPatient>> resolving =
        fhir::showFhirPatientResolveDialog(parent, *session, std::move(request));
    co_return co_await std::move(resolving);
}

} // namespace

// Without a notify callback the message is dropped silently, so a caller need not check for one
// first.
void DocumentActionContext::tell(const QString& text, shell::MessageBar::Kind kind, int durationMs) const {
    if (notify && shown())
        notify(text, kind, durationMs);
}

void DocumentActionContext::tellFhirOutcome(const QString& displayName, bool sent) const {
    if (sent) {
        tell(QStringLiteral("Datei '") + displayName +
                 QStringLiteral("' erfolgreich per FHIR an T2med übertragen."),
             shell::MessageBar::Kind::Success);
        return;
    }
    const QString failed = QStringLiteral("Fehler beim FHIR-Export von '") + displayName +
                           QStringLiteral("'. Bitte Log prüfen.");
    // When the screen is gone the other branch is taken, but tell() checks the screen again and
    // shows nothing.
    if (tellErrorWithLog && shown())
        tellErrorWithLog(failed);
    else
        tell(failed, shell::MessageBar::Kind::Error);
}

// A file id such as " 17 " comes back as "17" without a question; "-" or a blank one opens the
// dialog. The parameters are taken by value because they must outlive the suspension.
QCoro::Task<std::optional<QString>> DocumentActionContext::gdtPatientId(QString displayName, QString lastName,
                                                                        QString firstName,
                                                                        QString patientId) const {
    if (!isNone(patientId))
        co_return patientId.trimmed();
    QCoro::Task<std::optional<QString>> asking =
        askPatientId(displayName, lastName + QStringLiteral(", ") + firstName);
    const std::optional<QString> typed = co_await std::move(asking);
    // The answer comes through the dialog service and not necessarily from GdtIdDialog, so blank
    // text is ruled out here as well.
    if (!typed || typed->trimmed().isEmpty())
        co_return std::nullopt;
    co_return typed->trimmed();
}

std::function<void()> DocumentActionContext::announceSearch(const Logger& log, const QString& user,
                                                            const QString& lastName, const QString& firstName,
                                                            const QString& dob) const {
    log.asUser(user, QStringLiteral("Suche in T2med nach: ") + lastName + QStringLiteral(", ") + firstName +
                         QStringLiteral(" (*") + dob + QStringLiteral(")..."));
    // The log line is written either way. Without a busy callback the returned function is empty,
    // so the caller must test it before calling it.
    if (!showBusy)
        return {};
    return showBusy(QStringLiteral("Suche Patient '") + lastName + QStringLiteral("' in T2med..."));
}

QCoro::Task<std::optional<vexo::fhir::FhirPatient>>
DocumentActionContext::choosePatient(Logger log, QString user, QList<vexo::fhir::FhirPatient> hits,
                                     fhir::PatientResolveRequest request) const {
    std::optional<vexo::fhir::FhirPatient> patient;
    // One hit is taken without a question. No hit and several hits both go to the dialog, with no
    // candidates in the first case.
    if (hits.size() == 1) {
        patient = hits.front();
        log.asUser(user, QStringLiteral("Exakt einen Patienten gefunden: ") + patient->family +
                             QStringLiteral(", ") + patient->given + QStringLiteral(" (ID: ") + patient->id +
                             QStringLiteral(")."));
        co_return patient;
    }
    log.asUser(user,
               QString::number(hits.size()) + QStringLiteral(" Patienten gefunden. Öffne Auswahldialog."));
    // The request is this coroutine's own copy, so the candidates added here do not show up in the
    // caller's request.
    for (const vexo::fhir::FhirPatient& hit : hits)
        request.candidates << vexo::fhir::FhirLookupPatient{hit.id, hit.patientNumber, hit.family, hit.given,
                                                            hit.birthDate};
    request.title = fhir::resolveTitle(hits.size(), request.searchFailure);
    // This copy lives in the coroutine's frame, so the check after the await does not read the
    // context's member.
    const QPointer<QWidget> watched = screen;
    QCoro::Task<std::optional<vexo::fhir::FhirLookupPatient>> resolving = resolvePatient(request);
    const std::optional<vexo::fhir::FhirLookupPatient> chosen = co_await std::move(resolving);
    if (!watched)
        co_return std::nullopt;
    if (chosen) {
        // Only these five fields carry over from the dialog; anything else in the patient keeps
        // its default, whereas a single hit is returned just as the search gave it.
        patient = vexo::fhir::FhirPatient{};
        patient->id = chosen->id;
        patient->patientNumber = chosen->patientNumber;
        patient->family = chosen->family;
        patient->given = chosen->given;
        patient->birthDate = chosen->birthDate;
    } else {
        log.asUser(user, QStringLiteral("Vorgang abgebrochen. Kein Patient ausgewählt."));
    }
    co_return patient;
}

QCoro::Task<std::optional<vexo::fhir::FhirLookupPatient>>
DocumentActionContext::resolvePatient(fhir::PatientResolveRequest request) const {
    // The opener captures copies instead of the context. The screen is guarded and tested when the
    // dialog is due, but the session is a plain pointer and must stay alive until then.
    return shell::askDialog(
        dialogs, QStringLiteral("patientResolveDialog"),
        [parent = screen, session = fhir, request]() { return resolveOver(parent, session, request); });
}

QCoro::Task<std::optional<QString>> DocumentActionContext::askPatientId(QString displayName,
                                                                        QString patientLine) const {
    return shell::askDialog(dialogs, QStringLiteral("gdtIdDialog"),
                            [parent = screen, displayName, patientLine]() {
                                return shell::openModal(new GdtIdDialog(displayName, patientLine, parent));
                            });
}

DocumentActionContext DocumentActionContext::forScreen(QWidget* screen, platform::DialogService* dialogs,
                                                       vexo::fhir::FhirSession* fhir,
                                                       PatientDbController* patients, Logger patientLog,
                                                       CoreSettingsController* settings) {
    // The callbacks notify and tellErrorWithLog stay unset here; until the screen sets notify,
    // tell() shows nothing.
    DocumentActionContext context(std::move(patientLog));
    context.screen = screen;
    context.dialogs = dialogs;
    context.fhir = fhir;
    context.patients = patients;
    context.settings = settings;
    QPointer<QWidget> parent(screen);
    // Captures the guarded pointer and not the context, which is a local returned by value and
    // copied on by the runs.
    context.showBusy = [parent](const QString& text) {
        return busyDialog(parent, text);
    };
    return context;
}

namespace {

// Works on any table with findById and findExactMatch. The id goes first; one that is missing or
// not found falls back to the names and birth date.
template <typename Table>
std::optional<Patient> localPatientIn(const Table& patients, const QString& patientId,
                                      const QString& firstName, const QString& lastName, const QString& dob) {
    if (!isNone(patientId))
        if (const Patient* patient = patients.findById(patientId))
            return *patient;
    // A birth date alone is never matched, as it could belong to several patients; one of the two
    // names is enough to try.
    if (firstName.isEmpty() && lastName.isEmpty())
        return std::nullopt;
    return patients.findExactMatch(firstName, lastName, dob);
}

} // namespace

std::optional<Patient> localDocumentPatient(const PatientDbController& patients, const QString& patientId,
                                            const QString& firstName, const QString& lastName,
                                            const QString& dob) {
    return localPatientIn(patients, patientId, firstName, lastName, dob);
}

std::optional<Patient> localDocumentPatient(const PatientIndex& patients, const QString& patientId,
                                            const QString& firstName, const QString& lastName,
                                            const QString& dob) {
    return localPatientIn(patients, patientId, firstName, lastName, dob);
}

} // namespace vexo::core::ui::documents
