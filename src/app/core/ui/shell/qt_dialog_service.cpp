#include "core/ui/shell/qt_dialog_service.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include "core/ui/shell/app_style.h"
#include "core/ui/shell/password_prompt_dialog.h"

namespace vexo::core::ui::shell {

namespace {

// Opens a file or folder dialog and waits for it; the first chosen path, none when cancelled.
QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog* dialog) {
    auto answering = platform::awaitDialog(dialog, [](QFileDialog& answered) -> std::optional<QString> {
        if (answered.result() != QDialog::Accepted || answered.selectedFiles().isEmpty())
            return std::nullopt;
        return answered.selectedFiles().constFirst();
    });
    const std::optional<QString> chosen = co_await std::move(answering);
    co_return chosen;
}

} // namespace

QtDialogService::QtDialogService(QString documents)
    : m_documents(std::move(documents)) {}

QCoro::Task<bool> QtDialogService::confirm(QWidget* parent, platform::ConfirmRequest request) {
    auto* box =
        new QMessageBox(QMessageBox::Question, request.title, request.text, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("confirmDialog"));
    QPushButton* cancel = box->addButton(request.cancelText, QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("confirmCancelButton"));
    QPushButton* accept = box->addButton(request.acceptText, QMessageBox::AcceptRole);
    accept->setObjectName(QStringLiteral("confirmAcceptButton"));
    box->setEscapeButton(cancel);
    if (request.destructive) {
        // Enter must never destroy anything: the harmless answer is the default.
        // Through the style helper: the box has polished its buttons already, a bare property is not seen.
        AppStyle::setRole(accept, QStringLiteral("destructive"));
        accept->setAutoDefault(false);
        box->setDefaultButton(cancel);
    } else {
        box->setDefaultButton(accept);
    }
    auto answering = platform::awaitDialog(
        box, [accept](QMessageBox& answered) { return answered.clickedButton() == accept; });
    const std::optional<bool> accepted = co_await std::move(answering);
    co_return accepted.value_or(false);
}

QCoro::Task<> QtDialogService::message(QWidget* parent, platform::MessageRequest request) {
    QMessageBox::Icon icon = QMessageBox::Information;
    if (request.kind == platform::MessageRequest::Kind::Warning)
        icon = QMessageBox::Warning;
    else if (request.kind == platform::MessageRequest::Kind::Error)
        icon = QMessageBox::Critical;
    auto* box = new QMessageBox(icon, request.title, request.text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("messageDialog"));
    auto answering = platform::awaitDialog(box, [](QMessageBox&) { return true; });
    co_await std::move(answering);
}

QCoro::Task<std::optional<QString>> QtDialogService::password(QWidget* parent, QString username) {
    const std::optional<QString> answer = co_await showPasswordPromptDialog(parent, username);
    co_return answer;
}

QString QtDialogService::startFolder(const QString& current) const {
    // The field's folder, or the nearest folder above it that is there (a share not connected, a
    // folder not made yet); without one, the documents folder, never the program's working folder.
    if (!current.trimmed().isEmpty()) {
        for (QString folder = QFileInfo(current.trimmed()).absoluteFilePath();;) {
            if (QFileInfo(folder).isDir())
                return folder;
            const QString above = QFileInfo(folder).absolutePath();
            if (above == folder || QFileInfo(above).isRoot())
                break;
            folder = above;
        }
    }
    return m_documents;
}

QCoro::Task<std::optional<QString>> QtDialogService::folder(QWidget* parent,
                                                            platform::FolderRequest request) {
    auto* dialog = new QFileDialog(parent, request.title, startFolder(request.initialFolder));
    dialog->setObjectName(QStringLiteral("folderDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const std::optional<QString> chosen = co_await runFileDialog(dialog);
    co_return chosen;
}

QCoro::Task<std::optional<QString>> QtDialogService::file(QWidget* parent, platform::FileRequest request) {
    // As the folder choice: the given folder or one above it, else the documents folder; a file name
    // suggested for saving lies in the documents folder unless it names its own.
    const QString given = request.initialPath.trimmed();
    const bool suggestedName =
        request.mode == platform::FileRequest::Mode::Save && !given.isEmpty() && !QFileInfo(given).isDir();
    const QString start = !suggestedName                  ? startFolder(given)
                          : QFileInfo(given).isRelative() ? QDir(m_documents).filePath(given)
                                                          : given;
    auto* dialog = new QFileDialog(parent, request.title, start, request.filter);
    dialog->setObjectName(QStringLiteral("fileDialog"));
    if (request.mode == platform::FileRequest::Mode::Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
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
    QApplication::clipboard()->setMimeData(data);
}

} // namespace vexo::core::ui::shell
