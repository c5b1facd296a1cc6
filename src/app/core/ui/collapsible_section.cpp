/*
 * Appends a titled, initially closed section to a column and returns its empty body for the caller
 * to fill. The header is a checkable tool button whose checked state is the only record of open or
 * closed: toggling it shows or hides the body and turns the arrow. An accessibility factory
 * recognises such headers by their "role" property and reports that same state to screen readers.
 */
#include "core/ui/shell/collapsible_section.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QToolButton>
#include <QVBoxLayout>

namespace vexo::core::ui::shell {

namespace {

// A section header is a button that opens and closes its section, not a check box: screen readers
// announce it as expandable, expanded while open.
class SectionHeaderAccessible final : public QAccessibleWidget {
public:
    explicit SectionHeaderAccessible(QWidget* header)
        : QAccessibleWidget(header, QAccessible::Button) {}

    // The base class would report a checkable button, so those flags are cleared and the checked
    // state is given as expanded or collapsed instead.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = false;
        state.checked = false;
        state.expandable = true;
        state.expanded = header()->isChecked();
        state.collapsed = !header()->isChecked();
        return state;
    }
    // The button text has its "&" doubled for display, so the name comes from accessibleName(): "A
    // & B" and not "A && B".
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return header()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // click() toggles the button as a mouse click would, so the body and the arrow follow through
    // the toggled signal.
    void doAction(const QString& action) override {
        if (action == pressAction())
            header()->click();
    }

private:
    QToolButton* header() const { return static_cast<QToolButton*>(widget()); }
};

// Qt asks with a class name for each object that needs an interface; nullptr leaves other widgets
// to their usual one. The key check also justifies the unchecked cast in header().
QAccessibleInterface* sectionHeaders(const QString& key, QObject* object) {
    if (key != QLatin1String("QToolButton") ||
        object->property("role").toString() != QLatin1String("sectionHeader"))
        return nullptr;
    return new SectionHeaderAccessible(static_cast<QWidget*>(object));
}

} // namespace

QWidget* addCollapsibleSection(QVBoxLayout* column, const QString& title, const QString& objectName) {
    // The static's initialiser runs once per process, so the factory is installed a single time
    // however many sections are added.
    static const bool accessible = []() {
        QAccessible::installFactory(sectionHeaders);
        return true;
    }();
    Q_UNUSED(accessible);
    auto* header = new QToolButton;
    // First: its accessible interface, once asked for, is made by what it is then.
    header->setProperty("role", QStringLiteral("sectionHeader"));
    // A single "&" would mark a keyboard mnemonic and vanish from the title.
    header->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    header->setCheckable(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(Qt::RightArrow);
    header->setAutoRaise(true);
    header->setAccessibleName(title);
    header->setFocusPolicy(Qt::StrongFocus);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* body = new QWidget;
    // Hidden explicitly to match the unchecked header; otherwise it would appear together with its
    // parent.
    body->setVisible(false);
    // The name "printing" gives a body "printing" and a header "printingHeader"; with an empty
    // name neither is named.
    if (!objectName.isEmpty()) {
        header->setObjectName(objectName + QStringLiteral("Header"));
        body->setObjectName(objectName);
    }
    // The body is the connection's context, so the lambda is no longer called once the body is
    // destroyed.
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

} // namespace vexo::core::ui::shell
