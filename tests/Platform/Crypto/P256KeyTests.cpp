/*
 * Covers P-256 private keys, public keys and signing, using one published key pair for exact
 * values and fresh keys for properties that hold for any key. Private keys go through their
 * 32-byte raw form, public keys through the compressed and uncompressed forms, and bad encodings
 * must throw KeyParsingError. Verification behaves differently: an unsuitable signature gives
 * false, not an exception. One group concerns keys whose Y is the smaller of the two possible
 * values.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "Platform/Crypto/P256.hpp"
#include "tests/Platform/Crypto/Hex.hpp"

namespace vantely::crypto {
namespace {

using testing::fromHex;

// The P-256 key pair of RFC 6979, appendix A.2.5.
const char* const knownScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// Each coordinate is 64 hex digits with no prefix, so the tests can put "04" or "03" in front and
// compare whole encodings as text.
const char* const knownX = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const char* const knownY = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
// The number n of points in the group. Private scalars run from 1 to n − 1, and both r and s of a
// signature have the same range.
const char* const curveOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

TEST(P256PrivateKey, DerivesTheKnownPublicKey) {
    auto key = P256PrivateKey::fromRaw(fromHex(knownScalar));
    EXPECT_EQ(hexEncode(key.rawRepresentation()), knownScalar);
    EXPECT_EQ(hexEncode(key.publicKey().uncompressed()), std::string("04") + knownX + knownY);
    // Y is odd, so the compressed form starts 0x03.
    EXPECT_EQ(hexEncode(key.publicKey().compressed()), std::string("03") + knownX);
}

TEST(P256PrivateKey, GeneratedKeysRoundTripThroughRawForm) {
    for (int round = 0; round < 8; ++round) {
        auto key = P256PrivateKey::generate();
        Bytes raw = key.rawRepresentation();
        ASSERT_EQ(raw.size(), 32u);
        auto restored = P256PrivateKey::fromRaw(raw);
        EXPECT_EQ(restored.rawRepresentation(), raw);
        // Equal scalars alone would not show that the restored key derives the same point, so the
        // public halves are compared as well.
        EXPECT_EQ(restored.publicKey().uncompressed(), key.publicKey().uncompressed());
    }
}

TEST(P256PrivateKey, SmallestAndLargestScalarsAreKeys) {
    Bytes one(32, 0);
    one.back() = 1;
    EXPECT_NO_THROW(P256PrivateKey::fromRaw(one));
    Bytes orderMinusOne = fromHex(curveOrder);
    // The last byte is 0x51, so taking one away gives 0x50 without a borrow from the byte before.
    orderMinusOne.back() -= 1;
    EXPECT_NO_THROW(P256PrivateKey::fromRaw(orderMinusOne));
}

TEST(P256PrivateKey, RefusesBadRawForms) {
    // The first three entries have the wrong length; the others have 32 bytes but a value outside
    // 1 to n − 1. Bytes(31, 1) and Bytes(33, 1) hold nonzero digits, so they cannot be refused for
    // being zero.
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"31 bytes", Bytes(31, 1)},
        {"33 bytes", Bytes(33, 1)},
        {"zero", Bytes(32, 0)},
        {"the group order", fromHex(curveOrder)},
        {"above the group order", Bytes(32, 0xff)},
    };
    for (const auto& [name, raw] : cases) EXPECT_THROW(P256PrivateKey::fromRaw(raw), KeyParsingError) << name;
}

TEST(P256PrivateKey, NeverPrintsItsScalar) {
    std::ostringstream out;
    out << P256PrivateKey::fromRaw(fromHex(knownScalar));
    // The whole output is compared, so any digit of the scalar beside the placeholder would fail
    // the test.
    EXPECT_EQ(out.str(), "P256PrivateKey(<redacted>)");
}

// The known key's y is below p − y; its negation n − d has the mirrored point.
const char* const negatedKnownScalar = "36505626ba458aea94a3dea8984e296c6e9636d2702f0372782f6897ea53be30";
// This is p − y. Negating a point keeps X and mirrors Y, which is why the same X serves both
// scalars.
const char* const mirroredKnownY = "86fc01eef74743675be51616a9d7439b0d0e4df4d28160ae885c3d6b2bb9dd66";

TEST(P256PrivateKey, ACompactRepresentableKeyHasTheSmallerY) {
    auto negated = P256PrivateKey::fromRaw(fromHex(negatedKnownScalar));
    // Confirms the starting point before the conversion is tried: without the larger Y here, the
    // next check would not exercise the negation. ASSERT stops the test in that case.
    ASSERT_EQ(hexEncode(negated.publicKey().uncompressed()), std::string("04") + knownX + mirroredKnownY);
    // The larger y is mirrored by negating the scalar; the smaller one is kept.
    EXPECT_EQ(hexEncode(negated.compactRepresentable().rawRepresentation()), knownScalar);
    EXPECT_EQ(hexEncode(P256PrivateKey::fromRaw(fromHex(knownScalar)).compactRepresentable().rawRepresentation()),
              knownScalar);
}

TEST(P256PrivateKey, GeneratedCompactRepresentableKeysHaveTheSmallerYAndSign) {
    // y ≤ p − y means y ≤ (p − 1) / 2, p being odd; big-endian bytes of one length compare as numbers.
    const Bytes halfPrime = fromHex("7fffffff800000008000000000000000000000007fffffffffffffffffffffff");
    // A plain random key has the smaller Y about half the time. A generator that ignored the rule
    // would pass all 16 rounds only about once in 65536 runs.
    for (int round = 0; round < 16; ++round) {
        auto key = P256PrivateKey::generateCompactRepresentable();
        Bytes point = key.publicKey().uncompressed();
        // Offset 33 skips the prefix byte and the 32 bytes of X, leaving just Y.
        EXPECT_LE(Bytes(point.begin() + 33, point.end()), halfPrime) << "round " << round;
        auto signature = key.sign(bytesOf("guest"));
        // If the scalar were negated without updating the public point, or the reverse, the
        // signature would not verify.
        EXPECT_TRUE(key.publicKey().verify(signature, bytesOf("guest")));
    }
}

TEST(P256PublicKey, BothFormsRoundTripAndAgree) {
    for (int round = 0; round < 8; ++round) {
        auto publicKey = P256PrivateKey::generate().publicKey();
        Bytes uncompressed = publicKey.uncompressed();
        Bytes compressed = publicKey.compressed();
        // One prefix byte with two 32-byte coordinates makes 65; with X alone it makes 33.
        ASSERT_EQ(uncompressed.size(), 65u);
        ASSERT_EQ(compressed.size(), 33u);
        EXPECT_EQ(P256PublicKey::fromUncompressed(uncompressed).uncompressed(), uncompressed);
        EXPECT_EQ(P256PublicKey::fromUncompressed(uncompressed).compressed(), compressed);
        EXPECT_EQ(P256PublicKey::fromCompressed(compressed).compressed(), compressed);
        EXPECT_EQ(P256PublicKey::fromCompressed(compressed).uncompressed(), uncompressed);
    }
}

TEST(P256PublicKey, RefusesBadEncodings) {
    // A fixed key makes the damaged encodings the same on each run. Its Y is odd, which the hybrid
    // case below depends on.
    Bytes valid = P256PrivateKey::fromRaw(fromHex(knownScalar)).publicKey().uncompressed();
    Bytes validCompressed = P256PrivateKey::fromRaw(fromHex(knownScalar)).publicKey().compressed();
    Bytes wrongPrefix = valid;
    wrongPrefix[0] = 0x05;
    Bytes hybrid = valid;
    // 0x07 states the right parity for this odd Y, so the entry is refused for its form and not
    // for an inconsistent prefix.
    hybrid[0] = 0x07;  // the X9.62 hybrid form carries both coordinates and a parity
    Bytes compressedPrefixOnFullPoint = valid;
    // The length is that of a full point but the prefix announces a compressed one; the two have
    // to agree.
    compressedPrefixOnFullPoint[0] = 0x02;
    Bytes offCurve = valid;
    // Changes the last byte of Y from 0x99 to 0x98 and leaves X as it was.
    offCurve.back() ^= 0x01;
    Bytes fullPrefixOnCompressed = validCompressed;
    fullPrefixOnCompressed[0] = 0x04;

    // The first entries fail on length or prefix, while the last three are well formed and fail
    // the curve equation y² = x³ − 3x + b. (0, 0), for instance, would fit only if b were 0.
    const std::pair<const char*, Bytes> uncompressedCases[] = {
        {"empty", {}},
        {"64 bytes", Bytes(valid.begin(), valid.end() - 1)},
        {"66 bytes", [&] { Bytes longer = valid; longer.push_back(0); return longer; }()},
        {"compressed key", validCompressed},
        {"prefix 0x05", wrongPrefix},
        {"hybrid prefix", hybrid},
        {"compressed prefix", compressedPrefixOnFullPoint},
        {"Y changed: off the curve", offCurve},
        {"(1, 1): off the curve", fromHex("04" + std::string(63, '0') + "1" + std::string(63, '0') + "1")},
        {"all zero coordinates", [] { Bytes zero(65, 0); zero[0] = 0x04; return zero; }()},
    };
    for (const auto& [name, bytes] : uncompressedCases) {
        EXPECT_THROW(P256PublicKey::fromUncompressed(bytes), KeyParsingError) << name;
    }

    // The last two have a valid prefix and length. For x = 1 the right side of the curve equation
    // has no square root, and 64 digits of f exceed the field prime.
    const std::pair<const char*, Bytes> compressedCases[] = {
        {"empty", {}},
        {"32 bytes", Bytes(validCompressed.begin(), validCompressed.end() - 1)},
        {"uncompressed key", valid},
        {"prefix 0x04", fullPrefixOnCompressed},
        {"prefix 0x00", fromHex("00" + std::string(knownX))},
        {"x = 1 has no point", fromHex("02" + std::string(63, '0') + "1")},
        {"x beyond the field", fromHex("02" + std::string(64, 'f'))},
    };
    for (const auto& [name, bytes] : compressedCases) {
        EXPECT_THROW(P256PublicKey::fromCompressed(bytes), KeyParsingError) << name;
    }
}

TEST(P256Signing, SignaturesVerifyOnlyForTheirMessageAndKey) {
    auto key = P256PrivateKey::generate();
    auto other = P256PrivateKey::generate();
    auto signature = key.sign(viewOf("message"));
    EXPECT_TRUE(key.publicKey().verify(signature, viewOf("message")));
    EXPECT_FALSE(key.publicKey().verify(signature, viewOf("messagE")));
    // An empty message is a message of its own and not a wildcard, so a signature over other text
    // must not match it.
    EXPECT_FALSE(key.publicKey().verify(signature, {}));
    EXPECT_FALSE(other.publicKey().verify(signature, viewOf("message")));

    // Signing nothing is allowed and verifies like any other message.
    auto emptySignature = key.sign({});
    EXPECT_TRUE(key.publicKey().verify(emptySignature, {}));
}

TEST(P256Signing, OutOfRangeSignatureIntegersFailQuietly) {
    auto key = P256PrivateKey::generate();
    // fromRaw accepts these because they have 64 bytes; the range is judged by verify. Both
    // integers are zero in the first and above n in the second. The third has r equal to n but a
    // valid s of 1, so r alone must cause the refusal.
    const ECDSASignature cases[] = {
        ECDSASignature::fromRaw(Bytes(64, 0)),
        ECDSASignature::fromRaw(Bytes(64, 0xff)),
        ECDSASignature::fromRaw(fromHex(std::string(curveOrder) + std::string(62, '0') + "01")),
    };
    for (const auto& signature : cases) EXPECT_FALSE(key.publicKey().verify(signature, viewOf("message")));
}

}  // namespace
}  // namespace vantely::crypto
