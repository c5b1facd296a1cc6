/*
 * Applies the application's style sheet to real widgets and compares the painted or resolved
 * colours and fonts with StatusColours. The fixture sets the sheet on the global application
 * object before a test and clears it afterwards. Widgets are styled through their class or through
 * a role, and a test must let the style take hold, by grabbing or polishing, before it reads a
 * value.
 */
#include <QApplication>
#include <QImage>
#include <QLabel>

#include "core/module_theme.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/message_bar.h"
#include "support/test_helpers.h"

namespace vexo::core::ui::shell {
namespace {

// The application's sheet as the program sets it, for one test.
class AppStyleTest : public ::testing::Test {
protected:
    void SetUp() override { qApp->setStyleSheet(AppStyle::applicationSheet(10)); }
    // The sheet belongs to the whole process, so leaving it set would restyle the widgets of later
    // tests.
    void TearDown() override { qApp->setStyleSheet(QString()); }

    // The colour the widget paints beside its text (left of the content margins, clear of the corners).
    static QColor background(QWidget& widget) {
        // At a fixed height of 48, y = 24 is the vertical middle, away from the upper and lower
        // edges.
        widget.resize(240, 48);
        return widget.grab().toImage().pixelColor(10, 24);
    }
};

TEST_F(AppStyleTest, EveryMessageBarTakesTheColourOfItsKindWhateverItsName) {
    const StatusColours& colours = StatusColours::standard();
    struct Case {
        const char* name;
        MessageBar::Kind kind;
        QColor colour;
    };
    // The names differ on purpose: a sheet rule tied to one object name would leave the other bars
    // uncoloured. Neutral is expected in the info colour.
    const Case cases[] = {
        {"messageBar", MessageBar::Kind::Error, colours.error},
        {"formsMessages", MessageBar::Kind::Error, colours.error},
        {"formsSettingsMessage", MessageBar::Kind::Success, colours.success},
        {"docsMessages", MessageBar::Kind::Warning, colours.warning},
        {"phoneMessageBar", MessageBar::Kind::Neutral, colours.info},
    };
    for (const Case& c : cases) {
        MessageBar bar;
        bar.setObjectName(QString::fromLatin1(c.name));
        bar.showMessage(QStringLiteral("Text"), c.kind);
        EXPECT_EQ(background(bar), c.colour) << c.name;
    }
}

TEST_F(AppStyleTest, StatusBoxIsBoldOnAmber) {
    QLabel status(QStringLiteral("Keine Patientendaten übergeben (Lokaler Modus)."));
    AppStyle::setRole(&status, QStringLiteral("statusBox"));
    // The label has not been shown yet, so the sheet's font must be applied by polishing before
    // font() is read.
    status.ensurePolished();
    EXPECT_TRUE(status.font().bold());
    EXPECT_EQ(background(status), StatusColours::standard().warningTint);
}

TEST_F(AppStyleTest, AnErrorOnTheSignInCardIsRed) {
    QWidget card;
    AppStyle::setRole(&card, QStringLiteral("loginCard"));
    auto* error = new QLabel(QStringLiteral("Falsches Passwort! Bitte versuchen Sie es erneut."), &card);
    AppStyle::setRole(error, QStringLiteral("error"));
    // A second label on the same card without the error role: it shows that the red comes from the
    // role and not from the card.
    auto* plain = new QLabel(QStringLiteral("Benutzer"), &card);
    card.show();
    error->ensurePolished();
    plain->ensurePolished();
    EXPECT_EQ(error->palette().color(QPalette::WindowText), StatusColours::standard().error);
    EXPECT_NE(plain->palette().color(QPalette::WindowText), StatusColours::standard().error);
}

} // namespace
} // namespace vexo::core::ui::shell
