#pragma once

#include <QMainWindow>

namespace vexo::host {

// The application's main window; the logic places its screens into it and decides when it shows.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace vexo::host
