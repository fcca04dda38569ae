/*
 * Builds self-signed certificates around freshly made keys and checks what certificatePublicKey
 * extracts from them. The result has two levels: no value at all for input that is not one whole
 * certificate, and a value without a representation for key types that have no point form. A table
 * drives the accepted kinds, while a separate test covers the refusals.
 */
#include <gtest/gtest.h>

#include "Platform/Crypto/CertificatePublicKey.hpp"
#include "tests/Platform/Crypto/TestCertificates.hpp"

namespace vantely::crypto {
namespace {

using testing::makeTestKey;
using testing::selfSignedCertificate;
using testing::uncompressedPublicValue;

struct KeyCase {
    const char* label;
    const char* kind;
    bool compressed;
    /// Length of the representation; 0 for none.
    std::size_t length;
};

class CertificateKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CertificateKeys, GiveTheKeysExternalForm) {
    const auto& c = GetParam();
    auto key = makeTestKey(c.kind);
    // The expected bytes come from the key itself and are uncompressed even when the certificate
    // stores the point compressed.
    Bytes expected = uncompressedPublicValue(key.get());
    auto found = certificatePublicKey(selfSignedCertificate(key.get(), c.compressed));
    ASSERT_TRUE(found);
    // The certificate was still read, so only the representation is missing. Returning here keeps
    // the checks below from dereferencing an empty optional.
    if (c.length == 0) {
        EXPECT_FALSE(found->representation);
        return;
    }
    ASSERT_TRUE(found->representation);
    EXPECT_EQ(found->representation->size(), c.length);
    EXPECT_EQ(*found->representation, expected);
}

// An uncompressed point is a prefix byte and two coordinates: 1 + 2 × 32 = 65 for P-256 and 1 + 2
// × 48 = 97 for P-384.
INSTANTIATE_TEST_SUITE_P(Table, CertificateKeys,
                         ::testing::Values(KeyCase{"P256", "P-256", false, 65},
                                           KeyCase{"P256StoredCompressed", "P-256", true, 65},
                                           KeyCase{"P384", "P-384", false, 97},
                                           KeyCase{"Ed25519HasNone", "ED25519", false, 0},
                                           KeyCase{"RSAHasNoPointForm", "RSA", false, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CertificatePublicKey, RefusesWhatIsNotExactlyOneCertificate) {
    auto key = makeTestKey("P-256");
    Bytes certificate = selfSignedCertificate(key.get());
    Bytes trailing = certificate;
    trailing.push_back(0);
    Bytes cut(certificate.begin(), certificate.end() - 1);
    // A valid certificate padded past the bound is refused before any decoding.
    Bytes oversized = certificate;
    oversized.resize(largestCertificateLength + 1);
    // The five-byte entry is well-formed DER, a SEQUENCE holding the integer 1, so it is refused
    // for its contents and not for its encoding.
    for (const Bytes& bad : {Bytes{}, Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, trailing, cut, oversized})
        EXPECT_FALSE(certificatePublicKey(bad)) << bad.size();
}

}  // namespace
}  // namespace vantely::crypto
