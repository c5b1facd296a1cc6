/*
 * Builds a card with a heading and a muted line below it, both centred; the labels belong to the
 * page and the page to the given parent.
 */
#include "core/ui/shell/module_placeholder.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace vexo::core::ui::shell {

QWidget* makeModulePlaceholder(const QString& title, const QString& description, QWidget* parent) {
    auto* page = new QFrame(parent);
    // The title becomes part of the object name: "Mail" gives "placeholder_Mail".
    page->setObjectName(QStringLiteral("placeholder_") + title);
    page->setProperty("role", QStringLiteral("card"));
    page->setAccessibleName(title);
    auto* heading = new QLabel(title, page);
    heading->setProperty("role", QStringLiteral("heading"));
    auto* line = new QLabel(description, page);
    line->setProperty("role", QStringLiteral("muted"));
    auto* layout = new QVBoxLayout(page);
    // This stretch and the one after the labels share the spare height equally, which keeps the
    // text in the vertical middle.
    layout->addStretch();
    layout->addWidget(heading, 0, Qt::AlignCenter);
    layout->addWidget(line, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

} // namespace vexo::core::ui::shell
