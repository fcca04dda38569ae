/*
 * Checks the two encodings of an ECDSA signature against each other: the fixed 64-byte raw form
 * and the variable-length DER form. Fresh signatures go through both conversions, hand-written
 * ones pin the padding, and the rest must be refused with SignatureParsingError.
 */
#include <gtest/gtest.h>

#include "Platform/Crypto/P256.hpp"
#include "tests/Platform/Crypto/Hex.hpp"

namespace vantely::crypto {
namespace {

using testing::fromHex;

TEST(ECDSASignature, RawAndDERRoundTrip) {
    auto key = P256PrivateKey::generate();
    // DER length varies with the random integers, as a set top bit adds a zero byte and leading
    // zeros are dropped. Several rounds make it likely that more than one length is met.
    for (int round = 0; round < 16; ++round) {
        auto signature = key.sign(viewOf("round trip"));
        Bytes raw = signature.raw();
        ASSERT_EQ(raw.size(), 64u);
        EXPECT_EQ(ECDSASignature::fromRaw(raw).der(), signature.der());
        EXPECT_EQ(ECDSASignature::fromDER(signature.der()).raw(), raw);
    }
}

TEST(ECDSASignature, RawPadsSmallIntegers) {
    // r = 1, s = 0x80 (which needs a leading zero byte in DER).
    auto signature = ECDSASignature::fromDER(fromHex("3007 020101 02020080"));
    // Each integer fills 32 bytes, or 64 hex digits: 63 zeros and "1" for r, then 62 zeros and
    // "80" for s.
    EXPECT_EQ(hexEncode(signature.raw()), std::string(63, '0') + "1" + std::string(62, '0') + "80");
    EXPECT_EQ(hexEncode(ECDSASignature::fromRaw(signature.raw()).der()), "3007020101020200" "80");
}

TEST(ECDSASignature, RefusesAnythingButStrictDER) {
    Bytes valid = P256PrivateKey::generate().sign(viewOf("x")).der();
    Bytes trailing = valid;
    trailing.push_back(0x00);
    Bytes wrongTag = valid;
    wrongTag[0] = 0x31;
    // The hand-written entries mostly break one rule each. In "sequence length too long", for
    // example, 3007 promises 7 bytes while two three-byte integers supply 6.
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"trailing byte", trailing},
        {"truncated", Bytes(valid.begin(), valid.end() - 1)},
        {"SET instead of SEQUENCE", wrongTag},
        {"64-byte raw form", P256PrivateKey::generate().sign(viewOf("x")).raw()},
        {"r with a needless leading zero", fromHex("3007 02020001 020101")},
        {"s with a needless leading 0xff", fromHex("3007 020101 0202ff80")},
        {"long-form length for a short sequence", fromHex("308106 020101 020101")},
        {"sequence length too long", fromHex("3007 020101 020101")},
        {"negative r", fromHex("3006 020181 020101")},
        {"integers of 33 significant bytes", fromHex("3046 022101" + std::string(64, '0') + " 022101" +
                                                     std::string(64, '0'))},
        {"only one integer", fromHex("3003 020101")},
        {"three integers", fromHex("3009 020101 020101 020101")},
        {"octet string instead of integer", fromHex("3006 040101 020101")},
        {"bare integer", fromHex("020101")},
    };
    for (const auto& [name, der] : cases) EXPECT_THROW(ECDSASignature::fromDER(der), SignatureParsingError) << name;
}

TEST(ECDSASignature, RawFormMustBe64Bytes) {
    // 72 is also the greatest length of a P-256 signature in DER, so the raw reader must not take
    // such input.
    for (std::size_t length : {0, 32, 63, 65, 72}) {
        EXPECT_THROW(ECDSASignature::fromRaw(Bytes(length, 1)), SignatureParsingError) << length;
    }
}

}  // namespace
}  // namespace vantely::crypto
