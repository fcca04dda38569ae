// The measuring end of bench/direct-udp-tunnel.sh.
//
//   direct_udp_tunnel_benchmark tunnel [--bytes N]
//     starts a host and a controller tunnel over one in-memory relay, both
//     on loopback with datagrams permitted, waits until both report a
//     direct UDP path, carries N bytes host to controller through the
//     streams their starts returned, checks that both ends' digests agree
//     and that neither left the direct path, and prints the goodput (bytes/s).
//     The share of the host's bytes that went direct goes to stderr.
//   direct_udp_tunnel_benchmark quic [--bytes N] [--one-thread yes]
//     the same number of bytes over the QUIC carrier's two ends joined
//     directly on a loopback UDP pair: the ceiling of the tunnel's goodput.
//     With --one-thread both ends run on one thread, as the two tunnels
//     above share the process's one traversal thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "bench/CommandLine.hpp"
#include "bench/LoopbackQUICPair.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"

namespace vantely::bench {
namespace {

/// How long the two ends may take to validate and select a direct path.
constexpr auto directPathLimit = std::chrono::seconds(30);

/// What one tunnel last reported as its carrier.
class PathWatch {
public:
    TraversalSession::PathObserver observer() {
        return [this](const PeerCarriagePath& path) {
            {
                std::lock_guard lock(mutex_);
                direct_ = std::holds_alternative<PeerCarriagePath::DirectUDP>(path.value);
            }
            changed_.notify_all();
        };
    }
    bool waitForDirect() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, directPathLimit, [this] { return direct_; });
    }
    bool isDirect() const {
        std::lock_guard lock(mutex_);
        return direct_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool direct_ = false;
};

TraversalConfiguration directLoopbackConfiguration() {
    TraversalConfiguration configuration = testing::loopbackTraversalConfiguration();
    configuration.permitsDatagram = [](ByteView, const TraversalEndpoint&) { return true; };
    return configuration;
}

/// The share of what the host's byte stream sent that went over a direct carrier.
double directShare(const AdaptivePeerTunnel& host) {
    auto counters = testing::awaitOn(traversalExecutor(), host.session->isolated([](TraversalSession& session) {
        return session.byteStream->byteCounters();
    }));
    double total = double(counters.relayBytes) + double(counters.directBytes);
    return total > 0 ? double(counters.directBytes) / total : 0;
}

double tunnelGoodput(std::uint64_t bytes) {
    testing::TraversalSessionEnds ends;
    testing::MemoryRelayPair relay(/*recordsSent=*/false);
    PathWatch hostPath, controllerPath;
    auto host = ends.tunnel(RelayRole::host, relay.end(testing::MemoryRelayPair::first),
                            directLoopbackConfiguration(), TraversalSession::Environment::standard(),
                            hostPath.observer());
    auto controller = ends.tunnel(RelayRole::controller, relay.end(testing::MemoryRelayPair::second),
                                  directLoopbackConfiguration(), TraversalSession::Environment::standard(),
                                  controllerPath.observer());
    auto executor = traversalExecutor();
    auto hostStart = runtime::spawn(executor, testing::startTunnel(host));
    auto controllerStart = runtime::spawn(executor, testing::startTunnel(controller));
    OpaqueRelayStream hostStream = testing::awaitOn(executor, hostStart.value());
    OpaqueRelayStream controllerStream = testing::awaitOn(executor, controllerStart.value());
    if (!hostPath.waitForDirect() || !controllerPath.waitForDirect())
        throw std::runtime_error("no direct UDP path was selected");

    testing::PeerThread sender, receiver;
    Transfer transfer = measure(sender.executor(), hostStream, receiver.executor(), controllerStream, bytes);
    if (!transfer.exact) throw std::runtime_error("the digests of the two ends differ");
    if (!hostPath.isDirect() || !controllerPath.isDirect()) throw std::runtime_error("a tunnel left the direct path");
    std::fprintf(stderr, "direct share of the host's bytes: %.1f %%\n", 100 * directShare(*host));
    host->close();
    controller->close();
    return transfer.bytesPerSecond;
}

double quicGoodput(std::uint64_t bytes, bool shareOneThread) {
    QUICPeers peers(shareOneThread);
    Transfer transfer = directQUICTransfer(peers, bytes);
    if (!transfer.exact) throw std::runtime_error("the digests of the two ends differ");
    return transfer.bytesPerSecond;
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
        } else if (mode == "quic") {
            std::printf("%.0f\n", quicGoodput(bytes, values.count("--one-thread") > 0));
        } else {
            std::fprintf(stderr, "usage: %s tunnel|quic [--bytes N] [--one-thread yes]\n", argv[0]);
            return 2;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
