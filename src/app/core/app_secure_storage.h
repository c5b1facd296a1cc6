#pragma once

#include <memory>

#include <QHash>

#include "core/logger.h"
#include "core/secret_store.h"
#include "platform/secure_store_backend.h"

namespace vexo::core {

// The program's secure store: the desktop keychain, and beside it a map in memory that serves when
// the keychain cannot be used. The root state makes the one instance, probes it once and hands it
// to everything that keeps a secret.
class AppSecureStorage final : public SecretStore {
public:
    // Written and read back once at start-up to see whether the keychain works at all.
    static constexpr const char* kProbeKey = "vexooffice_keychain_probe";

    explicit AppSecureStorage(std::unique_ptr<platform::SecureStoreBackend> backend, Logger log);

    // Writes and reads back a canary entry; anything but that round trip succeeding leaves the
    // keychain unused for the rest of the process. Never throws.
    QCoro::Task<> probe();
    QCoro::Task<bool> retryKeychain() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    bool isPersistent() const override { return m_keychainUsable; }

    // The keychain's code of a missing entitlement (macOS); treated as "no keychain" wherever it shows.
    static bool isMissingEntitlement(const platform::SecureStoreResult& result);

private:
    // The canary's write and read back; the failure, null when the keychain works.
    QCoro::Task<QString> roundTrip();

    const Logger m_log;
    std::unique_ptr<platform::SecureStoreBackend> m_backend;
    QHash<QString, QString> m_memory;
    bool m_keychainUsable = false; // until the probe has shown otherwise
    bool m_retrying = false;
};

} // namespace vexo::core
