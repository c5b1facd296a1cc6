#include "root/vexooffice_root.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vexo::root {

VexoofficeRoot::VexoofficeRoot(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("vexoofficeRoot"));
    auto* title = new QLabel(QStringLiteral("Vexooffice"), this);
    title->setObjectName(QStringLiteral("rootTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 2.4);
    font.setBold(true);
    title->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(title, 0, Qt::AlignCenter);
    layout->addStretch();
}

} // namespace vexo::root
