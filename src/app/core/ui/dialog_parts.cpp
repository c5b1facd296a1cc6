/*
 * Builds the small widgets that dialogs share, with the object name and the accessible name set
 * together. The button box owns the button it adds; the other buttons and the scroll area come
 * without a parent, for the caller to place.
 */
#include "core/ui/dialog_parts.h"

#include <QFrame>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>

#include "core/app_icons.h"

namespace vexo::core::ui {

QPushButton* namedButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    return button;
}

QPushButton* settingsButton(const QString& objectName) {
    QPushButton* button = namedButton(QString(), objectName);
    button->setIcon(appIcon(AppIcon::Preferences));
    // The empty text gave an empty accessible name, and the icon alone tells a screen reader
    // nothing.
    button->setAccessibleName(QStringLiteral("Einstellungen"));
    button->setToolTip(QStringLiteral("Einstellungen"));
    return button;
}

void clearLayout(QLayout* layout, int keepFirst, int keepLast) {
    while (layout->count() > keepFirst + keepLast) {
        // Taking an item moves the later ones up, so the index stays: of five items with keepFirst
        // 1 and keepLast 1, the middle three go.
        QLayoutItem* item = layout->takeAt(keepFirst);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt handed the item over; deleting it leaves its widget alone.
        delete item;
    }
}

QPushButton* addDialogButton(QDialogButtonBox* box, const QString& text, QDialogButtonBox::ButtonRole role,
                             const QString& objectName) {
    QPushButton* button = box->addButton(text, role);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    return button;
}

void setBold(QWidget* label) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

QScrollArea* scrollingContent(QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

} // namespace vexo::core::ui
