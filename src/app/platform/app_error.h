#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace vexo::platform {

// The one base of the program's failures. message() is the German text a screen shows the user;
// kind() tells a caller what went wrong without looking at the text.
class AppError : public std::exception {
public:
    enum class Kind {
        Configuration, // a setting or configuration file is missing or malformed
        Http,          // a peer did not answer or answered with a failing status
        State,         // the operation does not fit the current state
        Storage,       // a file, folder, database or the keychain failed
    };

    AppError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
        , m_utf8(m_message.toUtf8()) {}

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
};

class ConfigurationError : public AppError {
public:
    explicit ConfigurationError(QString message)
        : AppError(Kind::Configuration, std::move(message)) {}
};

class HttpError : public AppError {
public:
    explicit HttpError(QString message)
        : AppError(Kind::Http, std::move(message)) {}
};

class StateError : public AppError {
public:
    explicit StateError(QString message)
        : AppError(Kind::State, std::move(message)) {}
};

class StorageError : public AppError {
public:
    explicit StorageError(QString message)
        : AppError(Kind::Storage, std::move(message)) {}
};

// The user-facing text of any exception: an AppError's message, else what() read as UTF-8.
inline QString errorText(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e))
        return app->message();
    return QString::fromUtf8(e.what());
}

} // namespace vexo::platform
