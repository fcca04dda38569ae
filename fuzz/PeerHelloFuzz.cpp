// Feeds hostile bytes to the reader of the peer hello, the first frame a
// listener reads from a device it has not yet identified. The input is the
// stream; the reader must end with one of its documented failures or with a
// hello that the writer writes back and the reader reads again unchanged.
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "FuzzDriver.hpp"
#include "GatewayByteSource.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/Await.hpp"

namespace {

using namespace vantely;

using fuzz::require;

using ByteSource = fuzz::GatewayByteSource;

/// The hello read from `bytes`, or nothing after a documented failure.
std::optional<PeerTLSHello> readHello(ByteView bytes, std::size_t& left) {
    ByteSource source{{bytes.begin(), bytes.end()}, {}};
    try {
        auto hello = testing::runToEnd(PeerTLSHello::receive(source.stream()));
        left = source.unread.size();
        return hello;
    } catch (const GatewayFailure& failure) {
        require(failure.code() == GatewayError::invalidFrame || failure.code() == GatewayError::closed,
                "a frame fails as invalid or cut short");
    } catch (const PairingFailure& failure) {
        require(failure.code() == PairingError::invalidProof, "a device fails as an invalid proof");
    } catch (const coding::DecodingError&) {
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView input(data, size);
    std::size_t left = 0;
    auto hello = readHello(input, left);
    if (!hello) return 0;
    std::size_t consumed = size - left;
    require(consumed >= 5 && consumed <= 4 + PeerTLSHello::maximumLength, "one frame and no byte more is read");

    ByteSource written;
    try {
        testing::runToEnd(hello->send(written.stream()));
    } catch (const GatewayFailure& failure) {
        require(failure.code() == GatewayError::invalidFrame, "the writer refuses only an oversized hello");
        return 0;
    }
    std::size_t none = 0;
    auto again = readHello(written.sent, none);
    require(again && *again == *hello && none == 0, "a hello read is written and read back unchanged");
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 8192, "read without a crash"); }

#endif
