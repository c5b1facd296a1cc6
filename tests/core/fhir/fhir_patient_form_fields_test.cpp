/*
 * Checks how a patient record is turned into form fields, including the fallback for the number
 * and the contact entries.
 */
#include <gtest/gtest.h>

#include "core/fhir/fhir_patient.h"

using vexo::fhir::FhirPatient;

TEST(FhirPatientFormFieldsTest, PatientNumberFallsBackToResourceIdAndCategoryCodeOnlyWhenPresent) {
    FhirPatient patient;
    patient.id = "res-7";
    patient.family = "Müller";
    patient.given = "Erika";
    patient.birthDate = "1980-01-31";
    patient.phone = "0301234";
    patient.email = "e@example.org";
    // The fourth and fifth values come back as "ext" and "extCode" below; the e-mail entry leaves
    // both empty.
    patient.telecom = {{"phone", "0301234", "home", "Privat", "1"}, {"email", "e@example.org", "", "", ""}};

    const auto withoutNumber = patient.formFields();
    EXPECT_EQ(withoutNumber.id, "res-7");
    EXPECT_EQ(withoutNumber.lastName, "Müller");
    EXPECT_EQ(withoutNumber.firstName, "Erika");
    EXPECT_EQ(withoutNumber.dob, "1980-01-31");
    ASSERT_EQ(withoutNumber.telecom.size(), 2);
    EXPECT_EQ(withoutNumber.telecom[0].value("extCode"), "1");
    EXPECT_EQ(withoutNumber.telecom[0].value("ext"), "Privat");
    // An empty code drops its key, while an empty "ext" keeps it.
    EXPECT_FALSE(withoutNumber.telecom[1].contains("extCode"));
    EXPECT_TRUE(withoutNumber.telecom[1].contains("ext"));

    patient.patientNumber = "4711";
    EXPECT_EQ(patient.formFields().id, "4711");
}
