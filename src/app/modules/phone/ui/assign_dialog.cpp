/*
 * Lets the user pick one entry from a list of users. The constructor builds a scrollable column of
 * buttons, and a click passes that button's user to choose(), which stores it and closes the
 * dialog as accepted. Cancelling closes it without touching the result, which then stays unset.
 */
#include "modules/phone/ui/assign_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/ui/shell/dialog_parts.h"

namespace vexo::phone::ui {

AssignDialog::AssignDialog(QList<core::AppUser> users, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("assignDialog"));
    setWindowTitle(QStringLiteral("Einer Person zuweisen"));
    setModal(true);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    if (users.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("Keine Benutzer angelegt."));
        none->setObjectName(QStringLiteral("noUsersLabel"));
        none->setProperty("role", QStringLiteral("muted"));
        column->addWidget(none);
    }
    for (const core::AppUser& user : std::as_const(users)) {
        auto* button = new QPushButton(core::appIcon(core::AppIcon::User), user.username);
        button->setObjectName(QStringLiteral("assignUser_") + user.id);
        button->setAccessibleName(user.username);
        // Push buttons in a dialog are auto-default, so Enter could otherwise press a user's
        // button and assign someone nobody picked.
        button->setAutoDefault(false);
        // The user is captured by value: the loop variable and the list are gone by the time of
        // the click.
        connect(button, &QPushButton::clicked, this, [this, user]() { choose(user); });
        column->addWidget(button);
    }
    column->addStretch();
    QScrollArea* scroll = core::ui::shell::scrollingContent(list);
    // Its content is reached by Tab and scrolled into view; the area itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* box = new QDialogButtonBox;
    QPushButton* cancel = core::ui::shell::addDialogButton(
        box, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole, QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(box);
    resize(320, 360);
}

void AssignDialog::choose(const core::AppUser& user) {
    // Stored before accept(), so whoever reacts to the closing already finds the user.
    m_result = user;
    accept();
}

} // namespace vexo::phone::ui
