// The device certificate as three independent X.509 readers see it: the
// openssl command line, GnuTLS's certtool and python3-cryptography.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "tests/VantelyAccessClient/PeerTLS/CertificateValidity.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using testing::runProcess;
using testing::TemporaryDirectory;
using testing::yearsEnd;

// Gives each reader a self-signed certificate with a fresh key and a fixed validity. The dates the
// tests expect run from 30 December 2026 to 7 January 2027, eight days across a year's end, so a
// wrong carry into the next month or year would show. The two command line tools read the
// certificate from a file, while the Python reader gets the same bytes on standard input.
class CertificateReaders : public ::testing::Test {
protected:
    void SetUp() override { directory.write("device.der", std::string(textOf(identity.certificate()))); }

    /// The reader's text for our certificate; every fragment must appear in it.
    void expectFragments(const std::vector<std::string>& argv, const std::vector<std::string>& fragments) {
        // A non-zero exit ends this helper at once, with the tool's output as the message.
        // Fragments are looked up separately and in any position, so order and adjacency are
        // checked only inside a fragment that spans several lines.
        auto result = runProcess(argv);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        for (const auto& fragment : fragments) EXPECT_NE(result.output.find(fragment), std::string::npos) << fragment << "\nin:\n" << result.output;
    }

    // The key differs in each test, so expectations must not contain literal text that depends on
    // it.
    PeerTLSIdentity identity{crypto::P256PrivateKey::generate(), yearsEnd};
    TemporaryDirectory directory;
};

TEST_F(CertificateReaders, OpenSSLCommandLine) {
    // The fragments copy the tool's layout to the space, such as the padded day in "Jan  7". The
    // line break after the common name matters: a further attribute in the issuer or subject would
    // follow on the same line and break the match.
    expectFragments({"openssl", "x509", "-inform", "DER", "-in", directory.file("device.der"), "-noout", "-text"},
                    {
                        "Version: 3 (0x2)",
                        "Signature Algorithm: ecdsa-with-SHA256",
                        "Issuer: CN = Vantely Link device\n",
                        "Not Before: Dec 30 23:59:59 2026 GMT\n",
                        "Not After : Jan  7 23:59:59 2027 GMT\n",
                        "Subject: CN = Vantely Link device\n",
                        "NIST CURVE: P-256\n",
                        "X509v3 Basic Constraints: critical\n                CA:FALSE\n",
                        // Only the one usage: the next line is the next extension.
                        "X509v3 Key Usage: critical\n                Digital Signature\n            X509v3 Extended Key Usage: \n"
                        "                TLS Web Server Authentication, TLS Web Client Authentication\n",
                    });
}

TEST_F(CertificateReaders, GnuTLSCerttool) {
    // The same facts in GnuTLS's layout, with tabs, weekdays and zero-padded days. The serial
    // fragment has no line break because only its first byte is fixed here. The last fragment runs
    // from the key usage to the signature algorithm without a gap, so an extension printed between
    // them would make it fail.
    expectFragments({"certtool", "-i", "--inder", "--infile", directory.file("device.der")},
                    {
                        "Version: 3\n",
                        "Serial Number (hex): 01",
                        "Issuer: CN=Vantely Link device\n",
                        "Not Before: Wed Dec 30 23:59:59 UTC 2026\n",
                        "Not After: Thu Jan 07 23:59:59 UTC 2027\n",
                        "Subject: CN=Vantely Link device\n",
                        "Curve:\tSECP256R1\n",
                        "Basic Constraints (critical):\n\t\t\tCertificate Authority (CA): FALSE\n",
                        "Key Usage (critical):\n\t\t\tDigital signature.\n\t\tKey Purpose (not critical):\n"
                        "\t\t\tTLS WWW Server.\n\t\t\tTLS WWW Client.\n\tSignature Algorithm: ECDSA-SHA256\n",
                    });
}

/// Reads the certificate from standard input and reports what it finds as JSON.
const char* const pythonReader = R"(
import json, sys
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.x509.oid import NameOID
# not_valid_before/after: naive datetimes in UTC, as this version of the library reports them
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

