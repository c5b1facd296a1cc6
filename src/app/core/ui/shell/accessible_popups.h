#pragma once

namespace vexo::core::ui::shell {

// Open menus (the user menu, the lists' row menus) become children of the program's accessible root,
// so a screen reader walking the tree finds them while they are open: Qt leaves popup windows out of
// it. Installs an accessibility factory; call it once before the QApplication exists (a root made
// earlier is kept by Qt's cache); calling it again does nothing.
void exposePopupsToScreenReaders();

} // namespace vexo::core::ui::shell
