#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/app_context.h"
#include "core/database/patient.h"
#include "core/fhir/fhir_lookup_patient.h"
#include "core/fhir/fhir_patient.h"
#include "core/ui/fhir/patient_resolve_dialog.h"
#include "core/ui/patients/add_patient_dialog.h"
#include "core/ui/shell/message_bar.h"
#include "modules/phone/transcript.h"
#include "modules/phone/ui/phone_update_dialog.h"
#include "platform/coro.h"

class QProgressDialog;

namespace vexo::phone {
class VarodozedController;
}

namespace vexo::phone::ui {

// The user-level steps of the phone screen that reach the practice system or the patient table: the
// patient search with its cascade, the FHIR and GDT hand-overs, the number update and the add-patient
// route. Every dialog goes through the dialog service, so tests answer them by id.
class VarodozedActions {
public:
    using Messages =
        std::function<void(const QString& text, core::ui::shell::MessageBar::Kind kind, int durationMs)>;

    // screen: the widget the dialogs open over; once it is gone nothing is shown any more.
    VarodozedActions(VarodozedController& controller, core::AppContext context, QWidget* screen,
                     Messages messages);

    // The signed-in user's name, "Unbekannt" when nobody is signed in.
    QString userName() const;
    // The local patient with the transcript's number (none for an empty number or "-").
    std::optional<core::Patient> localPatient(const Transcript& transcript) const;

    // Practice-system search by names and birth date (also in ASCII and umlaut spelling), then by
    // patient number; one hit is the answer, otherwise the resolve dialog decides. Never raises.
    QCoro::Task<std::optional<fhir::FhirPatient>>
    resolvePatient(QString lastName, QString firstName, QString dob, QString patientNumber, QString user);
    // "An PVS": finds the patient, offers the number update first when the caller's number differs,
    // writes the observation.
    QCoro::Task<> exportToFhir(QString transcriptId);
    // "GDT-Export": asks for a missing patient number and writes the record.
    QCoro::Task<> exportToGdt(QString transcriptId);
    // The warning mark beside a differing number.
    QCoro::Task<bool> updatePhoneOnly(QString transcriptId);
    // Reads the practice-system patient, lets the user place the number and writes it back; true when
    // the practice system took it.
    QCoro::Task<bool> promptAndUpdatePhone(Transcript transcript, fhir::FhirPatient patient);
    // The person button of a row: whether it is offered, and the route itself.
    bool canAddPatient(const Transcript& transcript) const;
    QCoro::Task<> addPatient(QString transcriptId);

private:
    struct CascadeNames {
        QString last;
        QString first;
        QString dob;
        QString number;
    };
    CascadeNames cascadeNames(const Transcript& transcript) const;
    // The cascade with the names of the local patient of the transcript's number, else its own.
    QCoro::Task<std::optional<fhir::FhirPatient>> resolveFor(Transcript transcript, QString user);
    void show(const QString& text, core::ui::shell::MessageBar::Kind kind, int durationMs = 4000) const;
    QProgressDialog* progress(const QString& text) const;

    VarodozedController& m_controller;
    core::AppContext m_context;
    QPointer<QWidget> m_screen;
    Messages m_messages;
};

} // namespace vexo::phone::ui
