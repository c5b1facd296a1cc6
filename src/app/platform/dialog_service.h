#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "platform/coro.h"

namespace vexo::platform {

struct ConfirmRequest {
    QString title;
    QString text;
    QString cancelText = QStringLiteral("Abbrechen");
    QString acceptText = QStringLiteral("OK");
    bool destructive = false; // the accept button is shown as a destructive one
};

struct MessageRequest {
    enum class Kind { Information, Warning, Error };
    Kind kind = Kind::Information;
    QString title;
    QString text;
};

struct FolderRequest {
    QString title = QStringLiteral("Ordner auswählen");
    QString initialFolder; // the dialog opens here when it exists
};

struct FileRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    QString title;
    QString initialPath; // a folder, or a file name to suggest when saving
    QString filter;      // e.g. "JSON-Dateien (*.json)"
};

// Everything modal that returns a value, and the clipboard, goes through here, so that tests can
// answer it. Every call opens its dialog with open() and completes when the dialog closes.
class DialogService {
public:
    virtual ~DialogService() = default;
    // True when the user accepted.
    virtual QCoro::Task<bool> confirm(QWidget* parent, ConfirmRequest request) = 0;
    virtual QCoro::Task<> message(QWidget* parent, MessageRequest request) = 0;
    // "Passwort für <user>": the text exactly as typed (possibly empty); none when cancelled.
    virtual QCoro::Task<std::optional<QString>> password(QWidget* parent, QString username) = 0;
    // None when cancelled.
    virtual QCoro::Task<std::optional<QString>> folder(QWidget* parent, FolderRequest request) = 0;
    virtual QCoro::Task<std::optional<QString>> file(QWidget* parent, FileRequest request) = 0;
    virtual void setClipboardText(const QString& text) = 0;
    // Text that carries a secret (a pairing code): clipboard managers are asked not to keep it.
    virtual void setSecretClipboardText(const QString& text) = 0;
};

} // namespace vexo::platform
