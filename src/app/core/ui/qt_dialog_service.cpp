/*
 * Shows dialogs without blocking: each one is opened, the coroutine suspends until the dialog's
 * finished signal, and the result is then read from the widget. The folder and file requests only
 * configure a QFileDialog and hand it to one shared helper, which waits and disposes of it.
 * Message boxes delete themselves on closing instead. The clipboard setters act at once, without
 * waiting.
 */
#include "core/ui/qt_dialog_service.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>

#include <QCoro/QCoroSignal>

#include "core/ui/password_prompt_dialog.h"

namespace vexo::core::ui {

namespace {

// Opens a file or folder dialog and waits for it; the first chosen path, none when cancelled.
QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog* opened) {
    // Guarded because a parent may destroy the dialog during the wait; the pointer then reads null
    // and the caller gets no path, as after a cancel.
    QPointer<QFileDialog> dialog = opened;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    std::optional<QString> chosen;
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    // The dialog is not set to delete on close, so the selection can be read first. Deletion is
    // deferred because the coroutine may be running inside the dialog's own finished signal.
    dialog->deleteLater();
    co_return chosen;
}

} // namespace

// The request is taken by value so that it lives in the coroutine frame rather than depend on the
// caller's object.
QCoro::Task<bool> QtDialogService::confirm(QWidget* parent, platform::ConfirmRequest request) {
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Question, request.title, request.text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("confirmDialog"));
    box->addButton(request.cancelText, QMessageBox::RejectRole);
    QPushButton* accept = box->addButton(request.acceptText, QMessageBox::AcceptRole);
    if (request.destructive)
        accept->setProperty("role", QStringLiteral("destructive"));
    QPointer<QPushButton> acceptButton = accept;
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    // True only for a click on the accept button. Cancel, Escape or a box that is already gone
    // gives false, and the null checks must come before clickedButton().
    co_return box&& acceptButton && box->clickedButton() == acceptButton;
}

QCoro::Task<> QtDialogService::message(QWidget* parent, platform::MessageRequest request) {
    QMessageBox::Icon icon = QMessageBox::Information;
    if (request.kind == platform::MessageRequest::Kind::Warning)
        icon = QMessageBox::Warning;
    else if (request.kind == platform::MessageRequest::Kind::Error)
        icon = QMessageBox::Critical;
    QPointer<QMessageBox> box = new QMessageBox(icon, request.title, request.text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("messageDialog"));
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
}

QCoro::Task<std::optional<QString>> QtDialogService::password(QWidget* parent, QString username) {
    const std::optional<QString> answer = co_await showPasswordPromptDialog(parent, username);
    co_return answer;
}

QCoro::Task<std::optional<QString>> QtDialogService::folder(QWidget* parent,
                                                            platform::FolderRequest request) {
    auto* dialog = new QFileDialog(parent, request.title, request.initialFolder);
    dialog->setFileMode(QFileDialog::Directory);
    // Takes effect only together with the Directory file mode set above.
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const std::optional<QString> chosen = co_await runFileDialog(dialog);
    co_return chosen;
}

QCoro::Task<std::optional<QString>> QtDialogService::file(QWidget* parent, platform::FileRequest request) {
    auto* dialog = new QFileDialog(parent, request.title, request.initialPath, request.filter);
    if (request.mode == platform::FileRequest::Mode::Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // A save target need not exist yet, so any name is accepted; the other branch insists on
        // one existing file.
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    const std::optional<QString> chosen = co_await runFileDialog(dialog);
    co_return chosen;
}

void QtDialogService::setClipboardText(const QString& text) {
    QApplication::clipboard()->setText(text);
}

void QtDialogService::setSecretClipboardText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    // KDE's Klipper and other clipboard histories skip entries marked like this.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    QApplication::clipboard()->setMimeData(data);
}

} // namespace vexo::core::ui
