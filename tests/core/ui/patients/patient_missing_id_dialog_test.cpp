#include <QLineEdit>
#include <QPushButton>

#include "core/ui/patients/missing_id_dialog.h"
#include "support/real_dialogs.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::Patient;
using core::ui::patients::MissingIdDialog;

namespace {

const QList<Patient> kRecords{{"", "Anna", "Muster", "1970-01-01", "", ""},
                              {"", "Ben", "Kunz", "", "", ""},
                              {"", "Carla", "Schulz", "1980-02-02", "0171", ""}};

TEST(PatientMissingIdDialog, TypedNumbersOnly) {
    MissingIdDialog dialog(kRecords);
    EXPECT_EQ(dialog.windowTitle(), "Fehlende Patienten-IDs");
    test::typeText(dialog.findChild<QLineEdit*>("idInput0"), " 7 ");
    test::typeText(dialog.findChild<QLineEdit*>("idInput1"), "  ");
    test::typeText(dialog.findChild<QLineEdit*>("idInput2"), "9");
    dialog.findChild<QPushButton*>("saveIdsButton")->click();
    EXPECT_EQ(dialog.result(), (QList<Patient>{{"7", "Anna", "Muster", "1970-01-01", "", ""},
                                               {"9", "Carla", "Schulz", "1980-02-02", "0171", ""}}));
}

TEST(PatientMissingIdDialog, SkipAllAnswersNothing) {
    MissingIdDialog dialog(kRecords);
    test::typeText(dialog.findChild<QLineEdit*>("idInput0"), "7");
    dialog.findChild<QPushButton*>("skipAllButton")->click();
    EXPECT_TRUE(dialog.result().isEmpty());
}

} // namespace
