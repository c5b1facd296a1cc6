#pragma once

#include <QString>

#include "platform/dialog_service.h"

namespace vexo::core::ui::shell {

// The program's dialogs: Qt's message box, file and folder dialogs, our password prompt and the
// system clipboard.
class QtDialogService final : public platform::DialogService {
public:
    // documents: where a folder dialog opens when its field names no folder that is there.
    explicit QtDialogService(QString documents);

    QCoro::Task<bool> confirm(QWidget* parent, platform::ConfirmRequest request) override;
    QCoro::Task<> message(QWidget* parent, platform::MessageRequest request) override;
    QCoro::Task<std::optional<QString>> password(QWidget* parent, QString username) override;
    QCoro::Task<std::optional<QString>> folder(QWidget* parent, platform::FolderRequest request) override;
    QCoro::Task<std::optional<QString>> file(QWidget* parent, platform::FileRequest request) override;
    void setClipboardText(const QString& text) override;
    void setSecretClipboardText(const QString& text) override;

    // Where a folder dialog for a field holding current opens.
    QString startFolder(const QString& current) const;

private:
    QString m_documents;
};

} // namespace vexo::core::ui::shell
