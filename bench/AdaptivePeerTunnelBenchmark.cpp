// The measuring end of bench/adaptive-tunnel.sh.
//
//   adaptive_tunnel_benchmark tunnel [--bytes N]
//     starts a host and a controller tunnel over one in-memory relay (the
//     loopback test configuration: no datagram leaves, so every byte rides
//     the relay), carries N bytes host to controller through the streams
//     their starts returned, checks that both ends' digests agree and prints
//     the goodput (bytes/s).
//   adaptive_tunnel_benchmark stream [--bytes N]
//     the same transfer through two bare byte streams joined by the same
//     kind of in-memory relay, without a session around them: the ceiling of
//     the tunnel's goodput.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "bench/CommandLine.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/support/StreamDigests.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"

namespace vantely::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Carrier = TraversalByteStream::Carrier;

/// Carries `bytes` from `sender` to `receiver`; the goodput from the first
/// byte sent to the last one received. Throws when the digests differ.
double carry(const OpaqueRelayStream& sender, const OpaqueRelayStream& receiver, std::uint64_t bytes) {
    auto executor = traversalExecutor();
    auto start = Clock::now();
    auto receiving = runtime::spawn(executor, testing::receiveDigest(receiver, bytes));
    auto sending = runtime::spawn(executor, testing::sendPattern(sender, bytes));
    Bytes received = testing::awaitOn(executor, receiving.value());
    std::chrono::duration<double> elapsed = Clock::now() - start;
    Bytes sent = testing::awaitOn(executor, sending.value());
    if (received != sent) throw std::runtime_error("the digests of the two ends differ");
    return double(bytes) / elapsed.count();
}

double tunnelGoodput(std::uint64_t bytes) {
    testing::TraversalSessionEnds ends;
    auto pair = testing::startTunnelPair(ends, testing::loopbackTraversalConfiguration(),
                                         testing::loopbackTraversalConfiguration(), false);
    return carry(pair->hostStream, pair->controllerStream, bytes);
}

double streamGoodput(std::uint64_t bytes) {
    auto executor = traversalExecutor();
    auto [hostKeys, controllerKeys] = testing::traversalKeyPair();
    auto host = TraversalByteStream::create(hostKeys, {});
    auto controller = TraversalByteStream::create(controllerKeys, {});
    testing::MemoryRelayDirection toController(controller), toHost(host);
    std::vector<runtime::Task<void>> loops{
        runtime::spawn(executor, host->transmit(Carrier::relay, toController.sender())),
        runtime::spawn(executor, toController.pump()),
        runtime::spawn(executor, controller->transmit(Carrier::relay, toHost.sender())),
        runtime::spawn(executor, toHost.pump()),
    };
    double goodput = carry(testing::byteStreamRecord(host), testing::byteStreamRecord(controller), bytes);
    host->close();
    controller->close();
    toController.close();
    toHost.close();
    for (auto& loop : loops) testing::awaitOn(executor, loop.join());
    return goodput;
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    using namespace vantely::bench;
    keepFreedBuffers();
    std::string mode = argc > 1 ? argv[1] : "";
    auto values = options(argc, argv);
    std::uint64_t bytes = byteCount(values);
    try {
        if (mode == "tunnel") {
            std::printf("%.0f\n", tunnelGoodput(bytes));
        } else if (mode == "stream") {
            std::printf("%.0f\n", streamGoodput(bytes));
        } else {
            std::fprintf(stderr, "usage: %s tunnel|stream [--bytes N]\n", argv[0]);
            return 2;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
