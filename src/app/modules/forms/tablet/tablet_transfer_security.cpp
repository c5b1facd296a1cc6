/*
 * Creates pairings, derives their keys, and seals, authenticates and opens the JSON envelopes
 * exchanged with a tablet. A pairing's secret goes into the store once and is read back for later
 * transfers; both envelope directions derive an encryption key and a MAC key from it. Outgoing
 * bodies are serialized, encrypted, encoded and then authenticated, while incoming envelopes pass
 * the same stages backwards, with the MAC checked before anything is decoded. Heartbeat and cancel
 * messages have MACs of their own over short texts. The class keeps no state, so callers pass the
 * secret or keys each time.
 */
#include "modules/forms/tablet/tablet_transfer_security.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/secret_store.h"
#include "modules/forms/tablet/tablet_crypto.h"
#include "modules/forms/tablet/tablet_protocol.h"
#include "modules/forms/tablet/tablet_protocol_error.h"

namespace vexo::forms::tablet {

namespace {

using json = nlohmann::ordered_json;
using Reason = TabletProtocolError::Reason;

// The two directions cover different members: a request also authenticates callbackUrl, a response
// does not.
enum class Layout { Request, Response };

// The members of a MAC input: texts as they stand, anything else as JSON, missing as "null". The
// views point into the envelope or into the scratch texts, which outlive them.
class MacMembers {
public:
    explicit MacMembers(const json& envelope)
        : m_envelope(envelope) {}

    // Asks for one member of the MAC input. A text is returned as a view of the envelope's own
    // string, so several MB of ciphertext are not copied here.
    QByteArrayView operator()(const char* key) {
        const auto it = m_envelope.find(key);
        if (it != m_envelope.end() && it->is_string()) {
            const std::string& text = it->get_ref<const std::string&>();
            return QByteArrayView(text.data(), qsizetype(text.size()));
        }
        // Each member that is not a text takes a new slot. The array never moves its strings, so
        // views handed out earlier stay valid while later slots are filled. Eight slots are enough
        // for one MAC, as the longer layout asks for seven members; use a new object for the next
        // MAC.
        std::string& kept = m_scratch[m_used++];
        kept = it == m_envelope.end() ? std::string("null") : it->dump();
        return QByteArrayView(kept.data(), qsizetype(kept.size()));
    }

private:
    const json& m_envelope;
    std::array<std::string, 8> m_scratch;
    size_t m_used = 0;
};

// Joins the members with bars in a fixed order that both sides must share. The label already ends
// in a bar, so none follows it: a version 2 request starts with "REQ|2|" and the pairing id comes
// next. The different labels keep a request's MAC from being valid for a response.
QString calculateMac(const json& envelope, const QByteArray& macKey, Layout layout) {
    MacMembers m(envelope);
    const QByteArrayView bar("|");
    QByteArray mac;
    if (layout == Layout::Request) {
        const QByteArrayView label(kRequestMacLabel.data(), kRequestMacLabel.size());
        mac = hmacSha256(macKey, {label, m("v"), bar, m("pairingId"), bar, m("jobId"), bar, m("callbackUrl"),
                                  bar, m("nonce"), bar, m("ciphertext"), bar, m("tag")});
    } else {
        const QByteArrayView label(kResponseMacLabel.data(), kResponseMacLabel.size());
        mac = hmacSha256(macKey, {label, m("v"), bar, m("pairingId"), bar, m("jobId"), bar, m("nonce"), bar,
                                  m("ciphertext"), bar, m("tag")});
    }
    return QString::fromLatin1(base64Url(mac));
}

// True when every byte is printable ASCII other than '"' and '\\': eight bytes at a time, since the
// text is a few MB of Base64.
bool needsNoEscaping(const std::string& text) {
    // Dividing all ones by 255 gives 0x01 in each of the eight bytes; multiplying that by a byte
    // value repeats the value in all eight.
    constexpr quint64 kOnes = ~quint64(0) / 255;
    constexpr quint64 kHigh = kOnes * 0x80;
    // Nonzero exactly when at least one byte of x is zero: subtracting 1 from a zero byte sets its
    // high bit, and ~x discards bytes that had the high bit set before.
    const auto hasZero = [](quint64 x) {
        return (x - kOnes) & ~x & kHigh;
    };
    // Turns each unwanted case into a high bit or a zero byte. Bytes from 0x80 up have the high
    // bit. Control characters below 0x20 have both 0x60 bits clear: a line feed, 0x0A, gives 0,
    // while 'A', 0x41, gives 0x40. XOR with a quote, backslash or 0x7F gives 0 just where the byte
    // is equal.
    const auto special = [&](quint64 x) {
        return (x & kHigh) | hasZero(x & ~kHigh & (kOnes * 0x60)) | hasZero(x ^ (kOnes * '"')) |
               hasZero(x ^ (kOnes * '\\')) | hasZero(x ^ (kOnes * 0x7F));
    };
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        quint64 word;
        // memcpy allows a read from any alignment. The byte order of the word does not matter,
        // since the test treats all eight bytes alike.
        std::memcpy(&word, text.data() + i, 8);
        if (special(word))
            return false;
    }
    // Checks the up to seven bytes left over: a text of 20 bytes takes two words and then four
    // single bytes. The conditions must match those of the word test.
    for (; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u >= 0x7F || u == '"' || u == '\\')
            return false;
    }
    return true;
}

