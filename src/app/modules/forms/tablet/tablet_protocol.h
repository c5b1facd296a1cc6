#pragma once

#include <QByteArray>
#include <QString>

namespace vexo::forms::tablet {

// The fixed texts and numbers shared with the Vexoforms receiver app on the tablet. They are part of
// the wire contract: the app derives the same keys and MACs from them, so a change here breaks every
// paired tablet. Never change one without a new envelope version on both sides.

// Version number carried in every envelope (`v`) and in the pairing QR payload.
inline constexpr int kEnvelopeVersion = 2;

// HKDF salt of the AES key: this prefix directly followed by the pairing id (14 characters).
inline constexpr QLatin1StringView kEncryptionSaltPrefix{"vexoforms-enc|"};
// HKDF salt of the MAC key: this prefix directly followed by the pairing id (15 characters).
inline constexpr QLatin1StringView kMacSaltPrefix{"vexoforms-hmac|"};
// HKDF info, the same for both keys (18 characters).
inline constexpr QLatin1StringView kKeyInfoLabel{"vexoforms-transfer"};
// First characters of the MAC input of a job sent to the tablet.
inline constexpr QLatin1StringView kRequestMacLabel{"REQ|"};
// First characters of the MAC input of a completed form sent back by the tablet.
inline constexpr QLatin1StringView kResponseMacLabel{"RES|"};
// First characters of the MAC input of an authenticated cancel sent by the tablet.
inline constexpr QLatin1StringView kCancelMacLabel{"CAN|"};

// Sizes of the random and derived values, in bytes.
inline constexpr int kPairingIdBytes = 16;
inline constexpr int kSecretBytes = 32;
inline constexpr int kKeyBytes = 32;
inline constexpr int kNonceBytes = 12;
inline constexpr int kTagBytes = 16;
inline constexpr int kMacBytes = 32;

// A heartbeat is accepted only this close to the PC's clock, in either direction.
inline constexpr qint64 kHeartbeatSkewMs = 300000;

// Secure-store key of a pairing's secret: this prefix followed by the pairing id.
inline constexpr QLatin1StringView kSecretKeyPrefix{"vexoforms_tablet_pairing_"};

static_assert(kEncryptionSaltPrefix.size() == 14);
static_assert(kMacSaltPrefix.size() == 15);
static_assert(kKeyInfoLabel.size() == 18);
static_assert(kRequestMacLabel.size() == 4 && kResponseMacLabel.size() == 4 && kCancelMacLabel.size() == 4);

} // namespace vexo::forms::tablet
