// The TLS 1.3 exporter over real OpenSSL connections, checked against an
// independent computation of RFC 8446's key schedule in python3-cryptography.

#include <gtest/gtest.h>

#include <sstream>

#include "Platform/Net/TLSKeyingMaterial.hpp"
#include "tests/Platform/Net/LoopbackTLS.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::net {
namespace {

using vantely::testing::LoopbackTLSPair;

const std::string label = "EXPERIMENTAL-test-exporter";
const Bytes context = bytesOf(R"({"purpose":"test"})");

// TLS-Exporter(label, context, length) =
//   HKDF-Expand-Label(Derive-Secret(exporter_secret, label, ""), "exporter", Hash(context), length)
const char* const rfc8446Exporter = R"(
import sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
secret, label, context, length = bytes.fromhex(sys.argv[1]), sys.argv[2].encode(), bytes.fromhex(sys.argv[3]), int(sys.argv[4])
def sha256(data):
    digest = hashes.Hash(hashes.SHA256()); digest.update(data); return digest.finalize()
def expand_label(secret, label, context, length):
    full = b"tls13 " + label
    info = length.to_bytes(2, "big") + bytes([len(full)]) + full + bytes([len(context)]) + context
    return HKDFExpand(hashes.SHA256(), length, info).derive(secret)
derived = expand_label(secret, label, sha256(b""), 32)
print(expand_label(derived, b"exporter", sha256(context), length).hex())
)";

// Reads the key log as whitespace-separated triples of name, client random and secret. A line with
// another number of fields would shift the ones after it. The first EXPORTER_SECRET wins, and a
// log without one gives an empty string.
std::string exporterSecretFrom(const std::string& keyLog) {
    std::istringstream lines(keyLog);
    std::string name, clientRandom, secret;
    while (lines >> name >> clientRandom >> secret)
        if (name == "EXPORTER_SECRET") return secret;
    return {};
}

TEST(TLSKeyingMaterial, BothEndsExportWhatTheKeyScheduleDefines) {
    // Declared before the pair, whose callback holds a reference to it.
    std::string keyLog;
    LoopbackTLSPair pair([&](const std::string& line) { keyLog += line + "\n"; });
    auto clientSide = exportKeyingMaterial(pair.client(), label, context, 32);
    auto serverSide = exportKeyingMaterial(pair.server(), label, context, 32);
    ASSERT_EQ(clientSide.size(), 32u);
    EXPECT_EQ(clientSide, serverSide);

    auto secret = exporterSecretFrom(keyLog);
    ASSERT_FALSE(secret.empty()) << "the client logged no exporter secret";
    // The secret is already hex in the key log, and the context is encoded to match, since the
    // script decodes both. The script hashes with SHA-256 throughout, so the result agrees only
    // when the negotiated cipher suite uses that hash too.
    auto independent = vantely::testing::runProcess(
        {"/usr/bin/python3", "-c", rfc8446Exporter, secret, label, hexEncode(context), "32"});
    ASSERT_EQ(independent.exitCode, 0);
    // The newline is the one Python's print() adds.
    EXPECT_EQ(independent.output, hexEncode(clientSide) + "\n");
}

// Varies one input at a time against the same base, so a difference can be put down to that input.
TEST(TLSKeyingMaterial, LabelContextAndConnectionEachChangeTheOutput) {
    LoopbackTLSPair pair;
    auto base = exportKeyingMaterial(pair.client(), label, context, 32);
    EXPECT_NE(exportKeyingMaterial(pair.client(), label + "x", context, 32), base);
    // This context is the two bytes of an empty JSON object, while the next line passes no bytes
    // at all. Both must differ from the base.
    EXPECT_NE(exportKeyingMaterial(pair.client(), label, bytesOf("{}"), 32), base);
    EXPECT_NE(exportKeyingMaterial(pair.client(), label, {}, 32), base);
    // Label and context are unchanged here. The difference comes from the new handshake, which
    // derives its own exporter secret.
    LoopbackTLSPair other;
    EXPECT_NE(exportKeyingMaterial(other.client(), label, context, 32), base);
}

TEST(TLSKeyingMaterial, ConnectionWithoutFinishedHandshakeIsRefused) {
    // Hides the file's `context` bytes within this test, which is why the calls below pass an
    // empty one.
    vantely::testing::OwnedContext context(SSL_CTX_new(TLS_client_method()));
    vantely::testing::OwnedConnection fresh(SSL_new(context.get()));
    EXPECT_THROW(exportKeyingMaterial(fresh.get(), label, {}, 32), TLSKeyingMaterialError);
    EXPECT_THROW(exportKeyingMaterial(nullptr, label, {}, 32), TLSKeyingMaterialError);
}

}  // namespace
}  // namespace vantely::net
