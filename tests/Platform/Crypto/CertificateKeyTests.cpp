// Reading the key of certificates made by an independent implementation
// (python3-cryptography) and of certificates assembled here.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "Platform/Crypto/CertificateKey.hpp"
#include "tests/Platform/Crypto/AssembledCertificate.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::crypto {
namespace {

using testing::certificateWithP256Point;
using testing::fromHex;

/// Prints "label certificate-hex" lines; the P-256 line also carries the
/// uncompressed point and the private scalar.
const char* const certificateMaker = R"(
import datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

def certificate(key, algorithm):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "test")])
    start = datetime.datetime(2026, 1, 1)
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
               .serial_number(1).not_valid_before(start).not_valid_after(start + datetime.timedelta(days=1)))
    return builder.sign(key, algorithm).public_bytes(serialization.Encoding.DER).hex()

p256 = ec.generate_private_key(ec.SECP256R1())
point = p256.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
print("p256", certificate(p256, hashes.SHA256()), point.hex(), p256.private_numbers().private_value.to_bytes(32, "big").hex())
print("p384", certificate(ec.generate_private_key(ec.SECP384R1()), hashes.SHA256()))
print("rsa", certificate(rsa.generate_private_key(public_exponent=65537, key_size=2048), hashes.SHA256()))
print("ed25519", certificate(ed25519.Ed25519PrivateKey.generate(), None))
)";

// The script's output decoded from hex: one DER certificate per label, and the point and scalar
// that belong to the "p256" entry.
struct MadeCertificates {
    std::map<std::string, Bytes> byLabel;
    Bytes p256Point;
    Bytes p256Scalar;
};

// Runs the script on first use and keeps the result for the rest of the process, so the tests
// compare against the same keys. If the script fails, the exception leaves the static
// uninitialised and the next caller tries again.
const MadeCertificates& madeCertificates() {
    static const MadeCertificates made = [] {
        auto result = testing::runProcess({"/usr/bin/python3", "-c", certificateMaker});
        if (result.exitCode != 0) throw std::runtime_error("python3-cryptography could not make certificates");
        MadeCertificates certificates;
        std::istringstream lines(result.output);
        std::string label, certificate;
        // Extraction splits on any whitespace, so words are read in printed order and the loop
        // ends with the output.
        while (lines >> label >> certificate) {
            certificates.byLabel[label] = fromHex(certificate);
            // The P-256 line has two more words. They must be consumed before the next round, or
            // the point would be read as a label.
            if (label != "p256") continue;
            std::string point, scalar;
            lines >> point >> scalar;
            certificates.p256Point = fromHex(point);
            certificates.p256Scalar = fromHex(scalar);
        }
        return certificates;
    }();
    return made;
}

TEST(CertificateKey, ReadsTheUncompressedPointOfAP256Certificate) {
    const auto& made = madeCertificates();
    // The expected point was exported by Python straight from the key, so it does not depend on
    // the reader under test.
    EXPECT_EQ(certificateP256Key(made.byLabel.at("p256")), made.p256Point);
}

TEST(CertificateKey, ConvertsEveryStoredFormOfThePoint) {
    auto key = P256PrivateKey::generate().publicKey();
    Bytes hybrid = key.uncompressed();  // hybrid: 0x06 or 0x07 by the parity of Y, then X and Y
    // An odd last byte of Y gives 0x06 | 1 = 0x07, an even one 0x06, so the prefix agrees with the
    // Y that follows it.
    hybrid[0] = static_cast<std::uint8_t>(0x06 | (hybrid.back() & 1));
    // The stored form differs in these three checks, but the reader must hand back the same
    // 65-byte uncompressed point.
    EXPECT_EQ(certificateP256Key(certificateWithP256Point(key.compressed())), key.uncompressed());
    EXPECT_EQ(certificateP256Key(certificateWithP256Point(key.uncompressed())), key.uncompressed());
    EXPECT_EQ(certificateP256Key(certificateWithP256Point(hybrid)), key.uncompressed());
}

TEST(CertificateKey, RefusesEverythingElse) {
    const auto& made = madeCertificates();
    Bytes p256 = made.byLabel.at("p256");
    Bytes trailing = p256;
    trailing.push_back(0x00);
    Bytes offCurve = P256PrivateKey::generate().publicKey().uncompressed();
    // Length and prefix stay right, so only the curve equation can reject this point. For one X
    // just Y and p − Y fit, and a neighbour of Y is neither except by a negligible chance.
    offCurve.back() ^= 0x01;
    struct Case {
        const char* label;
        Bytes der;
    };
    // Three groups: sound certificates with another kind of key, damaged or meaningless bytes, and
    // assembled certificates whose structure is sound but whose point is not. Each must give
    // nullopt; an exception would fail the test too.
    const Case cases[] = {
        {"P-384 key", made.byLabel.at("p384")},
        {"RSA key", made.byLabel.at("rsa")},
        {"Ed25519 key", made.byLabel.at("ed25519")},
        {"trailing byte", trailing},
        {"truncated", Bytes(p256.begin(), p256.end() - 1)},
        {"header only", Bytes(p256.begin(), p256.begin() + 4)},
        {"empty", {}},
        {"garbage", Bytes(300, 0x30)},
        {"point off the curve", certificateWithP256Point(offCurve)},
        {"point of the wrong length", certificateWithP256Point(Bytes(offCurve.begin(), offCurve.end() - 1))},
    };
    for (const auto& c : cases) EXPECT_EQ(certificateP256Key(c.der), std::nullopt) << c.label;
}

TEST(CertificateKey, PairsOnlyWithItsOwnPrivateKey) {
    const auto& made = madeCertificates();
    const Bytes& certificate = made.byLabel.at("p256");
    EXPECT_TRUE(certificatePairsWith(certificate, P256PrivateKey::fromRaw(made.p256Scalar)));
    // A fresh key is just as valid a P-256 key, so the answer has to come from comparing keys and
    // not from their type.
    EXPECT_FALSE(certificatePairsWith(certificate, P256PrivateKey::generate()));
    // A certificate with an RSA key, and bytes that are no certificate, answer false instead of
    // throwing.
    EXPECT_FALSE(certificatePairsWith(made.byLabel.at("rsa"), P256PrivateKey::fromRaw(made.p256Scalar)));
    EXPECT_FALSE(certificatePairsWith(Bytes(10, 0x30), P256PrivateKey::fromRaw(made.p256Scalar)));
}

}  // namespace
}  // namespace vantely::crypto
