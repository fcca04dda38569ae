#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"
#include "bench/LoopbackQUICPair.hpp"
#include "tests/VantelyAccessClient/Traversal/QUICBridgePump.hpp"
#include "tests/support/Await.hpp"

// Goodput of the QUIC carrier's stream through the two generations' links
// and the session's type-3 packets, beside the same two QUIC ends joined directly on
// loopback, in the same run: rounds alternate between the two and the best
// of each counts, so a burst of other load on the machine spoils neither
// side alone. Then a transfer with 1% of the packets lost in the pump. Every
// transfer is checked byte for byte with SHA-256 at both ends.
//
//     quic_carrier_benchmark [MiB per transfer, default 256]

namespace vantely::bench {
namespace {

/// The two ends as two sessions join them: through their links and the pump.
Transfer bridgedTransfer(QUICPeers& peers, std::uint64_t total, testing::PumpFaults faults) {
    TraversalQUICGeneration host(1, peers.hostExecutor());
    TraversalQUICGeneration controller(1, peers.controllerExecutor());
    Transfer result;
    {
        // Each side's pump runs on its side's executor, as a session's would.
        testing::QUICBridgePump pump({peers.hostExecutor(), peers.controllerExecutor()}, host, controller,
                                     faults);
        testing::awaitOn(peers.hostExecutor(),
                             host.quic->listen(peers.host, peers.controller.publicKey(), host.link));
        auto accepting = std::async(
            std::launch::async, [&] { return testing::awaitOn(peers.hostExecutor(), host.quic->accepted()); });
        OpaqueRelayStream controllerStream = testing::awaitOn(
            peers.controllerExecutor(),
            controller.quic->connect(controller.link, peers.controller, peers.host.publicKey()));
        testing::awaitOn(peers.controllerExecutor(), controllerStream.send(Bytes{0x00}));
        OpaqueRelayStream hostStream = accepting.get();
        testing::awaitOn(peers.hostExecutor(), hostStream.receive());
        result = measure(peers.controllerExecutor(), controllerStream, peers.hostExecutor(), hostStream, total);
        host.lifetime->close();
        controller.lifetime->close();
    }
    return result;
}

constexpr int rounds = 3;
constexpr double targetPercent = 50;

/// The faster of two transfers; exact only when both were.
Transfer best(const Transfer& one, const Transfer& other) {
    return {std::max(one.bytesPerSecond, other.bytesPerSecond), one.exact && other.exact};
}

void print(const char* name, const Transfer& transfer) {
    std::printf("%-34s %8.1f MB/s  %s\n", name, transfer.bytesPerSecond / 1e6,
                transfer.exact ? "SHA-256 equal" : "SHA-256 DIFFERENT");
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    using namespace vantely::bench;
    std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    std::uint64_t total = mebibytes << 20;
    QUICPeers peers;
    Transfer direct{0, true};
    Transfer bridged{0, true};
    for (int round = 0; round < rounds; ++round) {
        direct = best(direct, directQUICTransfer(peers, total));
        bridged = best(bridged, bridgedTransfer(peers, total, {}));
    }
    std::printf("best of %d rounds each:\n", rounds);
    print("direct QUIC on loopback", direct);
    print("QUIC carrier through the links", bridged);
    Transfer lossy = bridgedTransfer(peers, total, {.dropEvery = 100, .reorderEvery = 0});
    print("same, 1% lost in the pump", lossy);
    double percent = 100 * bridged.bytesPerSecond / direct.bytesPerSecond;
    std::printf("bridged / direct: %.0f%%, %s the %.0f %% target\n", percent,
                percent >= targetPercent ? "meets" : "BELOW", targetPercent);
    return direct.exact && bridged.exact && lossy.exact ? 0 : 1;
}
