#include "platform/dialog_service.h"

#include <utility>

#include <QCoro/QCoroSignal>

#include "platform/one_shot.h"

namespace vexo::platform::detail {

QCoro::Task<> awaitDialogAnswer(QDialog* opened, std::function<void()> answered) {
    QPointer<QDialog> dialog(opened);
    // Owned here, not by the dialog: it must outlive a dialog that goes away with its parent.
    const auto closed = std::make_unique<OneShot>();
    // Read once: a dialog opened again after its answer doesn't answer twice. Closing the dialog on the
    // way to "finished" may have reset result(); readers see the code it finished with.
    QObject::connect(
        dialog, &QDialog::finished, closed.get(),
        [dialog, shot = closed.get(), answered = std::move(answered), read = false](int code) mutable {
            if (std::exchange(read, true))
                return;
            dialog->setResult(code);
            answered();
            shot->fire();
        });
    QObject::connect(dialog, &QObject::destroyed, closed.get(), &OneShot::fire);
    // We let it go ourselves, after the answer was read.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    co_await qCoro(closed.get(), &OneShot::fired);
    if (dialog)
        dialog->deleteLater();
}

} // namespace vexo::platform::detail
