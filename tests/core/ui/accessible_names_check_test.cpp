/*
 * Tests expectEveryControlNamed itself: a well-named widget must pass, and a faulty one must make
 * it report a failure. Each case builds one widget, places it in a window of its own and shows
 * that window before the check runs.
 */
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>

#include "support/accessible_names.h"

namespace {

// The names check used on every screen catches what a screen reader would stumble over.
TEST(AccessibleNamesCheckTest, FindsUnnamedFieldsAndControlsWithoutARole) {
    struct Case {
        const char* what;
        // Returns a widget without a parent. Adding it to the layout makes the window its owner,
        // which deletes it at the end of the round.
        std::function<QWidget*()> make;
        bool named;
    };
    const std::vector<Case> cases{
        {"field with a name",
         [] {
             auto* f = new QLineEdit;
             f->setAccessibleName("Suche");
             return f;
         },
         true},
        {"button named by its text", [] { return new QPushButton("Speichern"); }, true},
        {"field without a name", [] { return new QLineEdit; }, false},
        {"icon button without a name", [] { return new QPushButton; }, false},
        {"focusable frame",
         [] {
             // The frame does have a name, so what must be reported is that it takes the focus
             // without the role of a control.
             auto* f = new QFrame;
             f->setFocusPolicy(Qt::StrongFocus);
             f->setAccessibleName("Kürzel");
             return f;
         },
         false},
    };
    for (const Case& c : cases) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(c.make());
        window.show();
        SCOPED_TRACE(c.what);
        // EXPECT_NONFATAL_FAILURE wants exactly one failure from its statement, so a check that
        // reported the same widget twice would fail here too.
        if (c.named)
            vexo::test::expectEveryControlNamed(window);
        else
            EXPECT_NONFATAL_FAILURE(vexo::test::expectEveryControlNamed(window), "");
    }
}

} // namespace
