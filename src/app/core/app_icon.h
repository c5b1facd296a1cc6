#pragma once

#include <QIcon>

namespace vexo::core {

// The program's icon: a blue rounded square with a white "V", drawn so it needs no image files.
QIcon appIcon();

} // namespace vexo::core