certificate = x509.load_der_x509_certificate(sys.stdin.buffer.read())
key = certificate.public_key()
try:
    key.verify(certificate.signature, certificate.tbs_certificate_bytes, ec.ECDSA(hashes.SHA256()))
    verified = True
except InvalidSignature:
    verified = False
usage = certificate.extensions.get_extension_for_class(x509.KeyUsage)
purposes = certificate.extensions.get_extension_for_class(x509.ExtendedKeyUsage)
basic = certificate.extensions.get_extension_for_class(x509.BasicConstraints)
usages = ["digital_signature", "content_commitment", "key_encipherment", "data_encipherment", "key_agreement",
          "key_cert_sign", "crl_sign"]
print(json.dumps({
    "version": certificate.version.name,
    "serial": format(certificate.serial_number, "032x"),
    "subject": [a.value for a in certificate.subject.get_attributes_for_oid(NameOID.COMMON_NAME)],
    "issuer": [a.value for a in certificate.issuer.get_attributes_for_oid(NameOID.COMMON_NAME)],
    "nameAttributes": len(certificate.subject) + len(certificate.issuer),
    "notBefore": certificate.not_valid_before.isoformat(),
    "notAfter": certificate.not_valid_after.isoformat(),
    "curve": key.curve.name,
    "publicKey": key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint).hex(),
    "signatureAlgorithm": certificate.signature_algorithm_oid.dotted_string,
    "signatureVerifies": verified,
    "keyUsage": [name for name in usages if getattr(usage.value, name)],
    "keyUsageCritical": usage.critical,
    "extendedKeyUsage": [oid.dotted_string for oid in purposes.value],
    "extendedKeyUsageCritical": purposes.critical,
    "certificateAuthority": basic.value.ca,
    "pathLength": basic.value.path_length,
    "basicConstraintsCritical": basic.critical,
    "extensions": len(certificate.extensions),
}))
)";

TEST_F(CertificateReaders, PythonCryptography) {
    // DER is binary and can contain zero bytes, so it is passed as a string with a length, and the
    // script reads it from the raw input buffer without text decoding.
    auto result = runProcess({"/usr/bin/python3", "-c", pythonReader}, std::string(textOf(identity.certificate())));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The captured output must be one JSON document and nothing else, or parse throws.
    auto read = nlohmann::json::parse(result.output);
    std::string serial = read["serial"];
    // The script pads the serial to 32 hexadecimal digits. A 16-byte serial whose first byte is 1
    // therefore starts with "01", whereas a shorter one would start with "00" and a longer one
    // with a non-zero digit. This fixes both the length and the first byte.
    EXPECT_EQ(serial.substr(0, 2), "01");
    // The remaining digits are not known in advance, so the serial is taken out before the exact
    // comparison below.
    read.erase("serial");
    // Whole objects are compared, so a missing or additional entry fails as well. Two name
    // attributes in total means one common name each for subject and issuer, and three extensions
    // means the two usages and the basic constraints with nothing else. The signature is verified
    // with the certificate's own public key, which proves it self-signed. The object identifiers
    // are ECDSA with SHA-256, then server and client authentication in that order.
    EXPECT_EQ(read, nlohmann::json({
                        {"version", "v3"},
                        {"subject", {"Vantely Link device"}},
                        {"issuer", {"Vantely Link device"}},
                        {"nameAttributes", 2},
                        {"notBefore", "2026-12-30T23:59:59"},
                        {"notAfter", "2027-01-07T23:59:59"},
                        {"curve", "secp256r1"},
                        {"publicKey", hexEncode(identity.publicKey())},
                        {"signatureAlgorithm", "1.2.840.10045.4.3.2"},
                        {"signatureVerifies", true},
                        {"keyUsage", {"digital_signature"}},
                        {"keyUsageCritical", true},
                        {"extendedKeyUsage", {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2"}},
                        {"extendedKeyUsageCritical", false},
                        {"certificateAuthority", false},
                        {"pathLength", nullptr},
                        {"basicConstraintsCritical", true},
                        {"extensions", 3},
                    }));
}

}  // namespace
}  // namespace vantely
