#pragma once

#include <QWidget>

namespace vexo::core::ui::shell {

// The row of module tabs in the shell's header. Its buttons are tabs to assistive technology: the
// row is a tab list, each button a page tab whose selected state is its checked state.
class ModuleTabBar : public QWidget {
    Q_OBJECT
public:
    explicit ModuleTabBar(QWidget* parent = nullptr);
};

} // namespace vexo::core::ui::shell
