// The measuring end of bench/relay-websocket.sh.
//
//   relay_websocket_benchmark goodput [--bytes N]
//     hosts the service's relay in this process, plain on loopback, grants one
//     session between two new devices and joins both sides as RelayWebSockets
//     ("ws" to 127.0.0.1, paced as the loopback throughput probe), each on a
//     loop and thread of its own, as two machines would. Then carries N bytes
//     host to controller, checks that the digests of both ends agree, and
//     prints the goodput from the first byte sent to the last one received
//     (bytes/s).
//   relay_websocket_benchmark pacing
//     prints the byte rate that pacing allows (bytes/s), the ceiling of the
//     goodput above.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessClient/Relay/RelayChannelPacing.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "bench/CommandLine.hpp"
#include "bench/HostedRelay.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr RelayChannelPacing probePacing = RelayChannelPacing::loopbackThroughputProbe;

/// The relay URL of `session` on `relay`, plain on loopback.
URL relayURL(const HostedRelay& relay, const BenchSession& session) {
    return *URL::parse("ws://127.0.0.1:" + std::to_string(relay.port()) + "/v3/relay/" +
                       std::to_string(session.relayShard));
}

/// One side's joined socket on a loop of its own. The loop outlives the
/// socket, which closes before the loop stops.
class JoinedSide {
public:
    JoinedSide(const HostedRelay& relay, const BenchSession& session, RelayRole role) {
        RelayWebSocketOptions options;
        options.executor = loop_.executor();
        socket_ = RelayWebSocket::create(relayURL(relay, session), true, probePacing, options);
        testing::awaitOn(loop_.executor(), socket_->join(session.allocation(role), session.side(role).signer(), false));
    }
    ~JoinedSide() { socket_->close(); }
    JoinedSide(const JoinedSide&) = delete;
    JoinedSide& operator=(const JoinedSide&) = delete;

    runtime::asio::any_io_executor executor() { return loop_.executor(); }
    OpaqueRelayStream stream() { return socket_->stream(); }

private:
    testing::PeerThread loop_;
    std::shared_ptr<RelayWebSocket> socket_;
};

/// Carries `bytes` host to controller; bytes/s from the first byte sent to
/// the last one received. The receiver reads once more after the transfer,
/// which acknowledges the last chunk it took, so the sender's finishWrites
/// can end.
double carry(JoinedSide& host, JoinedSide& controller, std::uint64_t bytes) {
    const auto started = Clock::now();
    auto sending = runtime::spawn(host.executor(), [stream = host.stream(),
                                                    bytes]() -> runtime::asio::awaitable<Bytes> {
        Bytes digest = co_await testing::sendPattern(stream, bytes);
        co_await stream.finishWrites();
        co_return digest;
    });
    Bytes received = testing::awaitOn(controller.executor(), testing::receiveDigest(controller.stream(), bytes));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    auto acknowledging = runtime::spawn(controller.executor(), controller.stream().receive());
    Bytes sent = testing::awaitOn(host.executor(), sending.value());
    acknowledging.cancel();
    testing::awaitOn(controller.executor(), acknowledging.join());
    if (sent != received) throw std::runtime_error("the bytes received differ from those sent");
    return static_cast<double>(bytes) / seconds;
}

int runGoodput(const std::map<std::string, std::string>& options) {
    const std::uint64_t bytes = byteCount(options, 64ull << 20);
    HostedRelay relay;
    const BenchSession session;
    relay.grant(session);
    JoinedSide host(relay, session, RelayRole::host);
    JoinedSide controller(relay, session, RelayRole::controller);
    std::printf("%.0f\n", carry(host, controller, bytes));
    return 0;
}

int runPacing() {
    std::printf("%lld\n", static_cast<long long>(relayPacingRates(probePacing).bytesPerSecond));
    return 0;
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s goodput [--bytes N] | pacing\n", argv[0]);
        return 2;
    }
    try {
        const std::string command = argv[1];
        if (command == "goodput") return vantely::bench::runGoodput(vantely::bench::options(argc, argv));
        if (command == "pacing") return vantely::bench::runPacing();
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}
