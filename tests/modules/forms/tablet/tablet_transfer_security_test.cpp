/*
 * Checks the PC's side of the sealed messages against the tablet's side as FakeTablet plays it.
 * Requests sealed by the PC are opened by the tablet, responses sealed by the tablet are opened by
 * the PC, and keys and MACs made by both must be equal. The tampering cases start from a valid
 * response, change one thing and, where needed, sign it again, so that the refusal comes from the
 * check under test and not from the MAC. Pairing id, secret and job are the same constants
 * throughout, because both sides derive their keys from the first two.
 */
#include <QRegularExpression>

#include <functional>

#include "fakes/fake_tablet.h"
#include "modules/forms/tablet/tablet_protocol_error.h"
#include "modules/forms/tablet/tablet_transfer_security.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::forms::tablet {
namespace {

using json = nlohmann::ordered_json;
using Reason = TabletProtocolError::Reason;
using test::FakeTablet;

const QString kPairingId = QStringLiteral("AAECAwQFBgcICQoLDA0ODw");
const QString kSecret = QStringLiteral("ICIaReQrIsggQYflDZ7sFsGuMtL4FMR3ZBp6Pie9Bk1");
const QString kJob = QStringLiteral("job-7");

// Gives a member as it enters the MAC input: a string without its quotes, anything else as its
// JSON text, a missing one as "null". The number 2 and the text "2" thus give the same input, so
// the MAC alone cannot tell them apart.
QByteArray text(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end())
        return "null";
    return it->is_string() ? QByteArray::fromStdString(it->get<std::string>())
                           : QByteArray::fromStdString(it->dump());
}

// Recomputes the response MAC the way the tablet does, so that a change passes the MAC check.
void resign(json& e, const QString& pairingId = kPairingId, const QString& secret = kSecret) {
    // Removing the old MAC first puts the new one at the end again, since this JSON type keeps the
    // order of insertion.
    e.erase("mac");
    // The order of the fields and the '|' between them must match the PC's side exactly. The
    // pairing id in the input is the one in the envelope, while the parameter just selects the
    // key, so the two can be made to disagree.
    const QByteArray input = "RES|" + text(e, "v") + '|' + text(e, "pairingId") + '|' + text(e, "jobId") +
                             '|' + text(e, "nonce") + '|' + text(e, "ciphertext") + '|' + text(e, "tag");
    e["mac"] =
        FakeTablet::b64url(FakeTablet::hmac(FakeTablet::macKeyOf(pairingId, secret), input)).toStdString();
}

// Decodes, changes one bit and encodes again, so the result is still valid base64url of the same
// length and is refused for its content, not for its form. The input must hold at least one byte.
std::string flipFirst(const std::string& b64) {
    QByteArray bytes = FakeTablet::unb64url(QByteArray::fromStdString(b64));
    bytes[0] = char(bytes[0] ^ 0x01);
    return FakeTablet::b64url(bytes).toStdString();
}

TEST(TabletTransferSecurityTest, CreatesPairingsAndStoresTheSecret) {
    test::MemorySecretStore store;
    const TabletPairing pairing = test::runSync(TabletTransferSecurity::createPairing(store));
    // Base64url without padding takes 22 characters for 16 bytes and 43 for 32 bytes.
    EXPECT_EQ(pairing.pairingId.size(), 22);
    EXPECT_EQ(pairing.secret.size(), 43);
    EXPECT_FALSE(pairing.secret.contains('='));
    EXPECT_EQ(store.entries.value("vexoforms_tablet_pairing_" + pairing.pairingId), pairing.secret);
    EXPECT_EQ(test::runSync(TabletTransferSecurity::readSecret(store, pairing.pairingId)), pairing.secret);
    // An id without a stored secret gives no value, which is different from an empty secret.
    EXPECT_EQ(test::runSync(TabletTransferSecurity::readSecret(store, "unknown")), std::nullopt);
    EXPECT_NE(test::runSync(TabletTransferSecurity::createPairing(store)).pairingId, pairing.pairingId);
}

TEST(TabletTransferSecurityTest, QrPayloadMembersInOrder) {
    const json payload =
        TabletTransferSecurity::pairingQrPayload("http://192.168.1.20:45125", {kPairingId, kSecret}, 8081);
    EXPECT_EQ(payload.dump(),
              "{\"v\":2,\"url\":\"http://192.168.1.20:45125\",\"pcBaseUrl\":\"http://192.168.1.20:8081\","
              "\"callbackPort\":8081,\"pairingTestUrl\":\"http://192.168.1.20:45125/pairing-test?"
              "pairingId=AAECAwQFBgcICQoLDA0ODw\",\"pairingId\":\"AAECAwQFBgcICQoLDA0ODw\",\"secret\":"
              "\"ICIaReQrIsggQYflDZ7sFsGuMtL4FMR3ZBp6Pie9Bk1\"}");
}

