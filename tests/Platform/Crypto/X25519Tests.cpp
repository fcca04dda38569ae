/*
 * Checks X25519 key agreement against the RFC 7748 vectors, then what fixed vectors cannot show:
 * fresh key pairs agree, small-order peer keys and wrong lengths are refused with separate
 * exception types, and a printed private key hides its bytes. In the vector tests keys enter
 * through fromRaw as decoded hex and results leave through hexEncode, so the comparison is between
 * lower-case hex strings. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "Platform/Crypto/X25519.hpp"
#include "tests/Platform/Crypto/Hex.hpp"

namespace vantely::crypto {
namespace {

using testing::fromHex;

// Inputs and result are each 32 raw bytes written as 64 hex digits; the name is printed when a row
// fails.
struct AgreementCase {
    const char* name;
    const char* scalar;
    const char* peerKey;
    const char* secret;
};

TEST(X25519, MatchesRFC7748) {
    const AgreementCase cases[] = {
        {"section 5.2, first", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"section 5.2, second", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
        {"section 6.1, Alice", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
        {"section 6.1, Bob", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    };
    // The two section 6.1 rows cross the keys: one side's scalar meets the other side's public
    // key, so both must end at the same secret.
    for (const auto& c : cases) {
        auto key = X25519PrivateKey::fromRaw(fromHex(c.scalar));
        EXPECT_EQ(hexEncode(key.sharedSecret(X25519PublicKey::fromRaw(fromHex(c.peerKey)))), c.secret) << c.name;
    }
}

TEST(X25519, RawKeysRoundTripAndGiveTheRFC7748PublicKeys) {
    const std::pair<const char*, const char*> pairs[] = {
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    };
    for (const auto& [scalar, publicKey] : pairs) {
        auto key = X25519PrivateKey::fromRaw(fromHex(scalar));
        // The scalar must come back as given, not clamped. Clamping would turn the first row's
        // first byte from 77 to 70 and its last from 2a to 6a.
        EXPECT_EQ(hexEncode(key.rawRepresentation()), scalar);
        EXPECT_EQ(hexEncode(key.publicKey().rawRepresentation()), publicKey);
        // Compares key objects, not bytes, so a parsed key must also equal a derived one.
        EXPECT_EQ(X25519PublicKey::fromRaw(fromHex(publicKey)), key.publicKey());
    }
}

TEST(X25519, GeneratedKeysAgree) {
    auto alice = X25519PrivateKey::generate();
    auto bob = X25519PrivateKey::generate();
    auto secret = alice.sharedSecret(bob.publicKey());
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret, bob.sharedSecret(alice.publicKey()));
    EXPECT_NE(alice.rawRepresentation(), bob.rawRepresentation());
}

TEST(X25519, RefusesSmallOrderPeerKeys) {
    // Points whose product with any clamped scalar is the identity: the
    // agreement would be all zero (RFC 7748 section 6.1).
    const char* smallOrder[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    auto key = X25519PrivateKey::generate();
    for (const char* point : smallOrder)
        EXPECT_THROW(key.sharedSecret(X25519PublicKey::fromRaw(fromHex(point))), KeyAgreementError) << point;
}

TEST(X25519, RefusesKeysOfAnotherLength) {
    // 31 and 33 lie on either side of the accepted length, 32. The filler byte stays the same, so
    // the length alone decides.
    for (std::size_t length : {0, 31, 33, 65}) {
        EXPECT_THROW(X25519PublicKey::fromRaw(Bytes(length, 9)), KeyParsingError) << length;
        EXPECT_THROW(X25519PrivateKey::fromRaw(Bytes(length, 9)), KeyParsingError) << length;
    }
}

TEST(X25519, PrivateKeyPrintsNothingOfItself) {
    std::ostringstream out;
    out << X25519PrivateKey::fromRaw(Bytes(32, 0xab));
    // Comparing the whole output leaves no room for key bytes before or after the fixed text.
    EXPECT_EQ(out.str(), "X25519PrivateKey(<redacted>)");
}

}  // namespace
}  // namespace vantely::crypto
