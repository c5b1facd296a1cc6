/*
 * Checks through the accessibility interface that a collapsible section starts closed and presents
 * its header as an expandable button, and that the press action and the Space key both toggle the
 * body.
 */
#include <QAccessible>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ui/shell/collapsible_section.h"
#include "support/test_helpers.h"

namespace vexo::core::ui::shell {
namespace {

TEST(CollapsibleSection, HeaderIsAnExpandableButtonToScreenReaders) {
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    QWidget* body =
        addCollapsibleSection(column, QStringLiteral("Speicherorte & Ordner"), QStringLiteral("storage"));
    // Shown before the checks because isVisible() is true only while every ancestor is visible
    // too.
    page.show();
    // The header's object name is the key given above followed by "Header".
    auto* header = page.findChild<QToolButton*>(QStringLiteral("storageHeader"));
    ASSERT_NE(header, nullptr);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(header);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::Button) << "not a check box";
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Speicherorte & Ordner"));
    EXPECT_TRUE(a11y->state().expandable);
    EXPECT_FALSE(a11y->state().expanded);
    EXPECT_FALSE(a11y->state().checkable);

    // Uses the path a screen reader takes, not a mouse click. It opens the section, so the Space
    // key below has to close it.
    a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(body->isVisible());
    EXPECT_TRUE(a11y->state().expanded);
    // The keyboard opens and closes it as well.
    header->setFocus();
    QTest::keyClick(header, Qt::Key_Space);
    EXPECT_FALSE(body->isVisible());
    EXPECT_FALSE(a11y->state().expanded);
}

} // namespace
} // namespace vexo::core::ui::shell