TEST(TabletTransferSecurityTest, RequestOpensOnTheTablet) {
    json body = json::object();
    body["pdf_bytes"] = "JVBERi0xLjcK";
    // The umlaut takes two bytes in UTF-8, so a wrong conversion on the way to the tablet would
    // change the body.
    body["config"] = json{{"print_only", false}, {"custom_name", "Anamnese Ä"}};
    const json envelope = TabletTransferSecurity::encryptRequest(body, kPairingId, kSecret, kJob,
                                                                 "http://192.168.1.20:8081/result/job-7");
    std::vector<std::string> keys;
    for (const auto& [key, value] : envelope.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "pairingId", "jobId", "callbackUrl", "nonce", "ciphertext",
                                              "tag", "mac"}));
    // A nonce of 12 bytes gives 16 characters, a tag of 16 bytes gives 22 and a MAC of 32 bytes
    // gives 43.
    EXPECT_EQ(envelope["nonce"].get<std::string>().size(), 16u);
    EXPECT_EQ(envelope["tag"].get<std::string>().size(), 22u);
    EXPECT_EQ(envelope["mac"].get<std::string>().size(), 43u);
    EXPECT_FALSE(QByteArray::fromStdString(envelope.dump()).contains('='));
    EXPECT_EQ(FakeTablet::openRequest(envelope, kSecret), body);

    // The request MAC covers the callback URL.
    json redirected = envelope;
    redirected["callbackUrl"] = "http://10.0.0.66:8081/result/job-7";
    EXPECT_EQ(FakeTablet::openRequest(redirected, kSecret), std::nullopt);
}

TEST(TabletTransferSecurityTest, BodyTextsSurviveTheSealWhateverTheyHold) {
    // Characters that JSON must escape stand at different places: the quote is the eighth
    // character, the backslash the ninth, the line feed comes after 4096 plain ones. The text with
    // the zero byte needs its length of 5, or it would end after "nul".
    const std::string texts[] = {"",
                                 "abcdefgh",
                                 "abcdefg\"",
                                 "abcdefgh\\ij",
                                 "tab\there",
                                 std::string("nul\0x", 5),
                                 "del\x7f",
                                 "Grüße",
                                 std::string(4096, 'A') + "\n",
                                 "1234567\x1f"};
    for (const std::string& text : texts) {
        json body = json::object();
        body["text"] = text;
        // The same text once more inside an array, next to a number, null and a boolean, so that
        // nested values are covered too.
        body["list"] = json::array({text, 1, nullptr, true});
        const json envelope = TabletTransferSecurity::encryptRequest(body, kPairingId, kSecret, kJob, "u");
        EXPECT_EQ(FakeTablet::openRequest(envelope, kSecret), body) << text;
    }
}

TEST(TabletTransferSecurityTest, ResponseFromTheTabletOpens) {
    // The content has a line feed and bytes above 0x7f, and it must come back byte for byte.
    const QByteArray pdf = "%PDF-1.7\n\xe2\x9c\x93 ausgefuellt";
    const json envelope = FakeTablet::sealResponse(kPairingId, kSecret, kJob, pdf);
    EXPECT_EQ(TabletTransferSecurity::decryptResponse(envelope, kPairingId, kSecret, kJob), pdf);
}

