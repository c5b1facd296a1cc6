/*
 * Builds the style sheet texts for the widgets and sets the dynamic properties their selectors
 * test. Each sheet is a template with numbered markers, filled with theme or status colours and
 * with sizes scaled from the caller's point size; the one for module pages is fixed text. The
 * application sheet doesn't depend on the selected module, whose theme reaches only the header and
 * empty page sheets. The functions keep no state and return plain text, so the caller must set a
 * sheet again when the theme or font size changes. Roles and kinds take effect through a repolish
 * of the widget.
 */
#include "core/ui/shell/app_style.h"

#include <QStyle>
#include <QWidget>

#include "core/module_theme.h"

namespace vexo::core::ui::shell {

namespace {

// Gives the colour as #rrggbb. An alpha value is dropped, so the see-through colours are written
// as rgba() in the sheets themselves.
QString rgb(const QColor& c) {
    return c.name(QColor::HexRgb);
}

// Font sizes relative to the application's, in points.
QString pt(double pointSize, double factor) {
    // One decimal, with a point in every locale as style sheets need: 10 points at a factor of 1.6
    // give "16.0pt".
    return QString::number(pointSize * factor, 'f', 1) + QStringLiteral("pt");
}

// Qt matches property selectors when it polishes a widget, so a changed property alone leaves the
// old look. The sheets also test "selected" and "recording", which have no setter here: code that
// changes them needs such a repolish too. The widget must not be null.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

QString AppStyle::applicationSheet(double size) {
    // Theme 0 serves whichever module is selected, so a switch of modules doesn't call for a new
    // application sheet.
    const ModuleTheme& blue = ModuleTheme::byIndex(0);
    const StatusColours& status = StatusColours::standard();
    // Each arg call fills the lowest-numbered markers still left: the first, with nine values,
    // takes %1 to %9, the second %10 to %13. If the last use of a number disappears from the text,
    // every later value moves to the wrong marker. With a size of 10, headings get 20.0pt, titles
    // 16.0pt and badges 8.0pt. The MessageBar selector is the class name with its namespaces, each
    // :: written as --; the rules stop matching if the class moves. A bar of another kind, or
    // none, keeps the info background.
    QString sheet =
        QStringLiteral(R"(
*[role="heading"] { font-size: %1; font-weight: bold; color: %3; }
*[role="title"] { font-size: %2; font-weight: bold; }
*[role="muted"] { color: %4; }
*[role="error"] { color: %5; }
*[role="warning"] { color: %12; }
*[role="card"] { background: %6; border-radius: 14px; }
*[role="card"][selected="true"] { background: #e3f2e5; border: 1px solid #2e7d32; }
QPushButton[role="primary"] { background: %7; color: white; border: 2px solid transparent; border-radius: 8px; padding: 8px 18px; font-weight: bold; }
QPushButton[role="primary"]:hover { background: %8; }
QPushButton[role="primary"]:focus { border: 2px solid %3; }
QPushButton[role="destructive"] { background: %5; color: white; border: 2px solid transparent; border-radius: 8px; padding: 8px 18px; font-weight: bold; }
QPushButton[role="destructive"]:focus { border: 2px solid %3; }
QPushButton[role="primary"]:disabled, QPushButton[role="destructive"]:disabled { background: #c9ccd1; color: #f4f5f7; }
QToolButton[role="sectionHeader"] { font-weight: bold; padding: 8px 0; border: none; }
QToolButton[role="sectionHeader"]:focus { color: %7; text-decoration: underline; }
QLabel[role="badge"] { background: %5; color: white; border-radius: 8px; font-weight: bold; font-size: %9; }
QLabel[role="activeBadge"] { background: %11; color: white; border-radius: 8px; font-weight: bold; font-size: %9; }
vexo--core--ui--shell--MessageBar { color: white; border-radius: 6px; background: %10; }
vexo--core--ui--shell--MessageBar[kind="error"] { background: %5; }
vexo--core--ui--shell--MessageBar[kind="success"] { background: %11; }
vexo--core--ui--shell--MessageBar[kind="warning"] { background: %12; }
QLabel[role="statusBox"] { font-weight: bold; color: %3; background: %13; border-radius: 8px; padding: 10px; }
)")
            .arg(pt(size, 2.0), pt(size, 1.6), rgb(blue.text), rgb(blue.mutedText), rgb(status.error),
                 rgb(blue.surface), rgb(blue.primary), rgb(blue.accent), pt(size, 0.8))
            .arg(rgb(status.info), rgb(status.success), rgb(status.warning), rgb(status.warningTint));
    // Every block is filled before it is appended, so the numbers start again: %1 is a font size
    // above and the background tint here. The label rule of the login card outweighs the plain
    // "error" and "warning" roles, which is why the last block repeats those two with the card in
    // the selector; otherwise such labels would show in the normal text colour.
    sheet += QStringLiteral(R"(
*[role="loadingPage"] { background: %1; }
*[role="errorPage"] { background: %2; }
QProgressBar[role="busy"] { background: %3; border: none; border-radius: 3px; }
QProgressBar[role="busy"]::chunk { background: %4; border-radius: 3px; }
*[role="loginPage"] { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %3); }
*[role="loginPage"] QScrollArea, *[role="loginPage"] QScrollArea > QWidget > QWidget#cardHolder { background: transparent; }
*[role="loginCard"] { background: %5; border-radius: 16px; }
*[role="loginCard"] QLineEdit, *[role="loginCard"] QComboBox, *[role="loginCard"] QListWidget { border: 1px solid %6; border-radius: 8px; padding: 6px; background: %5; color: %7; }
*[role="loginCard"] QComboBox::drop-down { border: none; width: 26px; }
*[role="loginCard"] QLineEdit:focus, *[role="loginCard"] QComboBox:focus, *[role="loginCard"] QListWidget:focus { border: 2px solid %4; }
*[role="loginCard"] QPushButton { background: %4; color: white; border: none; border-radius: 8px; padding: 10px 16px; font-weight: bold; }
*[role="loginCard"] QPushButton:hover { background: %8; }
*[role="loginCard"] QPushButton:focus { border: 2px solid %7; }
*[role="loginCard"] QPushButton:disabled { background: %6; }
*[role="loginCard"] QLabel { color: %7; background: transparent; }
*[role="avatar"] { background: %3; border-radius: 40px; }
*[role="hotkeyField"] { border: 1px solid %6; border-radius: 6px; background: %5; }
*[role="hotkeyField"]:focus { border: 2px solid %8; }
*[role="hotkeyField"][recording="true"] QLabel#hotkeyValue { color: %4; font-style: italic; }
#hotkeyValue { font-weight: bold; }
#logTable::item { border-bottom: 1px solid palette(midlight); padding: 4px; }
)")
                 .arg(rgb(blue.backgroundTint), rgb(status.errorTint), rgb(blue.lightTint), rgb(blue.primary),
                      rgb(blue.surface), rgb(blue.mutedText), rgb(blue.text), rgb(blue.accent));
    // Dialogs: the same light surface, fields and buttons as the cards, with a visible focus mark.
    sheet += QStringLiteral(R"(
QDialog { background: %1; }
QDialog QLineEdit, QDialog QComboBox { border: 1px solid %2; border-radius: 6px; padding: 5px; background: %3; color: %4; }
QDialog QLineEdit:focus, QDialog QComboBox:focus { border: 2px solid %5; }
QDialog QPushButton { border: 1px solid %2; border-radius: 6px; padding: 6px 14px; background: %3; color: %4; }
QDialog QPushButton:hover { background: %6; }
QDialog QPushButton:default { background: %7; color: white; border: 1px solid %7; }
QDialog QPushButton:focus { border: 2px solid %5; }
QDialog QPushButton[role="destructive"] { background: %8; color: white; border: 1px solid %8; }
QPushButton[role="dangerText"] { color: %8; font-weight: bold; }
QDialog QPushButton:disabled, QDialog QPushButton:default:disabled, QDialog QPushButton[role="destructive"]:disabled { background: #e8eaed; color: #9aa0a6; border: 1px solid #d0d3d8; }
QDialog QCheckBox:focus, QDialog QSlider:focus { background: %6; border-radius: 4px; }
QDialog QScrollArea, QDialog QScrollArea > QWidget > QWidget { background: transparent; }
*[role="loginCard"] QLabel[role="error"] { color: %8; }
*[role="loginCard"] QLabel[role="warning"] { background: %9; border-radius: 8px; }
)")
                 .arg(rgb(blue.backgroundTint), rgb(blue.mutedText), rgb(blue.surface), rgb(blue.text),
                      rgb(blue.accent), rgb(blue.lightTint), rgb(blue.primary), rgb(status.error))
                 .arg(rgb(status.warningTint));
    // Of rules with equal weight Qt takes the later one, so their order matters. In a dialog the
    // default button matches both :hover and :default under the mouse and keeps the primary
    // background because :default is written after :hover.
    return sheet;
}

QString AppStyle::shellSheet() {
    // The viewport is a child widget of the scroll area with a background of its own, so it needs
    // its own selector; qt_scrollarea_viewport is the object name Qt gives it. The > keeps the
    // rule off scroll areas nested deeper in the page.
    return QStringLiteral(R"(
QScrollArea[role="modulePage"], QScrollArea[role="modulePage"] > QWidget#qt_scrollarea_viewport { background: transparent; }
)");
}

QString AppStyle::headerSheet(const ModuleTheme& theme, double size) {
    // The primary colour, %1, comes back in the selected tab's text and the user menu's
    // background, so the three change together. The brand text is one and a half times the given
    // size: 15.0pt for 10.
    return QStringLiteral(R"(
#headerBar { border-radius: 14px; background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 %2); }
#brandLabel { color: white; font-weight: bold; font-size: %3; }
#headerBar QToolButton { color: white; background: rgba(255,255,255,0.16); border: none; border-radius: 10px; padding: 6px 12px; font-weight: bold; }
#headerBar QToolButton:hover, #headerBar QToolButton:focus { background: rgba(255,255,255,0.32); }
#headerBar QToolButton::menu-indicator { subcontrol-position: right center; right: 6px; }
#userMenuButton { padding-right: 22px; }
#headerBar QPushButton { background: rgba(255,255,255,0.18); color: white; font-weight: bold; border: 2px solid transparent; border-radius: 10px; padding: 6px 16px; }
#headerBar QPushButton:hover { background: rgba(255,255,255,0.3); }
#headerBar QPushButton:focus { border: 2px solid white; }
#headerBar QPushButton[selected="true"] { background: white; color: %1; }
#userMenu { background: %1; color: white; border-radius: 8px; padding: 6px; }
#userMenu::item { padding: 6px 18px; border-radius: 6px; }
#userMenu::item:selected { background: rgba(255,255,255,0.2); }
#userMenu::item:disabled { color: rgba(255,255,255,0.65); }
#userMenu::separator { height: 1px; background: rgba(255,255,255,0.3); margin: 4px 8px; }
)")
        .arg(rgb(theme.primary), rgb(theme.accent), pt(size, 1.5));
}

QString AppStyle::emptyPageSheet(const ModuleTheme& theme, double size) {
    // Matches by object name, so the label must be called noModulesLabel. A size of 10 gives
    // 16.0pt, the same factor as the "title" role.
    return QStringLiteral("#noModulesLabel { color: %1; font-size: %2; }")
        .arg(rgb(theme.mutedText), pt(size, 1.6));
}

QFont AppStyle::smallPrint(QFont font) {
    // Takes 10 points to 8.5. The font needs a point size, as one set in pixels reports -1 here.
    // Pass the normal font, not an earlier result, or the reduction adds up.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

void AppStyle::setRole(QWidget* widget, const QString& role) {
    // The property has to be set before the repolish, which is when the selectors read it.
    widget->setProperty("role", role);
    repolish(widget);
}

void AppStyle::setKind(QWidget* widget, const QString& kind) {
    // Only "error", "success" and "warning" have rules of their own; "info" matches none and falls
    // back to the bar's base background.
    widget->setProperty("kind", kind);
    repolish(widget);
}

} // namespace vexo::core::ui::shell
