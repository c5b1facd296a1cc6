/*
 * Loads two secrets from the store and checks password entries against one of them.
 * loadProtectedSettings must have finished before the key or the check is of use; until then the
 * key is empty and every entry is refused. Of the password only its SHA-256 digest is kept as a
 * member.
 */
#include "core/protected_settings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/app_error.h"

namespace vexo::core {

QCoro::Task<QString> ProtectedSettings::resolveApiKey(SecretStore& store) {
    const QString key = QString::fromLatin1(kApiKeyKey);
    const std::optional<QString> value = co_await store.read(key);
    co_return value.value_or(QString());
}

QCoro::Task<> ProtectedSettings::loadProtectedSettings(SecretStore& store) {
    m_apiKey = co_await resolveApiKey(store);
    const QString key = QString::fromLatin1(kAdminPasswordKey);
    const std::optional<QString> password = co_await store.read(key);
    // An empty stored password counts as none, so an empty entry can't match it.
    m_hasAdminPassword = password && !password->isEmpty();
    m_adminDigest = m_hasAdminPassword ? digestOf(*password) : Digest{};
}

ProtectedSettings::Digest ProtectedSettings::digestOf(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size())
        throw platform::StateError(QStringLiteral("SHA-256 nicht verfügbar"));
    return digest;
}

bool ProtectedSettings::verifyAdminPassword(const QString& entered) const {
    if (!m_hasAdminPassword)
        return false;
    const Digest candidate = digestOf(entered);
    // Both digests are 32 bytes whatever the entry's length, so the comparison covers the same
    // number of bytes each time.
    return CRYPTO_memcmp(candidate.data(), m_adminDigest.data(), candidate.size()) == 0;
}

} // namespace vexo::core
