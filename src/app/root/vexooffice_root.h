#pragma once

#include <QWidget>

namespace vexo::root {

// The main window's content. For now it only shows the program's name; the root state that creates
// the controllers and the login gate takes this place.
class VexoofficeRoot : public QWidget {
    Q_OBJECT
public:
    explicit VexoofficeRoot(QWidget* parent = nullptr);
};

} // namespace vexo::root
