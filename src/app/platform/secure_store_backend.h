#pragma once

#include <QString>

#include "platform/app_error.h"
#include "platform/coro.h"

namespace vexo::platform {

// What the operating system's keychain answered to one request.
struct SecureStoreResult {
    enum class Status { Ok, NotFound, Error };

    Status status = Status::Error;
    QString value;        // the stored text, for a successful read
    QString errorCode;    // the platform's code, as text
    QString errorMessage; // the platform's text; may be empty

    static SecureStoreResult ok(QString value = {}) { return {Status::Ok, std::move(value), {}, {}}; }
    static SecureStoreResult notFound() { return {Status::NotFound, {}, {}, {}}; }
    static SecureStoreResult error(QString code, QString message) {
        return {Status::Error, {}, std::move(code), std::move(message)};
    }
};

// A keychain failure handed to the caller of the secure store. message() is the text for the user;
// code() and platformMessage() are what the keychain said.
class SecureStoreError : public StorageError {
public:
    SecureStoreError(const QString& code, const QString& platformMessage)
        : StorageError(QStringLiteral("Fehler im Schlüsselbund (%1): %2").arg(code, platformMessage))
        , m_code(code)
        , m_platformMessage(platformMessage) {}

    const QString& code() const { return m_code; }
    const QString& platformMessage() const { return m_platformMessage; }

private:
    QString m_code;
    QString m_platformMessage;
};

// The operating system's keychain: entries keyed by text under the program's one service name.
// Never throws; every outcome comes back as a result.
class SecureStoreBackend {
public:
    virtual ~SecureStoreBackend() = default;
    virtual QCoro::Task<SecureStoreResult> read(QString key) = 0;
    virtual QCoro::Task<SecureStoreResult> write(QString key, QString value) = 0;
    virtual QCoro::Task<SecureStoreResult> remove(QString key) = 0;
};

} // namespace vexo::platform
