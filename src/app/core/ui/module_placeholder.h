#pragma once

#include <QString>

class QWidget;

namespace vexo::core::ui::shell {

// The page a module shows until its screen is built: its title and one line on what it will do.
QWidget* makeModulePlaceholder(const QString& title, const QString& description, QWidget* parent);

} // namespace vexo::core::ui::shell
