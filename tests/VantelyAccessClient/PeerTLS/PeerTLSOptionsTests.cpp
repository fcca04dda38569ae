/*
 * Checks which certificate chains yield a peer's signing key and which yield nothing. Certificates
 * come from three sources: the program's own identity, a test assembler that can pad to an exact
 * size, and the openssl command line as an independent encoder. One table pairs each chain with
 * the expected uncompressed point or with no value, and a single loop runs them all.
 */
#include <gtest/gtest.h>

#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "tests/Platform/Crypto/AssembledCertificate.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using testing::certificateWithP256Point;
using testing::runProcess;
using testing::TemporaryDirectory;

/// A P-256 certificate of exactly `size` bytes, padded through its subject name.
Bytes certificateOfSize(ByteView point, std::size_t size) {
    // The length is searched for because DER length fields themselves grow as their content does,
    // so size does not always rise by one per character. A size that is stepped over ends in the
    // throw below.
    for (std::size_t nameLength = 1; nameLength <= size; ++nameLength) {
        Bytes certificate = certificateWithP256Point(point, std::string(nameLength, 'n'));
        if (certificate.size() == size) return certificate;
    }
    throw std::logic_error("no certificate of that size");
}

/// A self-signed certificate made by the openssl command line with a new key
/// of `algorithm` (as `req -newkey` takes it), and that key's public point as
/// openssl encodes it in a SubjectPublicKeyInfo (its last 65 bytes for P-256).
struct OpenSSLCertificate {
    Bytes der;
    Bytes publicKeyInfo;
};

// Both commands must run while the temporary directory is in scope, because the second reads the
// key file written by the first. A failure of either throws.
OpenSSLCertificate openSSLCertificate(const std::vector<std::string>& newKey) {
    TemporaryDirectory directory;
    // The -nodes option leaves the key file unencrypted, so the later pkey command can read it
    // without a passphrase.
    std::vector<std::string> request{"openssl", "req", "-x509", "-nodes", "-subj", "/CN=peer", "-days", "1",
                                     "-keyout", directory.file("key.pem"), "-outform", "DER", "-out",
                                     directory.file("certificate.der")};
    request.insert(request.end(), newKey.begin(), newKey.end());
    if (runProcess(request).exitCode != 0) throw std::runtime_error("openssl req failed");
    // No output file is named, so openssl writes the DER to standard output, where it is captured.
    auto publicKey = runProcess({"openssl", "pkey", "-in", directory.file("key.pem"), "-pubout", "-outform", "DER"});
    if (publicKey.exitCode != 0) throw std::runtime_error("openssl pkey failed");
    return {bytesOf(directory.read("certificate.der")), bytesOf(publicKey.output)};
}

TEST(PeerTLSOptions, PeerSigningKeyTakesOneP256CertificateOfAtMost2048Bytes) {
    auto key = crypto::P256PrivateKey::generate().publicKey();
    const Bytes point = key.uncompressed();
    // A fixed private key lets the expected point be computed separately from the certificate.
    const Bytes ours = PeerTLSIdentity(crypto::P256PrivateKey::fromRaw(Bytes(32, 0x42))).certificate();
    const Bytes oursKey = crypto::P256PrivateKey::fromRaw(Bytes(32, 0x42)).publicKey().uncompressed();
    const auto openSSLP256 = openSSLCertificate({"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
    const auto openSSLRSA = openSSLCertificate({"-newkey", "rsa:2048"});
    // An uncompressed P-256 point is 65 bytes: a leading 0x04, then two coordinates of 32 bytes.
    const Bytes openSSLPoint(openSSLP256.publicKeyInfo.end() - 65, openSSLP256.publicKeyInfo.end());

    struct Case {
        const char* label;
        std::vector<Bytes> chain;
        std::optional<Bytes> key;
    };
    // The compressed case expects the uncompressed point, so the result has one form however the
    // certificate stores it. The cases of 2048 and 2049 bytes sit on either side of the limit, and
    // two copies of a good certificate are still refused.
    const Case cases[] = {
        {"our certificate", {ours}, oursKey},
        {"an openssl P-256 certificate", {openSSLP256.der}, openSSLPoint},
        {"point stored compressed", {certificateWithP256Point(key.compressed())}, point},
        {"2048 bytes", {certificateOfSize(point, 2048)}, point},
        {"2049 bytes", {certificateOfSize(point, 2049)}, std::nullopt},
        {"two certificates", {ours, ours}, std::nullopt},
        {"no certificate", {}, std::nullopt},
        {"an RSA key", {openSSLRSA.der}, std::nullopt},
        {"garbage", {Bytes(200, 0xA5)}, std::nullopt},
        {"empty certificate", {Bytes{}}, std::nullopt},
        {"truncated", {Bytes(ours.begin(), ours.end() - 10)}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = PeerTLSOptions::peerSigningKey(c.chain);
        EXPECT_EQ(found, c.key) << c.label;
        if (found) {
            // An accepted key must also parse as a point.
            EXPECT_NO_THROW(crypto::P256PublicKey::fromUncompressed(*found)) << c.label;
        }
    }
}

}  // namespace
}  // namespace vantely
