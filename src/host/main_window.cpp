#include "main_window.h"

namespace vexo::host {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vexooffice"));
    // Small enough for a 1024×600 screen at 125 %: what doesn't fit scrolls inside.
    setMinimumSize(640, 400);
}

} // namespace vexo::host
