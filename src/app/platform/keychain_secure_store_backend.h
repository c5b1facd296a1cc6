#pragma once

#include "platform/secure_store_backend.h"

namespace vexo::platform {

// The desktop's keychain through QtKeychain (the Secret Service on Linux, the Keychain on macOS).
// QtKeychain's unencrypted fallback stays off: without a keychain the program keeps secrets in memory.
class KeychainSecureStoreBackend final : public SecureStoreBackend {
public:
    static constexpr const char* kServiceName = "Vexooffice";
    // A request without an answer after this long counts as a failure (a hanging keyring daemon must
    // not stall start-up).
    static constexpr int kTimeoutMs = 10000;

    explicit KeychainSecureStoreBackend(QString serviceName = QString::fromLatin1(kServiceName),
                                        int timeoutMs = kTimeoutMs);

    // The reason of a failed request in German, for the log and the user; the keychain's own text
    // (English, often just "Unknown error") follows only when it says more than that.
    static QString reasonText(int keychainError, const QString& keychainText);

    QCoro::Task<SecureStoreResult> read(QString key) override;
    QCoro::Task<SecureStoreResult> write(QString key, QString value) override;
    QCoro::Task<SecureStoreResult> remove(QString key) override;

private:
    QString m_service;
    int m_timeoutMs;
};

} // namespace vexo::platform
