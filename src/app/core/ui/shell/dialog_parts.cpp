/*
 * Small building blocks for dialogs: named buttons, layout clearing, sizing, first focus, a scroll
 * area, the check of an interval and the question before changes are discarded. Most are
 * independent helpers that work at once on the widgets passed in. The question runs as a detached
 * coroutine instead, and a property on the window marks it as open until the answer is in.
 */
#include "core/ui/shell/dialog_parts.h"

#include <QGuiApplication>
#include <QScreen>

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "core/app_icons.h"
#include "core/detach.h"
#include "core/settings_file.h"

namespace vexo::core::ui::shell {

// The button has no parent yet; the caller gives it one, usually by adding it to a layout.
QPushButton* namedButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    return button;
}

QPushButton* settingsButton(const QString& objectName) {
    QPushButton* button = namedButton(QString(), objectName);
    button->setIcon(appIcon(AppIcon::Preferences));
    // Must follow namedButton, which has just set the empty text as the accessible name.
    button->setAccessibleName(QStringLiteral("Einstellungen"));
    button->setToolTip(QStringLiteral("Einstellungen"));
    return button;
}

void clearLayout(QLayout* layout, int keepFirst, int keepLast) {
    while (layout->count() > keepFirst + keepLast) {
        // Always the same index, as the rest move up: with five items and one kept at each end,
        // index 1 is taken three times.
        QLayoutItem* item = layout->takeAt(keepFirst);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the item over; deleting it leaves its widget alone, which goes by
        // deleteLater.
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

void fitToScreen(QWidget* window, QSize wanted) {
    const QScreen* screen =
        window->parentWidget() ? window->parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // Of 1024×600 available, 922×540 may be used; a wanted 1000×500 becomes 922×500, as each
        // side is limited by itself.
        const QSize room = screen->availableGeometry().size() * 0.9;
        wanted = wanted.boundedTo(room);
    }
    window->resize(wanted);
}

void focusFirstField(QWidget* within) {
    // The focus chain is a ring through the whole window, so it passes widgets outside and ends on
    // coming back to the start.
    for (QWidget* w = within->nextInFocusChain(); w && w != within; w = w->nextInFocusChain()) {
        if (!within->isAncestorOf(w))
            continue;
        // isVisibleTo also works before the window is shown, when isVisible would be false for
        // every field.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(within->window())) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void setBold(QWidget* label) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

QScrollArea* scrollingContent(QWidget* content) {
    auto* scroll = new QScrollArea;
    // The rows' controls take the keyboard; the area follows them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

namespace {

QCoro::Task<> discardAfterAsking(QPointer<QWidget> over, platform::DialogService& dialogs,
                                 std::function<void()> discard) {
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Änderungen verwerfen?");
    request.text = QStringLiteral("Die Änderungen sind noch nicht gespeichert. Sollen sie verworfen werden?");
    request.cancelText = QStringLiteral("Weiter bearbeiten");
    request.acceptText = QStringLiteral("Verwerfen");
    request.destructive = true;
    QCoro::Task<bool> confirming = dialogs.confirm(over, request);
    const bool agreed = co_await std::move(confirming);
    // The window may have been destroyed while the question was open; the guarded pointer is null
    // then and discard must not run.
    if (!over)
        co_return;
    // Cleared before discard, which may close the window, and also after a refusal, so the next
    // attempt asks again.
    over->setProperty("askingToDiscard", false);
    if (agreed)
        discard();
}

} // namespace

void askBeforeDiscarding(QWidget* over, platform::DialogService& dialogs, const Logger& log,
                         std::function<void()> discard) {
    if (over->property("askingToDiscard").toBool())
        return;
    over->setProperty("askingToDiscard", true);
    detach(discardAfterAsking(over, dialogs, std::move(discard)), log);
}

bool acceptInterval(QLineEdit* field, QLabel* error, qint64 seconds) {
    // The reader would take such a number as the nearest end of its range: said here, not stored.
    if (seconds < kIntervalSeconds.min || seconds > kIntervalSeconds.max) {
        error->setText(intervalRangeText());
        error->show();
        field->setFocus();
        field->selectAll();
        return false;
    }
    error->hide();
    return true;
}

} // namespace vexo::core::ui::shell
