#pragma once

#include <QByteArray>
#include <QString>

namespace vexo::core {

// How user passwords are kept in the shared user table: PBKDF2-HMAC-SHA256 with a random salt per
// password, as the text "pbkdf2_sha256$<iterations>$<salt>$<hash>" (salt and hash in Base64), so the
// iteration count can grow without breaking stored hashes. Files of older versions hold the unsalted
// SHA-256 of the password in Base64; those still verify and are replaced at the next sign-in.
class PasswordHash {
public:
    static constexpr int kDefaultIterations = 210000;

    // A new hash text with a fresh salt; slow on purpose, call off the UI thread.
    static QString create(const QString& password, int iterations);
    // Compares in constant time; false for a malformed stored text.
    static bool verify(const QString& password, const QString& stored);
    // True for the old unsalted form, which should be replaced once the password is known.
    static bool isLegacy(const QString& stored);

    static QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations);
    static QString legacySha256Base64(const QString& password);
};

} // namespace vexo::core
