/*
 * Checks the tablet crypto primitives against fixed expected values: key derivation, message
 * authentication, AES-256-GCM in both directions, base64url coding, comparison and random bytes.
 * The larger tests loop over a table of cases, decode hex inputs at the call and compare results
 * mostly as hex text, so a failing row can be read directly. Refusals are expected as an empty
 * optional, not as an exception or an empty array. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "modules/forms/tablet/tablet_crypto.h"

namespace vexo::forms::tablet {
namespace {

// QByteArray::fromHex skips characters that are not hex digits instead of failing, so a mistyped
// vector shows up as a mismatch further down. Two digits make one byte.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// RFC 5869, test cases 1 to 3 (SHA-256).
TEST(TabletCryptoTest, HkdfKnownAnswers) {
    // The expected okm is compared as text with toHex(), which writes lower case, so it must be
    // lower case too. length counts bytes, not digits: 42 bytes are 84 digits. SHA-256 gives 32
    // bytes per expansion step, so 42 takes two steps (32 + 10) and 82 takes three (32 + 32 + 18),
    // which covers a cut last block.
    struct Case {
        const char* ikm;
        const char* salt;
        const char* info;
        int length;
        const char* okm;
    } cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
         42, "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303"
         "132333435"
         "363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
         "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909"
         "19293949596"
         "9798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e"
         "1e2e3e4e5e6"
         "e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3"
         "275600c2f09b8"
         "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hkdfSha256(hex(c.ikm), hex(c.salt), hex(c.info), c.length).toHex(), QByteArray(c.okm))
            << c.okm;
}

// RFC 4231, test cases 1, 2, 3, 4, 6 and 7 (HMAC-SHA-256).
TEST(TabletCryptoTest, HmacKnownAnswers) {
    // Keys and data are held as bytes here because several are one byte repeated: QByteArray(20,
    // '\x0b') is 20 times 0x0b. The 131-byte keys are longer than the 64-byte block of SHA-256, so
    // HMAC hashes them first; the shorter ones are filled up with zeros.
    struct Case {
        QByteArray key;
        QByteArray data;
        const char* mac;
    } cases[] = {
        {QByteArray(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), QByteArray(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {QByteArray(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hmacSha256(c.key, c.data).toHex(), QByteArray(c.mac)) << c.mac;
}

// The AES-256 test vectors published with GCM (McGrew/Viega, test cases 13 to 16), 96-bit nonces.
TEST(TabletCryptoTest, AesGcmKnownAnswers) {
    // Shared by the last two cases. Plaintext and ciphertext are 64 bytes, four full AES blocks;
    // the last case cuts both to 60, which leaves a final block of 12 bytes. With the same key and
    // nonce the shorter ciphertext is a prefix of the longer one, but the tag changes with the
    // length and the added data.
    const char* key15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
    const char* pt15 =
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b1"
        "6aedf5aa0de657ba637b391aafd255";
    const char* ct15 =
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5"
        "f61e6393ba7a0abcc9f662898015ad";
    // aad, plaintext and ciphertext are bytes, so that {} can mean empty and left(60) can shorten
    // them. Key, nonce and tag stay hex text and are decoded in the loop.
    struct Case {
        const char* key;
        const char* nonce;
        QByteArray aad;
        QByteArray plaintext;
        QByteArray ciphertext;
        const char* tag;
    } cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000",
         "000000000000000000000000",
         {},
         {},
         {},
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000",
         "000000000000000000000000",
         {},
         hex("00000000000000000000000000000000"),
         hex("cea7403d4d606b6e074ec5d3baf39d18"),
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {key15, "cafebabefacedbaddecaf888", {}, hex(pt15), hex(ct15), "b094dac5d93471bdec1a502270e3cc6c"},
        {key15, "cafebabefacedbaddecaf888", hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
         hex(pt15).left(60), hex(ct15).left(60), "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case& c : cases) {
        const GcmSealed sealed = aesGcmSeal(hex(c.key), hex(c.nonce), c.aad, c.plaintext);
        EXPECT_EQ(sealed.ciphertext.toHex(), c.ciphertext.toHex());
        EXPECT_EQ(sealed.tag.toHex(), QByteArray(c.tag));
        // In the first case the plaintext is empty: opening must then give an optional that holds
        // an empty array, which is not equal to std::nullopt.
        EXPECT_EQ(aesGcmOpen(hex(c.key), hex(c.nonce), c.aad, c.ciphertext, hex(c.tag)), c.plaintext);
        // Flips the lowest bit of the first tag byte, for example 0x53 to 0x52. The length stays
        // at 16 bytes, so the refusal has to come from the tag's value.
        QByteArray badTag = hex(c.tag);
        badTag[0] = char(badTag[0] ^ 1);
        EXPECT_EQ(aesGcmOpen(hex(c.key), hex(c.nonce), c.aad, c.ciphertext, badTag), std::nullopt);
        // No case uses this text as its added data, so a correct tag must still be refused.
        EXPECT_EQ(aesGcmOpen(hex(c.key), hex(c.nonce), "other", c.ciphertext, hex(c.tag)), std::nullopt);
    }
}

TEST(TabletCryptoTest, Base64UrlIsStrictAboutTheAlphabetAndTakesPaddingOrNone) {
    // Always written without padding.
    EXPECT_EQ(base64Url(hex("fbff")), "-_8");
    // One byte takes two characters and leaves four spare bits, which are written as zero. The
    // five bytes below take four characters for the first three and three for the other two.
    EXPECT_EQ(base64Url(hex("00")), "AA");
    EXPECT_EQ(base64Url(hex("0001020304")), "AAECAwQ");
    struct Accepted {
        const char* text;
        const char* bytes;
    } accepted[] = {
        {"", ""},
        {"AAEC", "000102"},
        {"-_8", "fbff"},
        {"-_8=", "fbff"},
        {"AA", "00"},
        {"AA==", "00"},
        {"AAECAw", "00010203"},
        {"AAECAw==", "00010203"},
        {"AAECAwQ", "0001020304"},
        {"AAECAwQ=", "0001020304"},
    };
    for (const Accepted& c : accepted)
        EXPECT_EQ(decodeBase64Url(c.text), hex(c.bytes)) << c.text;
    // A last character may carry bits that belong to no byte, and these must be zero. In "-_9" the
    // 9 stands for 61, binary 111101, and its two lowest bits are spare, so the 01 there is
    // refused; "-_8" ends in 00 and is accepted. Without this rule several texts would decode to
    // the same bytes.
    struct Refused {
        const char* text;
        const char* why;
    } refused[] = {
        {"+/8", "standard alphabet"},
        {"+/8=", "standard alphabet, padded"},
        {"AA=", "padding that does not fill the group"},
        {"-_8==", "padding beyond the group"},
        {"A===", "padding of a group with one character"},
        {"====", "padding alone"},
        {"AA==AAEC", "padding inside"},
        {"AAE=C", "padding inside"},
        {"AA EC", "blank"},
        {"AAEC\n", "line feed"},
        {"AAE\t", "tab"},
        {"A", "one character cannot be a byte"},
        {"-_9", "unused bits set"},
        {"-_9=", "unused bits set, padded"},
        {"AB", "unused bits set"},
        {"AB==", "unused bits set, padded"},
    };
    for (const Refused& c : refused)
        EXPECT_EQ(decodeBase64Url(c.text), std::nullopt) << c.text << ": " << c.why;
}

// Looks at the results, not at the time taken. Texts of different length are unequal even when one
// begins with the other.
TEST(TabletCryptoTest, ConstantTimeEquals) {
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
    EXPECT_EQ(randomBytes(12).size(), 12);
    // Two equal draws of 16 random bytes have a chance of 1 in 2^128, so an equal pair means the
    // source repeats itself.
    EXPECT_NE(randomBytes(16), randomBytes(16));
}

} // namespace
} // namespace vexo::forms::tablet
