/*
 * Turns passwords into self-describing hash texts and checks passwords against them. Creation
 * draws a salt, derives 32 bytes and joins scheme, count, salt and hash with '$'. Verification
 * splits that text and repeats the derivation with the stored salt and count, so both sides must
 * go through pbkdf2Sha256. A text without the scheme prefix is compared with a plain SHA-256
 * instead.
 */
#include "core/database/password_hash.h"

#include <QCryptographicHash>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/app_error.h"

namespace vexo::core {

namespace {

const QString kScheme = QStringLiteral("pbkdf2_sha256");
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// A stored count beyond this would let a tampered file stall every sign-in.
constexpr int kMaxIterations = 10'000'000;

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both buffers.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace

QByteArray PasswordHash::pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations) {
    QByteArray out(kHashBytes, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                          iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw platform::StateError(
            QStringLiteral("Das Passwort konnte nicht verschlüsselt werden (PBKDF2)."));
    return out;
}

QString PasswordHash::legacySha256Base64(const QString& password) {
    return QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

QString PasswordHash::create(const QString& password, int iterations) {
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // The buffer is uninitialized, so a failed draw has to throw before its content is used as a
    // salt.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1)
        throw platform::StateError(QStringLiteral("Keine Zufallszahlen für das Passwort verfügbar."));
    const QByteArray hash = pbkdf2Sha256(password.toUtf8(), salt, iterations);
    return kScheme + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$') +
           QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') + QString::fromLatin1(hash.toBase64());
}

bool PasswordHash::isLegacy(const QString& stored) {
    return !stored.isEmpty() && !stored.startsWith(kScheme + QLatin1Char('$'));
}

bool PasswordHash::verify(const QString& password, const QString& stored) {
    if (stored.isEmpty())
        return false;
    if (isLegacy(stored))
        return equalInConstantTime(legacySha256Base64(password).toLatin1(), stored.toLatin1());
    // Base64 has no '$', so a well-formed text gives exactly four parts: scheme, count, salt and
    // hash.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return false;
    const auto salt =
        QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto hash =
        QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The derivation yields kHashBytes bytes, so a stored hash of another length could not match;
    // it is turned away before the slow work starts.
    if (!salt || !hash || (*salt).isEmpty() || (*hash).size() != kHashBytes)
        return false;
    return equalInConstantTime(pbkdf2Sha256(password.toUtf8(), *salt, iterations), *hash);
}

} // namespace vexo::core