TEST(TabletTransferSecurityTest, TamperedResponsesAreRefusedAtTheRightCheck) {
    const QString otherSecret = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    const QString otherPairing = QStringLiteral("ZZZZZZZZZZZZZZZZZZZZZQ");
    // expected is the reason the refusal must give. An altered envelope that is refused for
    // another reason fails the test as well.
    struct Case {
        const char* name;
        std::function<void(json&)> tamper;
        Reason expected;
    } cases[] = {
        {"v as text",
         [](json& e) {
             // text() gives "2" for both the number and the string, so the MAC still fits and the
             // type of v itself has to be checked.
             e["v"] = "2";
             resign(e);
         },
         Reason::Mismatch},
        {"v 3",
         [](json& e) {
             e["v"] = 3;
             resign(e);
         },
         Reason::Mismatch},
        {"jobId mismatch with a correct MAC",
         [](json& e) {
             e["jobId"] = "job-8";
             resign(e);
         },
         Reason::Mismatch},
        {"other pairing id",
         [](json& e) {
             e["pairingId"] = "x";
             resign(e);
         },
         Reason::Mismatch},
        {"missing mac", [](json& e) { e.erase("mac"); }, Reason::Unauthenticated},
        {"numeric mac", [](json& e) { e["mac"] = 42; }, Reason::Unauthenticated},
        {"mac one character short", [](json& e) { e["mac"] = e["mac"].get<std::string>().substr(1); },
         Reason::Unauthenticated},
        {"ciphertext changed, MAC not", [](json& e) { e["ciphertext"] = flipFirst(e["ciphertext"]); },
         Reason::Unauthenticated},
        {"changed tag with recomputed MAC",
         [](json& e) {
             // The new MAC covers the changed tag and passes, so just the AES-GCM check is left to
             // notice it.
             e["tag"] = flipFirst(e["tag"]);
             resign(e);
         },
         Reason::Cipher},
        {"changed ciphertext with recomputed MAC",
         [](json& e) {
             e["ciphertext"] = flipFirst(e["ciphertext"]);
             resign(e);
         },
         Reason::Cipher},
        {"numeric nonce",
         [](json& e) {
             e["nonce"] = 123456;
             resign(e);
         },
         Reason::Malformed},
        {"missing tag",
         [](json& e) {
             // Signed again without the member, the MAC input holds "null" in its place. The MAC
             // is therefore correct and the missing field has to be found by itself.
             e.erase("tag");
             resign(e);
         },
         Reason::Malformed},
        {"nonce of 8 bytes",
         [](json& e) {
             // Valid base64url, but 8 bytes where the nonce needs 12. The tag of 12 bytes below
             // fails in the same way, as it needs 16.
             e["nonce"] = FakeTablet::b64url(QByteArray(8, 'n')).toStdString();
             resign(e);
         },
         Reason::Malformed},
        {"tag of 12 bytes",
         [](json& e) {
             e["tag"] = FakeTablet::b64url(QByteArray(12, 't')).toStdString();
             resign(e);
         },
         Reason::Malformed},
        {"nonce with padding",
         [](json& e) {
             // The 12 bytes of a nonce fill their 16 characters exactly, so no padding belongs
             // there and the two signs are beyond the group.
             e["nonce"] = e["nonce"].get<std::string>() + "==";
             resign(e);
         },
         Reason::Malformed},
        {"ciphertext with a blank",
         [](json& e) {
             e["ciphertext"] = " " + e["ciphertext"].get<std::string>();
             resign(e);
         },
         Reason::Malformed},
        {"sealed with another pairing's keys",
         [&](json& e) { e = FakeTablet::sealResponse(kPairingId, otherSecret, kJob, "pdf"); },
         Reason::Unauthenticated},
        {"MAC made with the same secret under another pairing id",
         [&](json& e) { resign(e, otherPairing, kSecret); }, Reason::Unauthenticated},
    };
    for (const Case& c : cases) {
        // Sealed anew for every case, so that one change cannot reach the next case.
        json envelope = FakeTablet::sealResponse(kPairingId, kSecret, kJob, "%PDF-1.7 ok");
        c.tamper(envelope);
        try {
            TabletTransferSecurity::decryptResponse(envelope, kPairingId, kSecret, kJob);
            // Reached when nothing was thrown, which means the altered response was accepted. An
            // exception of another type is not caught here and fails the test too.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const TabletProtocolError& e) {
            EXPECT_EQ(int(e.reason()), int(c.expected)) << c.name << ": " << e.message().toStdString();
        }
    }
}

TEST(TabletTransferSecurityTest, KeysDifferPerPairingAndHeartbeatMacMatchesTheTablet) {
    // Both derivations use the same secret, so the difference shows that the pairing id enters the
    // keys. The encryption key and the MAC key of one pairing must differ as well.
    const TransferKeys a = TabletTransferSecurity::deriveKeys(kPairingId, kSecret);
    const TransferKeys b =
        TabletTransferSecurity::deriveKeys(QStringLiteral("ZZZZZZZZZZZZZZZZZZZZZQ"), kSecret);
    EXPECT_NE(a.encryptionKey, b.encryptionKey);
    EXPECT_NE(a.macKey, b.macKey);
    EXPECT_NE(a.encryptionKey, a.macKey);
    EXPECT_EQ(a.macKey, FakeTablet::macKeyOf(kPairingId, kSecret));
    // Both sides get the same arguments, the time in milliseconds among them, and must reach the
    // same text; otherwise a tablet's heartbeats would be refused.
    EXPECT_EQ(
        TabletTransferSecurity::heartbeatMac(kSecret, kPairingId, "http://192.168.1.30:8080", 1700000000123),
        FakeTablet::heartbeatMac(kSecret, kPairingId, "http://192.168.1.30:8080", 1700000000123));
    EXPECT_EQ(
        QString::fromStdString(FakeTablet::signedCancel(kPairingId, kSecret, kJob)["mac"].get<std::string>()),
        TabletTransferSecurity::cancelMac(a, kPairingId, kJob));
    // The blank and the exclamation mark are outside the base64url alphabet. Such a secret must
    // raise an error instead of giving keys made from part of it.
    EXPECT_THROW(TabletTransferSecurity::deriveKeys(kPairingId, "not base64 !"), TabletProtocolError);
}

} // namespace
} // namespace vexo::forms::tablet
