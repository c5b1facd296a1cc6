/*
 * Checks the two dialogs that take a patient number by filling their fields and clicking their
 * buttons directly, then reading the trimmed number from result().
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "modules/phone/ui/edit_id_dialog.h"
#include "modules/phone/ui/gdt_id_dialog.h"
#include "support/real_dialogs.h"
#include "support/test_helpers.h"

using namespace vexo;

namespace {

TEST(PhoneGdtIdDialog, ExportNeedsANumber) {
    phone::Transcript t;
    phone::ui::GdtIdDialog dialog(t, "Muster, Anna");
    auto* input = dialog.findChild<QLineEdit*>("gdtIdInput");
    auto* exportButton = dialog.findChild<QPushButton*>("exportButton");
    // An empty transcript brings no number along, so the dialog starts with the export locked and
    // the error showing.
    EXPECT_FALSE(exportButton->isEnabled());
    // isHidden is asked because the dialog is not shown here: isVisible would be false for its
    // children whatever their own state.
    EXPECT_FALSE(dialog.findChild<QLabel*>("gdtIdError")->isHidden());
    test::typeText(input, "  ");
    EXPECT_FALSE(exportButton->isEnabled());
    test::typeText(input, " 42 ");
    EXPECT_TRUE(exportButton->isEnabled());
    EXPECT_TRUE(dialog.findChild<QLabel*>("gdtIdError")->isHidden());
    exportButton->click();
    EXPECT_EQ(dialog.result(), QString("42"));
}

TEST(PhoneEditIdDialog, PrefilledTrimmedAndCancel) {
    phone::ui::EditIdDialog dash("-");
    // The dash means no number and is not offered for editing.
    EXPECT_TRUE(dash.findChild<QLineEdit*>("newIdInput")->text().isEmpty());
    dash.findChild<QPushButton*>("cancelButton")->click();
    EXPECT_FALSE(dash.result());
    phone::ui::EditIdDialog dialog("41");
    test::typeText(dialog.findChild<QLineEdit*>("newIdInput"), " 42 ");
    dialog.findChild<QPushButton*>("saveButton")->click();
    // The typed number has replaced the prefilled 41, and its outer blanks are gone.
    EXPECT_EQ(dialog.result(), QString("42"));
}

} // namespace
