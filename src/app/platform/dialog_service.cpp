#include "platform/dialog_service.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <QCoro/QCoroSignal>

namespace vexo::platform {

QCoro::Task<bool> QtDialogService::confirm(QWidget* parent, ConfirmRequest request) {
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Question, request.title, request.text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(request.cancelText, QMessageBox::RejectRole);
    QPushButton* accept = box->addButton(request.acceptText, QMessageBox::AcceptRole);
    if (request.destructive)
        accept->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: #d32f2f; }"));
    QPointer<QPushButton> acceptButton = accept;
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    co_return box&& acceptButton && box->clickedButton() == acceptButton;
}

} // namespace vexo::platform
