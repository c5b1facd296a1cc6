#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>
#include <optional>

namespace vexo::forms::tablet {

// Thin wrappers over OpenSSL for the tablet link. Failures of OpenSSL itself throw StateError;
// an AES-GCM tag that does not match is reported by aesGcmOpen returning nothing.

// Bytes from the operating system's secure random source.
QByteArray randomBytes(int count);

// RFC 5869 HKDF with SHA-256.
QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, int length);

// HMAC-SHA256 (32 bytes).
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);
// HMAC-SHA256 over the parts one after the other, without joining them first.
QByteArray hmacSha256(QByteArrayView key, std::initializer_list<QByteArrayView> parts);

struct GcmSealed {
    QByteArray ciphertext;
    QByteArray tag; // 16 bytes
};

// AES-256-GCM with a 12-byte nonce; the key must be 32 bytes.
GcmSealed aesGcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext);
// Encrypts the bytes where they are; returns the tag.
QByteArray aesGcmSealInPlace(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data,
                             qsizetype size);
// The plaintext, or nothing when the tag does not match.
std::optional<QByteArray> aesGcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                     QByteArrayView ciphertext, QByteArrayView tag);

// Compares without stopping at the first difference; different lengths are unequal.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// base64url (RFC 4648 section 5) without "=".
QByteArray base64Url(QByteArrayView bytes);
// The same written to out, which holds base64UrlLength(bytes.size()) characters.
qsizetype base64UrlLength(qsizetype byteCount);
void base64UrlInto(QByteArrayView bytes, char* out);
// Strict reverse of base64Url: only the URL-safe alphabet, "=" only as the padding of the last group,
// no whitespace, and no other bits in the last character than the bytes need. Nothing when the text
// breaks any of these.
std::optional<QByteArray> decodeBase64Url(QByteArrayView text);

} // namespace vexo::forms::tablet
