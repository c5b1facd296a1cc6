/*
 * Wraps OpenSSL's random source, HKDF, HMAC and AES-256-GCM, and adds a table-driven base64url
 * codec of its own. The functions keep no state between calls except the constant lookup tables,
 * which are built on first use. OpenSSL failures end in fail(), which throws; the final step of
 * aesGcmOpen is the exception and gives an empty optional. aesGcmSeal copies its input and hands
 * the copy to the in-place version, and the HMAC over one block goes through the one over parts,
 * so each algorithm has a single implementation.
 */
#include "modules/forms/tablet/tablet_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/app_error.h"

namespace vexo::forms::tablet {

namespace {

[[noreturn]] void fail(const char* what) {
    throw platform::StateError(
        QStringLiteral("Verschlüsselung fehlgeschlagen (%1).").arg(QLatin1String(what)));
}

// OpenSSL reports success as exactly 1 and failure as 0 or a negative number, so testing for
// non-zero would let some failures pass.
void check(int ok, const char* what) {
    if (ok != 1)
        fail(what);
}

// The pointer borrows the view's memory: whatever the view refers to must outlive the OpenSSL call
// that uses it.
unsigned char* bytes(QByteArrayView view) {
    // OpenSSL's parameter structs take non-const pointers for data they only read.
    return reinterpret_cast<unsigned char*>(const_cast<char*>(view.data()));
}

// Frees the cipher context on every way out, including the exceptions thrown by check() between
// the cipher steps.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Gives 0 to 63 for a character of the URL-safe alphabet and -1 for any other. The sign matters:
// the decoder ORs several results and tests only whether the outcome is negative.
int sixBits(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

} // namespace

QByteArray randomBytes(int count) {
    // The buffer starts uninitialized; a failing RAND_bytes throws, so unfilled memory is not
    // returned.
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0)
        check(RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count), "RAND_bytes");
    return out;
}

QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, int length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        fail("HKDF");
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go before the context
    // is tested, and a failure there leaks nothing.
    EVP_KDF_free(kdf);
    if (!ctx)
        fail("HKDF");
    // A writable array, because the parameter constructor takes a non-const char pointer. The
    // parameters only point at it and at the views, so all of them must live until the derivation
    // is done; length 0 makes OpenSSL measure the string.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, bytes(inputKey), size_t(inputKey.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, bytes(salt), size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, bytes(info), size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, Qt::Uninitialized);
    // The result is kept and checked only after the context is freed, since check() may throw.
    const int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), size_t(length), params);
    EVP_KDF_CTX_free(ctx);
    check(ok, "HKDF");
    return out;
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data) {
    return hmacSha256(key, {data});
}

// The boundaries between parts do not enter the result: {"ab", "c"} gives the same code as
// {"abc"}.
QByteArray hmacSha256(QByteArrayView key, std::initializer_list<QByteArrayView> parts) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);
    if (!ctx)
        fail("HMAC");
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    QByteArray out(32, Qt::Uninitialized);
    size_t outLength = 0;
    // Errors are collected in ok instead of thrown, so the context is freed at one place below.
    // Once ok is false the remaining steps are skipped.
    bool ok = EVP_MAC_init(ctx, bytes(key), size_t(key.size()), params) == 1;
    for (const QByteArrayView part : parts)
        ok = ok && (part.isEmpty() || EVP_MAC_update(ctx, bytes(part), size_t(part.size())) == 1);
    ok = ok && EVP_MAC_final(ctx, reinterpret_cast<unsigned char*>(out.data()), &outLength, 32) == 1;
    EVP_MAC_CTX_free(ctx);
    if (!ok || outLength != 32)
        fail("HMAC");
    return out;
}

GcmSealed aesGcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext) {
    GcmSealed sealed;
    sealed.ciphertext = plaintext.toByteArray();
    // The next call overwrites this buffer, so it must not share memory with another byte array.
    sealed.ciphertext.detach();
    sealed.tag = aesGcmSealInPlace(key, nonce, aad, sealed.ciphertext.data(), sealed.ciphertext.size());
    return sealed;
}

// Data must be writable for size bytes and ends up holding the ciphertext, which in GCM is as long
// as the plaintext. When a later step throws, the plaintext may already be overwritten.
QByteArray aesGcmSealInPlace(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data,
                             qsizetype size) {
    if (key.size() != 32 || nonce.size() != 12)
        fail("AES-GCM-Parameter");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        fail("AES-GCM");
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the nonce itself is read.
    check(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "AES-GCM");
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr), "AES-GCM");
    check(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)), "AES-GCM");
    int n = 0;
    // A null output pointer tells OpenSSL that these bytes are only authenticated, not encrypted;
    // they must come before the data.
    if (!aad.isEmpty())
        check(EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), int(aad.size())), "AES-GCM");
    auto* inOut = reinterpret_cast<unsigned char*>(data);
    // The AAD step left its own length in n. Reset it, or with empty data the final step would get
    // a pointer moved by that length.
    n = 0;
    if (size > 0)
        check(EVP_EncryptUpdate(ctx.get(), inOut, &n, inOut, int(size)), "AES-GCM");
    int tail = 0;
    check(EVP_EncryptFinal_ex(ctx.get(), inOut + n, &tail), "AES-GCM");
    QByteArray tag(16, Qt::Uninitialized);
    // The tag exists only after the final step has run.
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()), "AES-GCM");
    return tag;
}

