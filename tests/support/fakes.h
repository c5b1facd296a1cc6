#pragma once

#include <QDir>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <any>
#include <deque>
#include <map>
#include <stdexcept>

#include "core/secret_store.h"
#include "core/ui/shell/qt_dialog_service.h"
#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/dialog_service.h"
#include "platform/preferences.h"
#include "platform/process_runner.h"
#include "platform/url_launcher.h"
#include "platform/window_manager.h"

namespace vexo::test {

// Records every window operation in order; can be told to fail.
class FakeWindowManager final : public platform::WindowManager {
public:
    QStringList calls;
    bool minimized = false;
    bool maximized = false;
    bool fullScreen = false;
    bool alwaysOnTop = false;
    bool failNext = false;

    bool isMinimized() const override { return minimized; }
    bool isMaximized() const override { return maximized; }
    bool isFullScreen() const override { return fullScreen; }
    void restore() override { record("restore"), minimized = false; }
    void show() override { record("show"); }
    void maximize() override { record("maximize"), maximized = true; }
    void unmaximize() override { record("unmaximize"), maximized = false; }
    void leaveFullScreen() override { record("leaveFullScreen"), fullScreen = false; }
    void focus() override { record("focus"); }
    void setAlwaysOnTop(bool on) override {
        record(on ? "alwaysOnTop:on" : "alwaysOnTop:off");
        alwaysOnTop = on;
    }
    void setSize(QSize s) override { record(QStringLiteral("size:%1x%2").arg(s.width()).arg(s.height())); }
    void center() override { record("center"); }
    void setTitle(const QString& t) override { record("title:" + t); }

    int count(const QString& call) const { return int(calls.count(call)); }

private:
    void record(const QString& call) {
        if (failNext) {
            failNext = false;
            throw std::runtime_error("window gone");
        }
        calls << call;
    }
};

struct StartedProcess {
    QString program;
    QStringList arguments;
};

class FakeProcessRunner final : public platform::ProcessRunner {
public:
    QList<StartedProcess> started;
    platform::ProcessResult nextResult;

    bool startDetached(const QString& program, const QStringList& arguments) override {
        started.append({program, arguments});
        return true;
    }
    QCoro::Task<platform::ProcessResult> run(QString program, QStringList arguments, int) override {
        started.append({program, arguments});
        co_return nextResult;
    }
};

// Answers modal dialogs from a script, one queue per kind of dialog and one per id of the program's own
// dialogs; records what was asked. A dialog without a scripted answer fails the call, so an unexpected
// dialog shows up in the test, unless its id (its object name: "confirmDialog", "messageDialog",
// "passwordPromptDialog", "folderDialog", "fileDialog" or a module dialog's) is listed in `real`: then
// the real dialog opens, for the test to press its buttons.
class FakeDialogService final : public platform::DialogService {
public:
    QStringList real;
    std::map<QString, std::deque<std::any>> given; // answers of the program's own dialogs, by id
    QStringList askedIds;                          // every own dialog asked for, in order

    // Queues the answer for the next ask of the dialog with this id. The type must be the dialog's
    // answer type exactly (std::optional<QString>, not QString).
    template <typename T> void answer(const QString& id, T value) {
        given[id].push_back(std::any(std::move(value)));
    }
    std::deque<bool> answers; // confirm
    QList<platform::ConfirmRequest> asked;
    QList<platform::MessageRequest> messages;
    std::deque<std::optional<QString>> passwords;
    QStringList passwordsAskedFor;
    std::deque<std::optional<QString>> folders;
    QList<platform::FolderRequest> folderRequests;
    std::deque<std::optional<QString>> files;
    QList<platform::FileRequest> fileRequests;
    QString clipboard;
    bool clipboardSecret = false; // the last text was marked as a secret for clipboard managers

