/*
 * Answers what the forms and the GDT answer need to know about one request, through a single
 * lookup that puts in a fallback for an absent field.
 */
#include "modules/forms/gdt_patient_session.h"

namespace vexo::forms {

GdtPatientSession::GdtPatientSession(gdt::GdtFieldMap fields)
    : m_fields(std::move(fields)) {}

QString GdtPatientSession::value(const char* fieldId, const char* fallback) const {
    // Tests for the key, not for text: with 3000 present but empty, patientId() gives "" and not
    // "Unbekannt".
    const auto it = m_fields.constFind(QString::fromLatin1(fieldId));
    return it == m_fields.cend() ? QString::fromUtf8(fallback) : *it;
}

QString GdtPatientSession::patientId() const {
    return value("3000", "Unbekannt");
}

QString GdtPatientSession::sender() const {
    return value("8316", "D2EDO_VI");
}

QString GdtPatientSession::receiver() const {
    return value("8315", "PVS");
}

QString GdtPatientSession::procedure() const {
    return value("8402", "ALLG00");
}

fhir::VexoformPatientFields GdtPatientSession::formFields() const {
    fhir::VexoformPatientFields fields;
    // Without 3000 the form gets "Unbekannt" as its id, while missing names and a missing birth
    // date stay empty.
    fields.id = patientId();
    fields.lastName = value("3101", "");
    fields.firstName = value("3102", "");
    fields.dob = value("3103", "");
    return fields;
}

} // namespace vexo::forms
