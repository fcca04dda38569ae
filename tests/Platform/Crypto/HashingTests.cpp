/*
 * Checks SHA-256, HMAC, HKDF and the constant-time comparison, mostly against published vectors.
 * The HMAC table is shared by the one-shot function and the reusable context, so both are held to
 * the same expected values. Where no vector is listed, the context is compared with the one-shot
 * function instead.
 */
#include <gtest/gtest.h>

#include "Platform/Crypto/HMACContext.hpp"
#include "Platform/Crypto/Hashing.hpp"
#include "tests/Platform/Crypto/Hex.hpp"

namespace vantely::crypto {
namespace {

using testing::fromHex;

TEST(SHA256, DigestOfKnownMessages) {
    EXPECT_EQ(hexEncode(sha256(viewOf("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexEncode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

struct HMACCase {
    const char* name;
    Bytes key;
    Bytes data;
    const char* mac;
};

// Keys of 20, 4, 131 and 0 bytes fall on both sides of SHA-256's 64-byte block. HMAC pads a
// shorter key with zeros and hashes a longer one first.
const HMACCase rfc4231Cases[] = {
    {"RFC 4231 case 1", Bytes(20, 0x0b), bytesOf("Hi There"),
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"RFC 4231 case 2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"RFC 4231 case 6, a key longer than a block", Bytes(131, 0xaa),
     bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"empty key and message", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
};

TEST(HMACSHA256, MatchesRFC4231) {
    for (const auto& c : rfc4231Cases) EXPECT_EQ(hexEncode(hmacSHA256(c.key, c.data)), c.mac) << c.name;
}

TEST(HMACSHA256Context, KeyedOnceItAuthenticatesEveryMessageAsTheOneShotDoes) {
    for (const auto& c : rfc4231Cases) {
        const HMACSHA256Context context(c.key);
        EXPECT_EQ(hexEncode(context.authenticate({c.data})), c.mac) << c.name;
        const ByteView data(c.data);
        const auto half = data.size() / 2;
        // The parts count as one joined message and the empty part adds nothing. "Hi There" is
        // split into 4 and 4 bytes; the empty message becomes three empty parts.
        EXPECT_EQ(hexEncode(context.authenticate({data.first(half), {}, data.subspan(half)})), c.mac)
            << c.name << ", in parts";
        // Repeating the first call shows that authenticating does not use up or alter the keyed
        // state.
        EXPECT_EQ(hexEncode(context.authenticate({c.data})), c.mac) << c.name << ", again";
    }
    // A key of exactly one block is used as it is, not hashed.
    const Bytes block(64, 0x61), message = bytesOf("one block");
    EXPECT_EQ(hexEncode(HMACSHA256Context(block).authenticate({message})), hexEncode(hmacSHA256(block, message)));
}

struct HKDFCase {
    const char* name;
    Bytes inputKeyMaterial;
    Bytes salt;
    Bytes info;
    std::size_t length;
    const char* output;
};

TEST(HKDFSHA256, MatchesRFC5869) {
    // Both ask for 42 bytes, which is not a multiple of the 32-byte hash: the output is one full
    // block and 10 bytes of the second.
    const HKDFCase cases[] = {
        {"RFC 5869 case 1", Bytes(22, 0x0b), fromHex("000102030405060708090a0b0c"),
         fromHex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"RFC 5869 case 3 (no salt, no info)", Bytes(22, 0x0b), {}, {}, 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexEncode(hkdfSHA256(c.inputKeyMaterial, c.salt, c.info, c.length)), c.output) << c.name;
    }
}

TEST(HKDFSHA256, RefusesOutputBeyond255Blocks) {
    // HKDF numbers its blocks with a single byte starting at 1, so 255 × 32 = 8160 bytes is the
    // most it can produce. One byte more would need block 256.
    EXPECT_EQ(hkdfSHA256(Bytes(32, 1), {}, {}, 255 * 32).size(), 255u * 32);
    EXPECT_THROW(hkdfSHA256(Bytes(32, 1), {}, {}, 255 * 32 + 1), std::invalid_argument);
}

TEST(ConstantTimeEqual, ComparesLengthAndContent) {
    EXPECT_TRUE(constantTimeEqual(bytesOf("secret"), bytesOf("secret")));
    EXPECT_TRUE(constantTimeEqual({}, {}));
    EXPECT_FALSE(constantTimeEqual(bytesOf("secret"), bytesOf("secreT")));
    // The shorter value is a prefix of the longer, so comparing only the common length would
    // wrongly call them equal.
    EXPECT_FALSE(constantTimeEqual(bytesOf("secret"), bytesOf("secret!")));
    EXPECT_FALSE(constantTimeEqual({}, bytesOf("x")));
}

}  // namespace
}  // namespace vantely::crypto
