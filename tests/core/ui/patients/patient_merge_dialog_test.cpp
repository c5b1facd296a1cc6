/*
 * Checks how the merge dialog turns conflicts between a stored and an incoming patient into field
 * choices and a final answer. The static helpers are tested first, then a dialog is built from the
 * same conflict and driven through its radio buttons, found by object name. The dialog is never
 * shown or executed.
 */
#include <QPushButton>
#include <QRadioButton>

#include "core/ui/patients/merge_patient_dialog.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::Patient;
using core::ui::patients::MergePatientDialog;
using core::ui::patients::PatientConflict;

namespace {

TEST(PatientMergeDialog, RowsOnlyForDifferingIncomingValues) {
    const PatientConflict c{{"100", "Anna", "Muster", "1970-01-01", "", "a@b.de"},
                            {"200", "Anna", "Muster", "1970-01-01", "0171", ""}};
    EXPECT_EQ(MergePatientDialog::differingFields(c), (QStringList{"id", "phone"}));
    EXPECT_EQ(MergePatientDialog::prefilled(c),
              (Patient{"100", "Anna", "Muster", "1970-01-01", "0171", "a@b.de"}));
    EXPECT_EQ(MergePatientDialog::field(c.existing, "unknown"), "");

    MergePatientDialog dialog({c});
    EXPECT_EQ(dialog.windowTitle(), "Daten-Konflikt (1)");
    auto* localId = dialog.findChild<QRadioButton*>("local_0_id");
    auto* newId = dialog.findChild<QRadioButton*>("new_0_id");
    // Stops the test here if a lookup returned null, since the next checks dereference both
    // pointers.
    ASSERT_TRUE(localId && newId);
    EXPECT_EQ(localId->text(), "Lokal: 100");
    EXPECT_EQ(newId->text(), "Neu: 200");
    EXPECT_TRUE(localId->isChecked());
    // An empty stored value shows "(leer)" with "Neu" chosen.
    EXPECT_EQ(dialog.findChild<QRadioButton*>("local_0_phone")->text(), "Lokal: (leer)");
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("new_0_phone")->isChecked());
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("local_0_email"));
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("local_0_firstName"));

    // Overrides the preselected local id, and resolvedPatients() reflects the choice before the
    // dialog is confirmed.
    newId->click();
    EXPECT_TRUE(newId->isChecked());
    EXPECT_EQ(dialog.resolvedPatients()[0].id, "200");
    dialog.findChild<QPushButton*>("takeButton")->click();
    EXPECT_EQ(dialog.result(), (QList<Patient>{{"200", "Anna", "Muster", "1970-01-01", "0171", "a@b.de"}}));
}

TEST(PatientMergeDialog, CancelAnswersNothing) {
    MergePatientDialog dialog({{{"1", "A", "B", "", "", ""}, {"2", "A", "B", "", "", ""}},
                               {{"3", "C", "D", "", "", ""}, {"4", "C", "D", "", "", ""}}});
    EXPECT_EQ(dialog.windowTitle(), "Daten-Konflikt (2)");
    // Both conflicts resolve to a patient beforehand, so the empty result below comes from
    // cancelling.
    EXPECT_EQ(dialog.resolvedPatients().size(), 2);
    dialog.findChild<QPushButton*>("cancelButton")->click();
    EXPECT_TRUE(dialog.result().isEmpty());
}

} // namespace
