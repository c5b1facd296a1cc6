#pragma once

#include <QMainWindow>

namespace vexo::host {

// The application's main window; the logic places its screens into it and decides when it shows. The
// program ends when this window closes, and only then: never because Qt saw no other window shown, as
// when a message without a parent closes while this window is hidden.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace vexo::host
