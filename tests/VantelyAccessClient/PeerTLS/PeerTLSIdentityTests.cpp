// The device certificate, byte for byte, and the identity around it.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "tests/Platform/Crypto/Hex.hpp"
#include "tests/VantelyAccessClient/PeerTLS/CertificateValidity.hpp"

namespace vantely {
namespace {

using namespace std::chrono;
using testing::fromHex;
using testing::yearsEnd;

// A fixed scalar of 32 bytes of 0x77, built once. With key and time constant, identities made from
// it can differ only in what is drawn anew for each certificate.
const crypto::P256PrivateKey& fixedKey() {
    static const auto key = crypto::P256PrivateKey::fromRaw(fromHex(std::string(64, '7')));
    return key;
}

// Offsets in the certificate, fixed by its layout: the outer header, the
// to-be-signed part's header, version, serial tag and length, and the
// serial's leading 0x01 come first; the to-be-signed part is 295 bytes.
constexpr std::size_t serialStart = 16;
// The serial has 16 bytes; the constant 0x01 sits just before serialStart, so 15 varying bytes
// remain, at offsets 16 to 30.
constexpr std::size_t serialEnd = serialStart + 15;
constexpr std::size_t tbsStart = 4;
// Four header bytes and 291 of content make the 295 bytes, ending at offset 299.
constexpr std::size_t tbsEnd = tbsStart + 4 + 291;
// Skips the 12-byte algorithm identifier, then the bit string's tag, length and unused-bits byte,
// which gives offset 314.
constexpr std::size_t signatureStart = tbsEnd + 12 + 3;

// Includes the part's own four-byte header, because the signature covers the complete encoding.
ByteView tbsOf(const Bytes& certificate) { return ByteView(certificate).subspan(tbsStart, tbsEnd - tbsStart); }
ByteView signatureOf(const Bytes& certificate) { return ByteView(certificate).subspan(signatureStart); }

Bytes hex(std::string_view text) { return fromHex(text); }

TEST(PeerTLSIdentity, CertificateFollowsTheLayoutByteForByte) {
    PeerTLSIdentity identity(fixedKey(), yearsEnd);
    const Bytes& certificate = identity.certificate();
    // Must come before the subtractions below, which are unsigned and would wrap around on a short
    // certificate.
    ASSERT_GE(certificate.size(), signatureStart);
    const std::size_t contents = certificate.size() - 4;
    const std::size_t signatureLength = certificate.size() - signatureStart;

    Bytes expected = hex("30 82");
    // The length is big-endian. With a 71-byte signature the certificate has 385 bytes, so 381 is
    // written as 01 7D.
    expected.insert(expected.end(), {static_cast<std::uint8_t>(contents >> 8), static_cast<std::uint8_t>(contents)});
    append(expected, hex("30 82 01 23  A0 03 02 01 02  02 10 01"));
    // The serial is copied from the certificate since it cannot be predicted; the comparison
    // therefore pins its place and length, not its value.
    expected.insert(expected.end(), certificate.begin() + serialStart, certificate.begin() + serialEnd);
    const Bytes name = hex("30 1E 31 1C 30 1A 06 03 55 04 03 0C 13 56616E74656C79204C696E6B20646576696365");
    append(expected, hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02"));
    append(expected, name);
    append(expected, hex("30 22 18 0F"));
    // The validity window crosses a year's end, so day, month and year all have to roll over
    // correctly.
    append(expected, "20261230235959Z");
    append(expected, hex("18 0F"));
    append(expected, "20270107235959Z");
    append(expected, name);
    append(expected, hex("30 59 30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07 03 42 00"));
    append(expected, identity.publicKey());
    // The three rows below take 14, 16 and 31 bytes; their sum, 61, is the inner length 3D, and
    // two more header bytes give 3F.
    append(expected, hex("A3 3F 30 3D"
                         "30 0C 06 03 55 1D 13 01 01 FF 04 02 30 00"
                         "30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 07 80"
                         "30 1D 06 03 55 1D 25 04 16 30 14 06 08 2B 06 01 05 05 07 03 01 06 08 2B 06 01 05 05 07 03 02"));
    append(expected, hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02 03"));
    // The length counts the unused-bits byte too. It fits in one byte because a P-256 signature
    // has at most 72 bytes in DER.
    expected.insert(expected.end(), {static_cast<std::uint8_t>(signatureLength + 1), 0x00});
    append(expected, signatureOf(certificate));
    EXPECT_EQ(hexEncode(certificate), hexEncode(expected));

    EXPECT_EQ(identity.publicKey(), fixedKey().publicKey().uncompressed());
    auto signature = crypto::ECDSASignature::fromDER(signatureOf(certificate));
    // The expected bytes took the signature from the certificate itself, so only this check shows
    // that it is right.
    EXPECT_TRUE(fixedKey().publicKey().verify(signature, tbsOf(certificate)));
    EXPECT_EQ(identity.credentials().certificate, certificate);
    EXPECT_EQ(identity.credentials().privateKey, fixedKey().rawRepresentation());
}

TEST(PeerTLSIdentity, EverySignatureLengthEncodesRight) {
    // About one signature in 128 is shorter than 70 bytes (r or s with a
    // leading zero byte); the certificate's lengths must follow it.
    std::set<std::size_t> seen;
    // A DER integer gains a zero byte when its top bit is set: 70 bytes means neither r nor s did,
    // 71 one of them, 72 both. The contains() calls come first so that begin() is not dereferenced
    // on an empty set.
    auto sawEveryKind = [&] { return seen.contains(70) && seen.contains(71) && seen.contains(72) && *seen.begin() < 70; };
    // At about one in 128, 4000 attempts would bring some 31 short signatures, so running out by
    // chance is practically impossible.
    for (int attempt = 0; attempt < 4000 && !sawEveryKind(); ++attempt) {
        PeerTLSIdentity identity(fixedKey(), yearsEnd);
        const Bytes& certificate = identity.certificate();
        const std::size_t signatureLength = certificate.size() - signatureStart;
        if (seen.contains(signatureLength)) continue;
        seen.insert(signatureLength);
        SCOPED_TRACE(signatureLength);
        EXPECT_EQ(certificate.size(), 4 + 295 + 12 + 3 + signatureLength);
        EXPECT_EQ((certificate[2] << 8 | certificate[3]), static_cast<int>(certificate.size() - 4));
        // Two bytes before the signature is the bit string's length; the byte between them is the
        // unused-bits count.
        EXPECT_EQ(certificate[signatureStart - 2], signatureLength + 1);
        auto signature = crypto::ECDSASignature::fromDER(signatureOf(certificate));
        EXPECT_TRUE(fixedKey().publicKey().verify(signature, tbsOf(certificate)));
    }
    EXPECT_TRUE(sawEveryKind());
    EXPECT_EQ(*seen.rbegin(), 72u);
}

TEST(PeerTLSIdentity, TwoIdentitiesOfOneKeyDifferOnlyInSerialAndSignature) {
    PeerTLSIdentity first(fixedKey(), yearsEnd);
    PeerTLSIdentity second(fixedKey(), yearsEnd);
    EXPECT_EQ(first.publicKey(), second.publicKey());
    auto serial = [](const Bytes& certificate) {
        // Starts one byte early to take in the leading 0x01, which gives all 16 bytes.
        return Bytes(certificate.begin() + serialStart - 1, certificate.begin() + serialEnd);
    };
    Bytes firstSerial = serial(first.certificate());
    Bytes secondSerial = serial(second.certificate());
    EXPECT_EQ(firstSerial.size(), 16u);
    EXPECT_EQ(firstSerial.front(), 0x01);
    EXPECT_EQ(secondSerial.front(), 0x01);
    EXPECT_NE(firstSerial, secondSerial);

    auto withoutSerial = [](const Bytes& certificate) {
        Bytes tbs(certificate.begin() + tbsStart, certificate.begin() + tbsEnd);
        // The offsets are relative to the copy, so certificate bytes 16 to 30 become 12 to 26
        // here.
        std::fill(tbs.begin() + (serialStart - tbsStart), tbs.begin() + (serialEnd - tbsStart), 0);
        return tbs;
    };
    EXPECT_EQ(withoutSerial(first.certificate()), withoutSerial(second.certificate()));
    EXPECT_NE(hexEncode(signatureOf(first.certificate())), hexEncode(signatureOf(second.certificate())));
}

TEST(PeerTLSIdentity, NeverPrintsItsKeyOrCertificate) {
    PeerTLSIdentity identity(fixedKey());
    std::ostringstream out;
    out << identity;
    EXPECT_EQ(out.str(), "PeerTLSIdentity(<redacted>)");
    // gtest prints values in failure messages, so its printer must redact as well as the stream
    // operator.
    EXPECT_EQ(::testing::PrintToString(identity), "PeerTLSIdentity(<redacted>)");
}

}  // namespace
}  // namespace vantely
