#pragma once

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include <QDialog>
#include <QPointer>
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

namespace detail {
// Opens the dialog and completes when it was answered or went away unanswered (with its parent, for
// instance). `answered` runs inside the dialog's finished signal, while the dialog surely still exists.
QCoro::Task<> awaitDialogAnswer(QDialog* dialog, std::function<void()> answered);
} // namespace detail

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
// What awaitDialog completes with: the reader's optional as it is, any other answer made optional.
template <typename R> using DialogAnswer = std::conditional_t<IsOptional<R>::value, R, std::optional<R>>;

// The one way to wait for a dialog: opens it (window-modal, with open()), and completes when it closes
// with what `read(dialog)` returned at that moment; none when the dialog went away unanswered. Correct
// whatever the dialog's attributes: QCoro resumes a signal's waiter through a queued connection whose
// context is the sender, so a dialog deleted on close would swallow its own answer.
template <typename D, typename Read>
auto awaitDialog(D* dialog, Read read) -> QCoro::Task<DialogAnswer<std::invoke_result_t<Read&, D&>>> {
    using Answer = DialogAnswer<std::invoke_result_t<Read&, D&>>;
    auto answer = std::make_shared<Answer>();
    auto failure = std::make_shared<std::exception_ptr>();
    std::function<void()> answered = [dialog, read, answer, failure]() mutable {
        try {
            *answer = read(*dialog);
        } catch (...) {
            *failure = std::current_exception();
        }
    };
    QCoro::Task<> closing = detail::awaitDialogAnswer(dialog, std::move(answered));
    co_await std::move(closing);
    if (*failure)
        std::rethrow_exception(*failure);
    co_return std::move(*answer);
}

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

    // A dialog of the program's own, by its id (the dialog's object name): `open()` shows the real dialog
    // and returns its answer, a QCoro::Task. Tests answer it by id instead, or let the real one open.
    template <typename Open> auto ask(QString id, Open open) -> std::invoke_result_t<Open&> {
        using Answer = typename std::invoke_result_t<Open&>::value_type;
        std::optional<std::any> given = givenAnswer(id);
        if (!given) {
            auto opening = open();
            co_return co_await std::move(opening);
        }
        if (const Answer* typed = std::any_cast<Answer>(&*given))
            co_return *typed;
        throw std::logic_error("dialog " + id.toStdString() + " answered with a " + given->type().name() +
                               " instead of a " + typeid(Answer).name());
    }

protected:
    // The answer a test gave for the dialog with this id; none lets the real dialog open.
    virtual std::optional<std::any> givenAnswer(const QString& id) {
        Q_UNUSED(id);
        return std::nullopt;
    }
};

} // namespace vexo::platform
