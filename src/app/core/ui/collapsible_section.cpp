#include "core/ui/collapsible_section.h"

#include <QFrame>
#include <QToolButton>
#include <QVBoxLayout>

namespace vexo::core::ui {

QWidget* addCollapsibleSection(QVBoxLayout* column, const QString& title, const QString& objectName) {
    auto* header = new QToolButton;
    // A single "&" would mark a keyboard mnemonic and vanish from the title.
    header->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    header->setCheckable(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(Qt::RightArrow);
    header->setAutoRaise(true);
    header->setProperty("role", QStringLiteral("sectionHeader"));
    header->setAccessibleName(title);
    header->setFocusPolicy(Qt::StrongFocus);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* body = new QWidget;
    body->setVisible(false);
    if (!objectName.isEmpty()) {
        header->setObjectName(objectName + QStringLiteral("Header"));
        body->setObjectName(objectName);
    }
    QObject::connect(header, &QToolButton::toggled, body, [header, body](bool open) {
        body->setVisible(open);
        header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(header);
    column->addWidget(body);
    column->addWidget(line);
    return body;
}

} // namespace vexo::core::ui
