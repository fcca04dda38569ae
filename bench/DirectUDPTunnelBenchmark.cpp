// The measuring end of bench/direct-udp-tunnel.sh.
//
//   direct_udp_tunnel_benchmark tunnel [--bytes N]
//     forks: the host's tunnel runs in this process and the controller's in
//     a child, each on its own traversal executor as on two machines, their
//     relay a socket pair between the two. Both are on loopback with
//     datagrams permitted; once both report a direct UDP path, N bytes go
//     host to controller through the streams their starts returned; the two
//     ends' digests must agree and neither may have left the direct path.
//     Prints the goodput the controller saw from its go-ahead to the last
//     byte (bytes/s). The share of the host's bytes that went direct goes
//     to stderr.
//   direct_udp_tunnel_benchmark quic [--bytes N] [--one-thread yes]
//     the same number of bytes over the QUIC carrier's two ends joined
//     directly on a loopback UDP pair, a thread per end: the ceiling of the
//     tunnel's goodput. With --one-thread both ends share one thread, as two
//     tunnels in one process would share its one traversal thread.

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
#include "bench/ForkedTunnelPair.hpp"
#include "bench/LoopbackQUICPair.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"

namespace vantely::bench {
namespace {

/// How long the two ends may take to validate and select a direct path.
constexpr auto directPathLimit = std::chrono::seconds(30);

/// What one tunnel last reported as its carrier. Shared with the tunnel's
/// observer, which may still report while the tunnel closes.
class PathWatch : public std::enable_shared_from_this<PathWatch> {
public:
    TraversalSession::PathObserver observer() {
        return [self = shared_from_this()](const PeerCarriagePath& path) {
            {
                std::lock_guard lock(self->mutex_);
                self->direct_ = std::holds_alternative<PeerCarriagePath::DirectUDP>(path.value);
            }
            self->changed_.notify_all();
        };
    }
    void waitForDirect() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, directPathLimit, [this] { return direct_; }))
            throw std::runtime_error("no direct UDP path was selected");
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

/// A tunnel on a direct UDP path over loopback and what watches its path.
struct DirectTunnel {
    ForkedTunnel started;
    std::shared_ptr<PathWatch> path;

    bool isDirect() const { return path->isDirect(); }
};

DirectTunnel directTunnel(const testing::TraversalSessionEnds& ends, RelayRole role, const ForkedEnd& end) {
    TraversalConfiguration configuration = testing::loopbackTraversalConfiguration();
    configuration.permitsDatagram = [](ByteView, const TraversalEndpoint&) { return true; };
    auto path = std::make_shared<PathWatch>();
    ForkedTunnel started = startForkedTunnel(ends, role, end, std::move(configuration), path->observer());
    path->waitForDirect();
    return {started, path};
}

/// The share of what the host's byte stream sent that went over a direct carrier.
double directShare(const AdaptivePeerTunnel& host) {
    auto counters = testing::awaitOn(traversalExecutor(), host.snapshot()).bytes;
    double total = double(counters.relayBytes) + double(counters.directBytes);
    return total > 0 ? double(counters.directBytes) / total : 0;
}

void runController(const testing::TraversalSessionEnds& ends, const ForkedEnd& end, std::uint64_t bytes) {
    DirectTunnel controller = directTunnel(ends, RelayRole::controller, end);
    receiveAndReport(end, controller.started.stream, bytes, [&controller] { return controller.isDirect(); });
    controller.started.tunnel->close();
}

double runHost(const testing::TraversalSessionEnds& ends, const ForkedEnd& end, std::uint64_t bytes) {
    DirectTunnel host = directTunnel(ends, RelayRole::host, end);
    auto kept = [&host] { return host.isDirect(); };
    return sendAndCheck(end, host.started.stream, bytes, kept, [&host] {
        std::fprintf(stderr, "direct share of the host's bytes: %.1f %%\n", 100 * directShare(*host.started.tunnel));
        host.started.tunnel->close();
    });
}

double tunnelGoodput(std::uint64_t bytes) {
    testing::TraversalSessionEnds ends;
    return runForked([&](const ForkedEnd& end) { runController(ends, end, bytes); },
                     [&](const ForkedEnd& end) { return runHost(ends, end, bytes); });
}

double quicGoodput(std::uint64_t bytes, bool shareOneThread) {
    QUICPeers peers(shareOneThread);
    Transfer transfer = directQUICTransfer(peers, bytes);
    if (!transfer.exact) throw std::runtime_error("the digests of the two ends differ");
    std::fprintf(stderr, "CPU seconds per GiB: each end %.2f\n",
                 cpuSecondsPerGiB(transfer.cpuSeconds / 2, double(bytes)));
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
