#include "main_window.h"

namespace vexo::host {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vexooffice"));
    setMinimumSize(800, 560);
}

} // namespace vexo::host
