#pragma once

#include "platform/dialog_service.h"

namespace vexo::core::ui::shell {

// The program's dialogs: Qt's message box, file and folder dialogs, our password prompt and the
// system clipboard.
class QtDialogService final : public platform::DialogService {
public:
    QCoro::Task<bool> confirm(QWidget* parent, platform::ConfirmRequest request) override;
    QCoro::Task<> message(QWidget* parent, platform::MessageRequest request) override;
    QCoro::Task<std::optional<QString>> password(QWidget* parent, QString username) override;
    QCoro::Task<std::optional<QString>> folder(QWidget* parent, platform::FolderRequest request) override;
    QCoro::Task<std::optional<QString>> file(QWidget* parent, platform::FileRequest request) override;
    void setClipboardText(const QString& text) override;
    void setSecretClipboardText(const QString& text) override;

    // Where a folder dialog for a field holding current opens.
    static QString startFolder(const QString& current);
};

} // namespace vexo::core::ui::shell
