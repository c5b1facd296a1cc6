#pragma once

namespace vexo::core::ui::shell {

// Enter and Return on a focused push or tool button press it, in every window of the program, as Space
// does (a plain widget would otherwise ignore them, and inside a dialog they would press the default
// button instead of the focused one). Installs one application-wide filter; calling it again does nothing.
void pressButtonsByEnter();

} // namespace vexo::core::ui::shell
