#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

namespace vexo::host {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vexooffice"));
    // Small enough for a 1024×600 screen at 125 % (819×480 with the frame and the panel taken off): what
    // doesn't fit scrolls inside the module's page.
    setMinimumSize(640, 400);
    QApplication::setQuitOnLastWindowClosed(false);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        QTimer::singleShot(0, QCoreApplication::instance(), []() { QCoreApplication::quit(); });
}

} // namespace vexo::host