// Compact JSON exactly as dump() writes it; long texts that need no escaping (the Base64 of the PDF)
// are copied in one go instead of character by character.
void appendString(std::string& out, const std::string& text) {
    const bool plain = needsNoEscaping(text);
    if (!plain) {
        // The library does the escaping here and throws when the text is not valid UTF-8. Taking
        // this path without need costs time but does not change the result.
        out += json(text).dump();
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// Room for the compact JSON: the texts' lengths and a little for the rest.
qsizetype compactSizeHint(const json& value) {
    // Escaping is not counted, so this is a hint for reserve() and not an upper limit. For
    // {"a":"xyz"} it gives 16 + 1 + (3 + 16) = 36, while the text has 11 characters.
    if (value.is_string())
        return qsizetype(value.get_ref<const std::string&>().size()) + 16;
    qsizetype size = 16;
    if (value.is_object())
        for (const auto& [key, member] : value.items())
            size += qsizetype(key.size()) + compactSizeHint(member);
    else if (value.is_array())
        for (const json& element : value)
            size += compactSizeHint(element);
    return size;
}

// Walks objects and arrays recursively. Members come out in the order they were inserted, because
// ordered_json keeps it.
void appendCompact(std::string& out, const json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            appendCompact(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const json& element : value) {
            if (!first)
                out += ',';
            first = false;
            appendCompact(out, element);
        }
        out += ']';
    } else if (value.is_string()) {
        appendString(out, value.get_ref<const std::string&>());
    } else {
        out += value.dump();
    }
}

// A byte value of an envelope: a base64url text of exactly the expected length (any when < 0).
QByteArray decodeMember(const json& envelope, const char* key, qsizetype expectedLength) {
    // A missing member, one that is not a text, a failed decoding and a wrong length are all
    // reported as Malformed, so the caller needs no checks of its own.
    const auto it = envelope.find(key);
    if (it == envelope.end() || !it->is_string())
        throw TabletProtocolError(Reason::Malformed);
    const std::string& text = it->get_ref<const std::string&>();
    std::optional<QByteArray> decoded = decodeBase64Url(QByteArrayView(text.data(), qsizetype(text.size())));
    if (!decoded || (expectedLength >= 0 && decoded->size() != expectedLength))
        throw TabletProtocolError(Reason::Malformed);
    return std::move(*decoded);
}

// Returns false instead of throwing for a missing or non-text member, which lets the caller report
// it as a mismatch.
bool stringMemberEquals(const json& envelope, const char* key, const QString& expected) {
    const auto it = envelope.find(key);
    return it != envelope.end() && it->is_string() &&
           QString::fromStdString(it->get_ref<const std::string&>()) == expected;
}

} // namespace

QString TabletTransferSecurity::secretKey(const QString& pairingId) {
    return kSecretKeyPrefix + pairingId;
}

