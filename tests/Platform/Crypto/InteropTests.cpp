// Our signatures and keys against independent implementations: the openssl
// command line and python3-cryptography.

#include <gtest/gtest.h>

#include <sstream>

#include "Platform/Core/Base64.hpp"
#include "Platform/Crypto/P256.hpp"
#include "tests/Platform/Crypto/Hex.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::crypto {
namespace {

using testing::fromHex;
using testing::runProcess;
using testing::TemporaryDirectory;

// An absolute path, so the interpreter does not depend on PATH; the openssl tool below is given by
// name only.
const char* const python = "/usr/bin/python3";

/// PEM SubjectPublicKeyInfo: the fixed DER header for an uncompressed P-256
/// point (id-ecPublicKey, prime256v1, BIT STRING of 66 bytes), then the point.
std::string publicKeyPEM(const P256PublicKey& key) {
    // The lengths inside this header fit a 65-byte point and nothing else: 0x42 is 66, the
    // unused-bit byte plus the point, and 0x59 is 89, everything after the first two bytes. A
    // compressed point would need another header.
    Bytes der = fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200");
    append(der, key.uncompressed());
    return "-----BEGIN PUBLIC KEY-----\n" + base64Encode(der) + "\n-----END PUBLIC KEY-----\n";
}

TEST(P256Interop, OpenSSLCommandLineVerifiesOurSignatures) {
    auto key = P256PrivateKey::generate();
    const std::string message = "signed by us, checked by the openssl tool";
    // The checks below pass file paths to another process, so the directory has to stay in scope
    // until the last of them has run.
    TemporaryDirectory directory;
    directory.write("pub.pem", publicKeyPEM(key.publicKey()));
    // DER is binary and may contain zero bytes; std::string carries its length, so they do not cut
    // it short.
    directory.write("sig.der", std::string(textOf(key.sign(viewOf(message)).der())));
    directory.write("message", message);
    directory.write("tampered", message + ".");

    // Key and signature stay the same between calls, so the choice of message file alone decides
    // the outcome.
    auto verify = [&](const std::string& file) {
        return runProcess({"openssl", "dgst", "-sha256", "-verify", directory.file("pub.pem"), "-signature",
                           directory.file("sig.der"), directory.file(file)});
    };
    auto good = verify("message");
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.output, "Verified OK\n");
    // Proves that the success above depends on the message: one added full stop must make the tool
    // fail.
    EXPECT_NE(verify("tampered").exitCode, 0);
}

// Reads the message from standard input as raw bytes and prints three lines of hex: the
// uncompressed point, the compressed point and the DER signature. The reading test relies on that
// order.
const char* const pythonSigner = R"(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
message = sys.stdin.buffer.read()
key = ec.generate_private_key(ec.SECP256R1())
public = key.public_key()
print(public.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint).hex())
print(public.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint).hex())
print(key.sign(message, ec.ECDSA(hashes.SHA256())).hex())
)";

TEST(P256Interop, WeVerifyPythonCryptographySignatures) {
    const std::string message = "signed by python3-cryptography";
    auto result = runProcess({python, "-c", pythonSigner}, message);
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);
    std::string uncompressedHex, compressedHex, signatureHex;
    ASSERT_TRUE(lines >> uncompressedHex >> compressedHex >> signatureHex) << result.output;

    // One key in both encodings checks the point conversion in each direction: compressing drops
    // Y, and decompressing has to recover it from X and the parity.
    auto key = P256PublicKey::fromUncompressed(fromHex(uncompressedHex));
    EXPECT_EQ(hexEncode(key.compressed()), compressedHex);
    EXPECT_EQ(P256PublicKey::fromCompressed(fromHex(compressedHex)).uncompressed(), fromHex(uncompressedHex));

    auto signature = ECDSASignature::fromDER(fromHex(signatureHex));
    EXPECT_TRUE(key.verify(signature, viewOf(message)));
    EXPECT_FALSE(key.verify(signature, viewOf(message + ".")));
}

// Takes the point and the signature as hex arguments and the message on standard input. Only a
// signature mismatch prints "invalid"; malformed input raises another exception, so neither word
// appears.
const char* const pythonVerifier = R"(
import sys
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(sys.argv[1]))
try:
    key.verify(bytes.fromhex(sys.argv[2]), sys.stdin.buffer.read(), ec.ECDSA(hashes.SHA256()))
    print("valid")
except InvalidSignature:
    print("invalid")
)";

TEST(P256Interop, PythonCryptographyVerifiesOurSignaturesUnderOurCompressedKey) {
    auto key = P256PrivateKey::generate();
    const std::string message = "signed by us, checked by python3-cryptography";
    std::string signatureHex = hexEncode(key.sign(viewOf(message)).der());
    // Passing the compressed form makes Python recover Y itself, so a wrong parity prefix would
    // yield another key and fail the check.
    std::string compressedHex = hexEncode(key.publicKey().compressed());
    EXPECT_EQ(runProcess({python, "-c", pythonVerifier, compressedHex, signatureHex}, message).output, "valid\n");
    // Expecting the exact word "invalid" shows that the script got as far as verifying, which a
    // mere failure to run would not.
    EXPECT_EQ(runProcess({python, "-c", pythonVerifier, compressedHex, signatureHex}, message + ".").output,
              "invalid\n");
}

}  // namespace
}  // namespace vantely::crypto
