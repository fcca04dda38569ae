// The link's fragment read by an independent implementation: python3 decodes
// it (base64url, then JSON) and checks with python3-cryptography that the
// controller key's public point is the controller device's key.

#include <gtest/gtest.h>

#include "tests/VantelyAccessClient/Benchmark/NetworkBenchmarkLinkTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

// The link arrives on standard input, so the key never stands on a command line.
constexpr const char* independentLinkReader = R"(
import base64, json, sys
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

text = sys.stdin.read()
prefix, fragment = text.split('#', 1)
raw = base64.urlsafe_b64decode(fragment + '=' * (-len(fragment) % 4))
record = json.loads(raw)
canonical = json.dumps(record, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode() == raw
invitation = record['descriptor']['payload']
key = base64.b64decode(record['controllerKey'], validate=True)
private = ec.derive_private_key(int.from_bytes(key, 'big'), ec.SECP256R1())
point = private.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
controller = invitation['controller']
print(record['version'], len(key), canonical, point == base64.b64decode(controller['publicKey'], validate=True),
      prefix == 'vantely-benchmark://test/' + invitation['invitation']['payload']['id'].lower(), controller['name'])
)";

TEST(NetworkBenchmarkLinkIndependent, PythonFindsTheControllerDevicesPrivateKeyInTheFragment) {
    testing::BenchmarkHostSetUp host(1'700'000'000);
    auto text = host.link({{"192.168.1.20", 50123}, {"2a01:4f8::20", 50123}}).text();
    auto read = testing::runProcess({"/usr/bin/python3", "-c", independentLinkReader}, text);
    ASSERT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.output, "1 32 True True True Benchmark controller\n");
}

}  // namespace
}  // namespace vantely