// Wrong key, nonce or tag sizes throw like other failures; an empty optional means that
// authentication failed. The caller must pass the same AAD that was used for sealing.
std::optional<QByteArray> aesGcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                     QByteArrayView ciphertext, QByteArrayView tag) {
    if (key.size() != 32 || nonce.size() != 12 || tag.size() != 16)
        fail("AES-GCM-Parameter");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        fail("AES-GCM");
    check(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "AES-GCM");
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr), "AES-GCM");
    check(EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)), "AES-GCM");
    int n = 0;
    if (!aad.isEmpty())
        check(EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), int(aad.size())), "AES-GCM");
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    if (!ciphertext.isEmpty())
        check(EVP_DecryptUpdate(ctx.get(), out, &n, bytes(ciphertext), int(ciphertext.size())), "AES-GCM");
    // The expected tag must be set before the final step, which compares it with the computed one.
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, bytes(tag)), "AES-GCM");
    int tail = 0;
    // The buffer already holds decrypted but unverified bytes here; they are dropped unless the
    // tag matches.
    if (EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) != 1)
        return std::nullopt;
    return plaintext;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ. Empty views are settled first,
    // as their pointers may be null.
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

// Each three bytes take four characters; one byte left over takes two and two bytes take three.
// For 5 bytes: 5 / 3 * 4 = 4, plus 2 + 1, gives 7.
qsizetype base64UrlLength(qsizetype byteCount) {
    const qsizetype rest = byteCount % 3;
    return byteCount / 3 * 4 + (rest ? rest + 1 : 0);
}

// Writes exactly base64UrlLength(input.size()) characters and no terminating zero.
void base64UrlInto(QByteArrayView input, char* o) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Two characters per lookup: twelve bits at a time.
    static const auto pairs = [] {
        // The index holds two six-bit values, the first character in the upper half: 65 is 1 and
        // 1, so it gives "BB".
        std::array<std::array<char, 2>, 4096> t{};
        for (int i = 0; i < 4096; ++i)
            t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
        return t;
    }();
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const qsizetype whole = input.size() / 3 * 3;
    const qsizetype rest = input.size() - whole;
    for (qsizetype i = 0; i < whole; i += 3) {
        // Three bytes make 24 bits, looked up as two halves. "Man" is 0x4D616E: 0x4D6 gives "TW"
        // and 0x16E gives "Fu".
        const quint32 v = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(o, pairs[v >> 12].data(), 2);
        std::memcpy(o + 2, pairs[v & 4095].data(), 2);
        o += 4;
    }
    // The missing low bits count as zero: the single byte 0xFF becomes 63 and 48, written "_w".
    if (rest) {
        const quint32 v = quint32(in[whole]) << 16 | (rest == 2 ? quint32(in[whole + 1]) << 8 : 0);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        if (rest == 2)
            *o++ = kAlphabet[(v >> 6) & 63];
    }
}

QByteArray base64Url(QByteArrayView input) {
    QByteArray out(base64UrlLength(input.size()), Qt::Uninitialized);
    base64UrlInto(input, out.data());
    return out;
}

std::optional<QByteArray> decodeBase64Url(QByteArrayView text) {
    static const auto single = [] {
        std::array<qint8, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[c] = qint8(sixBits(char(c)));
        return t;
    }();
    // Two characters per lookup: their twelve bits, or -1 when either is outside the alphabet.
    static const auto pairs = [] {
        // The index has the first character in its low byte and the second in its high byte. Valid
        // entries reach at most 4095, so -1 stays distinct in 16 bits.
        std::vector<qint16> t(65536);
        for (int i = 0; i < 65536; ++i) {
            const int a = single[i & 0xFF], b = single[i >> 8];
            t[i] = qint16((a | b) < 0 ? -1 : a << 6 | b);
        }
        return t;
    }();
    // Padding is welcome but not needed; when there, it fills the last group of four.
    if (text.size() % 4 == 0 && text.endsWith('='))
        text.chop(text.endsWith("==") ? 2 : 1);
    const qsizetype size = text.size();
    // One character left over carries six bits, too few for a byte.
    if (size % 4 == 1)
        return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype whole = size / 4 * 4;
    const qsizetype rest = size - whole;
    // Seven characters are one group of four plus three: 3 + 2 = 5 bytes.
    QByteArray out(whole / 4 * 3 + (rest ? rest - 1 : 0), Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int invalid = 0;
    for (qsizetype i = 0; i < whole; i += 4) {
        const int high = pairs[in[i] | in[i + 1] << 8];
        const int low = pairs[in[i + 2] | in[i + 3] << 8];
        // A -1 from any group keeps this negative, so one test after the loop is enough; bytes
        // written from bad groups are discarded there.
        invalid |= high | low;
        const quint32 v = quint32(high) << 12 | quint32(low & 0xFFF);
        o[0] = uchar(v >> 16);
        o[1] = uchar(v >> 8);
        o[2] = uchar(v);
        o += 3;
    }
    if (invalid < 0)
        return std::nullopt;
    if (rest) {
        // Two characters hold 12 bits for one byte, leaving four spare; three hold 18 for two
        // bytes, leaving two. "_w" passes (48 & 0x0F is 0), "_x" is refused (49 & 0x0F is 1).
        const int a = single[in[whole]], b = single[in[whole + 1]], c = rest == 3 ? single[in[whole + 2]] : 0;
        if ((a | b | c) < 0)
            return std::nullopt;
        // The bits below the last whole byte must be zero, or two texts would give the same bytes.
        if ((rest == 2 && (b & 0x0F)) || (rest == 3 && (c & 0x03)))
            return std::nullopt;
        const quint32 v = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6;
        *o++ = uchar(v >> 16);
        if (rest == 3)
            *o++ = uchar(v >> 8);
    }
    return out;
}

} // namespace vexo::forms::tablet
