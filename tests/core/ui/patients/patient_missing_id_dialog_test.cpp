/*
 * Types numbers into a real dialog that lists three records whose numbers are missing, and checks
 * which of them come back with one. Each test builds its own dialog, reaches the fields by object
 * name (idInput0 to idInput2, in record order) and reads result() after a button was pressed. The
 * keyboard test also needs a shown and exposed window, because it follows the focus.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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
    // Blanks count as no number, so Ben is left out of the result, while " 7 " comes back trimmed
    // to "7".
    test::typeText(dialog.findChild<QLineEdit*>("idInput1"), "  ");
    test::typeText(dialog.findChild<QLineEdit*>("idInput2"), "9");
    dialog.findChild<QPushButton*>("saveIdsButton")->click();
    EXPECT_EQ(dialog.result(), (QList<Patient>{{"7", "Anna", "Muster", "1970-01-01", "", ""},
                                               {"9", "Carla", "Schulz", "1980-02-02", "0171", ""}}));
}

TEST(PatientMissingIdDialog, SkipAllAnswersNothing) {
    MissingIdDialog dialog(kRecords);
    // Typed before the skip: the empty result shows that skipping also drops a number already
    // entered.
    test::typeText(dialog.findChild<QLineEdit*>("idInput0"), "7");
    dialog.findChild<QPushButton*>("skipAllButton")->click();
    EXPECT_TRUE(dialog.result().isEmpty());
}

// The dialog opens on the first number field; Enter there goes on to the next field and from the last
// one to "IDs speichern & Fortsetzen", so only a press on that button continues.
TEST(PatientMissingIdDialog, OpensOnTheFirstFieldAndEnterNeverSkipsTheNumbers) {
    MissingIdDialog dialog(kRecords);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* first = dialog.findChild<QLineEdit*>("idInput0");
    ASSERT_TRUE(test::waitUntil([&]() { return dialog.focusWidget() == first; }));
    // The fields are still empty here, so Enter moves on without asking for a number.
    for (const char* next : {"idInput1", "idInput2", "saveIdsButton"}) {
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible()) << next;
        EXPECT_EQ(dialog.focusWidget()->objectName(), next);
    }
    // The focus stood on the save button. Two presses lead back to it by way of idInput2, so the
    // typing has to leave the focus in idInput1.
    test::typeText(dialog.findChild<QLineEdit*>("idInput1"), "8");
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    EXPECT_EQ(dialog.focusWidget()->objectName(), "saveIdsButton");
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), (QList<Patient>{{"8", "Ben", "Kunz", "", "", ""}}));
}

} // namespace
