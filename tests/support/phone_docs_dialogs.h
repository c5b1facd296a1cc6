#pragma once

#include <QApplication>
#include <QDialog>

#include "platform/coro.h"
#include "support/real_dialogs.h"

namespace vexo::test {

// The visible dialog with this object name (the newest when several are), or null.
template <typename D = QDialog> D* shownDialog(const QString& objectName) {
    D* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<D*>(top);
        if (dialog && dialog->isVisible() && dialog->objectName() == objectName)
            shown = dialog;
    }
    return shown;
}

// The visible dialog with this object name once it is shown, or null once the task finished without
// showing one: for a step that asks only sometimes.
template <typename D = QDialog, typename T>
D* dialogOrEnd(const QCoro::Task<T>& task, const QString& objectName) {
    D* shown = nullptr;
    waitUntil([&]() {
        shown = shownDialog<D>(objectName);
        return shown || task.isReady();
    });
    return shown;
}

} // namespace vexo::test
