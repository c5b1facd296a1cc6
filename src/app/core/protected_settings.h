#pragma once

#include <array>

#include <QString>

#include "core/secret_store.h"

namespace vexo::core {

// The practice-system API credential and the administrator password. Both live only in the secure
// store (the administrator puts them there with the desktop's secret tool; the program has no field
// for either) and are read once per process, at start-up.
class ProtectedSettings {
public:
    static constexpr const char* kApiKeyKey = "t2med_api_credential";
    static constexpr const char* kAdminPasswordKey = "vexooffice_admin_password";

    // Reads both entries; a failing secure store reaches the caller.
    QCoro::Task<> loadProtectedSettings(SecretStore& store);

    // The API credential of this process, as stored (empty when there is none).
    const QString& t2medApiKey() const { return m_apiKey; }

    // Whether the entry is the administrator password; refuses everything while none is stored.
    // Compares digests of the UTF-8 bytes in constant time, so neither content nor length leaks.
    bool verifyAdminPassword(const QString& entered) const;
    // Whether the secure store held an administrator password at start-up.
    bool hasAdminPassword() const { return m_hasAdminPassword; }

private:
    using Digest = std::array<unsigned char, 32>;
    static Digest digestOf(const QString& text);
    QCoro::Task<QString> resolveApiKey(SecretStore& store);

    QString m_apiKey;
    bool m_hasAdminPassword = false;
    Digest m_adminDigest{};
};

} // namespace vexo::core
