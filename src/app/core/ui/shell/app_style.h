#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace vexo::core {
struct ModuleTheme;
} // namespace vexo::core

namespace vexo::core::ui::shell {

// The program's one look. Every colour, font size and radius of our widgets is written here, built
// from the module themes and relative to the (scaled) application font; widgets pick their look by class,
// object name or the dynamic property "role" (see setRole), never by a style sheet of their own.
//
// Roles: "heading", "title", "muted", "error", "card", "statusBox", "primary", "destructive", "badge",
// "activeBadge", "sectionHeader", "loadingPage", "errorPage", "loginPage", "loginCard", "avatar". Every
// MessageBar, whatever its object name, reads "kind" ("error", "success", "warning", "info").
class AppStyle {
public:
    // The sheet for the whole application (dialogs included); pointSize is the application's font
    // size with the text scale applied, which every size here is relative to.
    static QString applicationSheet(double pointSize);
    // The shell's module pages, the same for every module.
    static QString shellSheet();
    // The shell's header, tabs and user menu in the colours of the selected module. Set on the header
    // alone: a sheet set on the shell would make Qt look at every widget of every module screen again
    // at each switch of modules.
    static QString headerSheet(const ModuleTheme& theme, double pointSize);
    // The shell's page for no modules, in the colours of the selected module.
    static QString emptyPageSheet(const ModuleTheme& theme, double pointSize);

    // The small print beside a text (a note's author and time, a log line's time stamp), for the places a
    // role can't reach (a model's font, a label made in a loop of rows).
    static QFont smallPrint(QFont font);

    // Sets the property and lets the style look at the widget again.
    static void setRole(QWidget* widget, const QString& role);
    static void setKind(QWidget* widget, const QString& kind);
};

} // namespace vexo::core::ui::shell
