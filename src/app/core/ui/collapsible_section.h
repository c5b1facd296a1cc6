#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

namespace vexo::core::ui::shell {

// A section of a settings dialog: a header button that opens and closes it (keyboard reachable,
// with its title as accessible name), the body, and a dividing line, added to column. The body is
// returned, closed. With an object name the body gets it and the header the name plus "Header".
QWidget* addCollapsibleSection(QVBoxLayout* column, const QString& title, const QString& objectName = {});

} // namespace vexo::core::ui::shell