// The store is held by reference across the await and must live until the task completes. The
// pairing is handed out after the write has finished; if the write throws, the caller gets no
// pairing.
QCoro::Task<TabletPairing> TabletTransferSecurity::createPairing(core::SecretStore& store) {
    TabletPairing pairing;
    pairing.pairingId = QString::fromLatin1(base64Url(randomBytes(kPairingIdBytes)));
    pairing.secret = QString::fromLatin1(base64Url(randomBytes(kSecretBytes)));
    const QString key = secretKey(pairing.pairingId);
    QCoro::Task<> writing = store.write(key, pairing.secret);
    co_await std::move(writing);
    co_return pairing;
}

// The id is taken by value so that the coroutine owns it, even when the caller's string is gone
// before the task resumes.
QCoro::Task<std::optional<QString>> TabletTransferSecurity::readSecret(core::SecretStore& store,
                                                                       QString pairingId) {
    if (pairingId.isEmpty())
        co_return std::nullopt;
    const QString key = secretKey(pairingId);
    QCoro::Task<std::optional<QString>> reading = store.read(key);
    std::optional<QString> secret = co_await std::move(reading);
    // An empty stored text counts as no secret, so callers have one case to handle.
    if (secret && secret->isEmpty())
        secret.reset();
    co_return secret;
}

json TabletTransferSecurity::pairingQrPayload(const QString& pairingServerUrl, const TabletPairing& pairing,
                                              int callbackPort) {
    const QUrl url(pairingServerUrl);
    // Keeps the scheme and host of the server URL and puts callbackPort in place of its port; a
    // path is dropped. With port 9000 in the URL and callbackPort 8080, the result ends in
    // ":8080".
    const QString pcBaseUrl =
        url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') + QString::number(callbackPort);
    json payload = json::object();
    payload["v"] = kEnvelopeVersion;
    payload["url"] = pairingServerUrl.toStdString();
    payload["pcBaseUrl"] = pcBaseUrl.toStdString();
    payload["callbackPort"] = callbackPort;
    payload["pairingTestUrl"] =
        (pairingServerUrl + QStringLiteral("/pairing-test?pairingId=") + pairing.pairingId).toStdString();
    payload["pairingId"] = pairing.pairingId.toStdString();
    // The payload carries the secret itself, so its text has to be handled as a secret wherever it
    // is shown or copied.
    payload["secret"] = pairing.secret.toStdString();
    return payload;
}

// Both keys come from the same decoded secret and the same info; the salt prefix alone makes them
// differ. The id is part of the salt, so the same secret under another pairing id gives other
// keys.
TransferKeys TabletTransferSecurity::deriveKeys(const QString& pairingId, const QString& secret) {
    const std::optional<QByteArray> inputKey = decodeBase64Url(secret.toLatin1());
    if (!inputKey || inputKey->isEmpty())
        throw TabletProtocolError(Reason::Malformed);
    const QByteArray id = pairingId.toUtf8();
    const QByteArray info = QByteArray(kKeyInfoLabel.data(), kKeyInfoLabel.size());
    TransferKeys keys;
    keys.encryptionKey =
        hkdfSha256(*inputKey, QByteArray(kEncryptionSaltPrefix.data(), kEncryptionSaltPrefix.size()) + id,
                   info, kKeyBytes);
    keys.macKey =
        hkdfSha256(*inputKey, QByteArray(kMacSaltPrefix.data(), kMacSaltPrefix.size()) + id, info, kKeyBytes);
    return keys;
}

json TabletTransferSecurity::encryptRequest(const json& body, const QString& pairingId, const QString& secret,
                                            const QString& jobId, const QString& callbackUrl) {
    const TransferKeys keys = deriveKeys(pairingId, secret);
    // The encryption key is the same for every envelope of a pairing, so each one needs a new
    // nonce: repeating a nonce under one key breaks AES-GCM.
    const QByteArray nonce = randomBytes(kNonceBytes);
    std::string sealed;
    sealed.reserve(size_t(compactSizeHint(body)));
    appendCompact(sealed, body);
    // Overwrites the JSON in sealed with its ciphertext of the same length. The pairing id passed
    // here has to be passed again when opening, or the tag does not match.
    const QByteArray tag = aesGcmSealInPlace(keys.encryptionKey, nonce, pairingId.toUtf8(), sealed.data(),
                                             qsizetype(sealed.size()));
    std::string ciphertext(size_t(base64UrlLength(qsizetype(sealed.size()))), '\0');
    base64UrlInto(QByteArrayView(sealed.data(), qsizetype(sealed.size())), ciphertext.data());
    sealed = std::string();
    json envelope = json::object();
    envelope["v"] = kEnvelopeVersion;
    envelope["pairingId"] = pairingId.toStdString();
    envelope["jobId"] = jobId.toStdString();
    envelope["callbackUrl"] = callbackUrl.toStdString();
    envelope["nonce"] = base64Url(nonce).toStdString();
    envelope["ciphertext"] = std::move(ciphertext);
    envelope["tag"] = base64Url(tag).toStdString();
    // Comes last because it reads the finished members: one not yet set would enter the MAC as
    // "null".
    envelope["mac"] = calculateMac(envelope, keys.macKey, Layout::Request).toStdString();
    return envelope;
}

