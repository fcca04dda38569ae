// The measuring end of bench/gateway-bridge.sh: a relay that listens on one
// loopback port and, for every connection it accepts, dials another loopback
// port and joins the two through the gateway's reported bridge, as the host
// gateway joins a peer and the Screen Sharing server. It runs until killed.
//
//   gateway_bridge_benchmark relay --listen PORT --connect PORT

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "bench/CommandLine.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely::bench {
namespace {

namespace asio = runtime::asio;

/// Joins one accepted connection to a new one to `port` until either ends.
asio::awaitable<void> relayOne(std::shared_ptr<net::TCPConnection> peer, std::uint16_t port) {
    try {
        auto executor = co_await asio::this_coro::executor;
        auto native = co_await net::TCPConnection::connect(
            executor, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        auto diagnostics = std::make_shared<GatewayStreamDiagnostics>(
            UUID::random(), runtime::Clock::continuous().now(), AccessDiagnostics::record);
        auto bridging = bridgeReportedGatewayStreams(diagnostics, testing::gatewayStreamOver(peer),
                                                     testing::gatewayStreamOver(native),
                                                     GatewayWritePermit::unrestricted(), [peer, native] {
                                                         peer->close();
                                                         native->close();
                                                     });
        co_await std::move(bridging);
    } catch (const std::exception&) {
        // iperf3 resets its connections at the end of a test; its own report
        // says whether the transfer went through.
    }
    peer->close();
}

asio::awaitable<void> acceptForever(std::uint16_t listenPort, std::uint16_t connectPort) {
    auto executor = co_await asio::this_coro::executor;
    net::TCPLoopbackListener listener(executor, listenPort);
    for (;;) {
        auto peer = co_await listener.accept();
        runtime::spawn(executor, relayOne(std::move(peer), connectPort));
    }
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    using namespace vantely;
    auto values = bench::options(argc, argv);
    if (argc < 2 || std::string(argv[1]) != "relay" || !values.count("--listen") || !values.count("--connect")) {
        std::fprintf(stderr, "usage: %s relay --listen PORT --connect PORT\n", argv[0]);
        return 2;
    }
    bench::keepFreedBuffers();
    // One event-loop thread, as socat relays a connection in one process:
    // the relay's pumps and the two sockets each keep a strand, and on a
    // pool every hop between them would wake another thread.
    boost::asio::io_context context;
    runtime::spawn(context.get_executor(),
                   bench::acceptForever(static_cast<std::uint16_t>(std::stoul(values["--listen"])),
                                        static_cast<std::uint16_t>(std::stoul(values["--connect"]))));
    context.run();
}
