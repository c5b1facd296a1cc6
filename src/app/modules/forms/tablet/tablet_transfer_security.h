#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/coro.h"

namespace vexo::core {
class SecretStore;
}

namespace vexo::forms::tablet {

// A new pairing while the pairing dialog runs: both texts base64url without "=".
struct TabletPairing {
    QString pairingId; // 16 random bytes, 22 characters
    QString secret;    // 32 random bytes, 43 characters
};

// The two keys of one pairing, derived anew for every envelope and never stored.
struct TransferKeys {
    QByteArray encryptionKey; // AES-256-GCM
    QByteArray macKey;        // HMAC-SHA256 of the envelope MACs
};

// Pairing data, keys and envelopes of every transfer between the PC and a tablet. Envelopes are
// sealed and opened in one go on the calling thread: a 5 MB form takes milliseconds.
class TabletTransferSecurity {
public:
    TabletTransferSecurity() = delete;

    // The secure-store key of a pairing's secret.
    static QString secretKey(const QString& pairingId);

    // A random pairing id and secret; the secret is in the store when the task completes.
    static QCoro::Task<TabletPairing> createPairing(core::SecretStore& store);
    // The pairing's secret, or nothing when the store has none for it.
    static QCoro::Task<std::optional<QString>> readSecret(core::SecretStore& store, QString pairingId);

    // What the QR code carries (members in the order the tablet app expects).
    static nlohmann::ordered_json pairingQrPayload(const QString& pairingServerUrl,
                                                   const TabletPairing& pairing, int callbackPort);

    // Throws TabletProtocolError (Malformed) when the secret is not a valid base64url text.
    static TransferKeys deriveKeys(const QString& pairingId, const QString& secret);

    // Seals the compact JSON of body for the tablet: the request envelope for its /process.
    static nlohmann::ordered_json encryptRequest(const nlohmann::ordered_json& body, const QString& pairingId,
                                                 const QString& secret, const QString& jobId,
                                                 const QString& callbackUrl);
    // Checks version, pairing and job, then the MAC, then opens the ciphertext: the completed PDF.
    // Throws TabletProtocolError with the first check that fails.
    static QByteArray decryptResponse(const nlohmann::ordered_json& envelope, const QString& pairingId,
                                      const QString& secret, const QString& jobId);

    // The MAC of a heartbeat, keyed with the secret's own bytes; empty when the secret is malformed.
    static QString heartbeatMac(const QString& secret, const QString& pairingId, const QString& receiverUrl,
                                qint64 timestamp);
    // The MAC of an authenticated cancel of a job.
    static QString cancelMac(const TransferKeys& keys, const QString& pairingId, const QString& jobId);
    // Constant-time comparison of a received MAC text with the expected one.
    static bool macEquals(const QString& received, const QString& expected);
};

} // namespace vexo::forms::tablet