QByteArray TabletTransferSecurity::decryptResponse(const json& envelope, const QString& pairingId,
                                                   const QString& secret, const QString& jobId) {
    if (!envelope.is_object())
        throw TabletProtocolError(Reason::Malformed);
    const auto version = envelope.find("v");
    // The version must be a JSON integer; the text "2" or the number 2.0 is refused as a mismatch.
    const bool versionOk = version != envelope.end() && version->is_number_integer() &&
                           version->get<std::int64_t>() == kEnvelopeVersion;
    if (!versionOk || !stringMemberEquals(envelope, "pairingId", pairingId) ||
        !stringMemberEquals(envelope, "jobId", jobId))
        throw TabletProtocolError(Reason::Mismatch);

    const TransferKeys keys = deriveKeys(pairingId, secret);
    const auto mac = envelope.find("mac");
    if (mac == envelope.end() || !mac->is_string())
        throw TabletProtocolError(Reason::Unauthenticated);
    // The MAC input names its members; the received mac is not among them.
    const QString expected = calculateMac(envelope, keys.macKey, Layout::Response);
    if (!macEquals(QString::fromStdString(mac->get_ref<const std::string&>()), expected))
        throw TabletProtocolError(Reason::Unauthenticated);

    // Decoded only after the MAC has matched, which covers these members as the texts received.
    // The ciphertext may have any length, hence -1.
    const QByteArray nonce = decodeMember(envelope, "nonce", kNonceBytes);
    const QByteArray ciphertext = decodeMember(envelope, "ciphertext", -1);
    const QByteArray tag = decodeMember(envelope, "tag", kTagBytes);
    std::optional<QByteArray> plaintext =
        aesGcmOpen(keys.encryptionKey, nonce, pairingId.toUtf8(), ciphertext, tag);
    if (!plaintext)
        throw TabletProtocolError(Reason::Cipher);
    return std::move(*plaintext);
}

QString TabletTransferSecurity::heartbeatMac(const QString& secret, const QString& pairingId,
                                             const QString& receiverUrl, qint64 timestamp) {
    // Uses the decoded secret directly as the key, not the derived MAC key. The input has no label
    // or version: it is the id, the URL and the decimal timestamp, joined with bars.
    const std::optional<QByteArray> key = decodeBase64Url(secret.toLatin1());
    if (!key || key->isEmpty())
        return {};
    const QByteArray input =
        pairingId.toUtf8() + '|' + receiverUrl.toUtf8() + '|' + QByteArray::number(timestamp);
    return QString::fromLatin1(base64Url(hmacSha256(*key, input)));
}

QString TabletTransferSecurity::cancelMac(const TransferKeys& keys, const QString& pairingId,
                                          const QString& jobId) {
    // For version 2 the input is "CAN|2|", the pairing id, a bar and the job id. It shares the MAC
    // key with the envelopes, and the label keeps the two kinds apart.
    const QByteArray input = QByteArray(kCancelMacLabel.data(), kCancelMacLabel.size()) +
                             QByteArray::number(kEnvelopeVersion) + '|' + pairingId.toUtf8() + '|' +
                             jobId.toUtf8();
    return QString::fromLatin1(base64Url(hmacSha256(keys.macKey, input)));
}

// An empty expected text never matches. heartbeatMac returns one for a malformed secret, and
// without this test an empty received MAC would then be accepted.
bool TabletTransferSecurity::macEquals(const QString& received, const QString& expected) {
    return !expected.isEmpty() && constantTimeEquals(received.toUtf8(), expected.toUtf8());
}

} // namespace vexo::forms::tablet