    QCoro::Task<bool> confirm(QWidget* parent, platform::ConfirmRequest request) override {
        asked.append(request);
        if (real.contains(QStringLiteral("confirmDialog"))) {
            auto answering = m_real.confirm(parent, request);
            co_return co_await std::move(answering);
        }
        co_return next(answers, "confirm: " + request.title);
    }
    QCoro::Task<> message(QWidget* parent, platform::MessageRequest request) override {
        messages.append(request);
        if (real.contains(QStringLiteral("messageDialog"))) {
            auto answering = m_real.message(parent, request);
            co_await std::move(answering);
        }
    }
    QCoro::Task<std::optional<QString>> password(QWidget* parent, QString username) override {
        passwordsAskedFor.append(username);
        if (real.contains(QStringLiteral("passwordPromptDialog"))) {
            auto answering = m_real.password(parent, username);
            co_return co_await std::move(answering);
        }
        co_return next(passwords, "password: " + username);
    }
    QCoro::Task<std::optional<QString>> folder(QWidget* parent, platform::FolderRequest request) override {
        folderRequests.append(request);
        if (real.contains(QStringLiteral("folderDialog"))) {
            auto answering = m_real.folder(parent, request);
            co_return co_await std::move(answering);
        }
        co_return next(folders, "folder: " + request.title);
    }
    QCoro::Task<std::optional<QString>> file(QWidget* parent, platform::FileRequest request) override {
        fileRequests.append(request);
        if (real.contains(QStringLiteral("fileDialog"))) {
            auto answering = m_real.file(parent, request);
            co_return co_await std::move(answering);
        }
        co_return next(files, "file: " + request.title);
    }
    void setClipboardText(const QString& text) override {
        clipboard = text;
        clipboardSecret = false;
    }
    void setSecretClipboardText(const QString& text) override {
        clipboard = text;
        clipboardSecret = true;
    }

protected:
    std::optional<std::any> givenAnswer(const QString& id) override {
        askedIds.append(id);
        if (real.contains(id))
            return std::nullopt;
        return next(given[id], "own dialog: " + id);
    }

private:
    core::ui::shell::QtDialogService m_real{QDir::tempPath()};

    template <typename T> static T next(std::deque<T>& queue, const QString& what) {
        if (queue.empty())
            throw std::logic_error("unexpected dialog " + what.toStdString());
        T answer = std::move(queue.front());
        queue.pop_front();
        return answer;
    }
};

// A secret store that keeps its entries in a map; records nothing else.
class MemorySecretStore final : public core::SecretStore {
public:
    QMap<QString, QString> entries;
    bool persistent = true;     // false: behaves like the fallback without a keychain
    bool keychainLater = false; // with persistent false: the keychain answers when asked again
    int delayMs = 0;            // > 0: every call suspends this long, as a real keychain does
    QString removeFailure;      // set: remove() fails with this text, as a locked keychain does

    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (delayMs > 0)
            co_await platform::sleepFor(delayMs);
        if (entries.contains(key))
            co_return entries.value(key);
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        if (delayMs > 0)
            co_await platform::sleepFor(delayMs);
        entries.insert(key, value);
    }
    QCoro::Task<> remove(QString key) override {
        if (delayMs > 0)
            co_await platform::sleepFor(delayMs);
        if (!removeFailure.isEmpty())
            throw platform::StorageError(removeFailure);
        entries.remove(key);
    }
    bool isPersistent() const override { return persistent; }
    QCoro::Task<bool> retryKeychain() override {
        persistent = persistent || keychainLater;
        co_return persistent;
    }
};

// Records the addresses it was asked to open.
class FakeUrlLauncher final : public platform::UrlLauncher {
public:
    QList<QUrl> opened;
    bool result = true;
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return result;
    }
};

// Preferences kept in a map.
class MemoryPreferences final : public platform::Preferences {
public:
    QMap<QString, QVariant> values;
    QVariant value(const QString& key, const QVariant& fallback = {}) const override {
        return values.value(key, fallback);
    }
    void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
    void remove(const QString& key) override { values.remove(key); }
    bool contains(const QString& key) const override { return values.contains(key); }
};

// A temporary folder with the program's folders below it; removed with the object.
class TempPaths {
public:
    TempPaths()
        : m_paths(platform::AppPaths::underRoot(m_dir.path())) {}
    const platform::AppPaths& paths() const { return m_paths; }
    QString root() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    platform::AppPaths m_paths;
};

} // namespace vexo::test
