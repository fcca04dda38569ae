// The measuring end of bench/tcp-carrier-tunnel.sh.
//
//   tcp_carrier_tunnel_benchmark tunnel [--bytes N]
//     forks: the host's tunnel runs in this process and the controller's in
//     a child, each on its own traversal executor as on two machines, their
//     relay a socket pair between the two. The host has a peer TLS listener
//     on 127.0.0.1 whose stream-carrier handler hands each connection to its
//     tunnel; the controller session dials it directly. Once both sessions
//     carry their stream over that TCP carrier, N bytes go host to
//     controller through the streams their starts returned; the two ends'
//     digests must agree and neither may have left the carrier. Prints the
//     goodput the controller saw from its go-ahead to the last byte (bytes/s).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Routes/DirectTCPCarrierDial.hpp"
#include "bench/CommandLine.hpp"
#include "bench/ForkedTunnelPair.hpp"
#include "tests/VantelyAccessClient/Traversal/HostAttachmentRequest.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely::bench {
namespace {

namespace asio = runtime::asio;

/// How long the two ends may take to attach and measure the carrier.
constexpr auto carrierLimit = std::chrono::seconds(30);
const std::string userProtocol = "vantely-link-user/1";

/// The host's listener: its own protocol is refused, each stream carrier
/// goes to `host` as its relay scope hands it over.
std::shared_ptr<PeerTLSListener> hostListener(const testing::TraversalSessionEnds& ends,
                                              std::shared_ptr<AdaptivePeerTunnel> host) {
    PeerTLSListener::Configuration configuration;
    configuration.ports = {40000, 59999};
    configuration.applicationProtocol = userProtocol;
    configuration.loopbackOnly = true;
    configuration.parameters = [identity = PeerTLSIdentity(ends.host.key),
                                controller = ends.controller.device.publicKey]()
        -> asio::awaitable<std::shared_ptr<net::TLSParameters>> {
        co_return PeerTLSOptions::parameters(identity, userProtocol,
                                             [controller](const Bytes& key) { return key == controller; });
    };
    configuration.onClose = [] {};
    configuration.accept = [](std::shared_ptr<PeerTLSConnection> connection) -> asio::awaitable<void> {
        connection->close();
        co_return;
    };
    auto listener = PeerTLSListener::create(std::move(configuration));
    listener->setCarrier([host](std::shared_ptr<PeerTLSConnection> connection) -> asio::awaitable<void> {
        auto reading = testing::readAttachmentRequest(connection);
        testing::HostAttachmentRequest read = co_await std::move(reading);
        auto attaching = host->attachTCPCarrier(connection, read.request, read.challenge);
        co_await std::move(attaching);
    });
    return listener;
}

/// Leases that dial the candidate as given, for as long as the run lasts.
DirectNetworkPolicy loopbackPolicy() {
    return DirectNetworkPolicy{[](std::function<void()>) -> asio::awaitable<DirectPathLease> {
        co_return DirectPathLease{
            [](DirectRouteCandidate candidate) -> asio::awaitable<DirectDial> {
                co_return DirectDial{false, net::HostPortEndpoint{candidate.address, candidate.port},
                                     [](const net::TransportPath&) { return true; }};
            },
            [] { return true; },
            [] {},
        };
    }};
}

bool carriesOverTCP(const AdaptivePeerTunnel& tunnel) {
    auto snapshot = testing::awaitOn(traversalExecutor(), tunnel.snapshot());
    return snapshot.tcpRTT.has_value() && snapshot.carrier == TraversalSession::Carrier::tcp;
}

void waitForTCPCarrier(const AdaptivePeerTunnel& tunnel) {
    auto giveUp = std::chrono::steady_clock::now() + carrierLimit;
    while (!carriesOverTCP(tunnel)) {
        if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("the TCP carrier was not selected");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/// The controller's process: dials the host's listener and receives the measured bytes over the carrier.
void runController(const testing::TraversalSessionEnds& ends, const ForkedEnd& end, std::uint64_t bytes) {
    ForkedTunnel controller = startForkedTunnel(ends, RelayRole::controller, end,
                                                testing::loopbackTraversalConfiguration(/*recoveryEnabled=*/true));
    auto port = static_cast<std::uint16_t>(std::stoul(end.hear()));
    auto identity = [tls = PeerTLSIdentity(ends.controller.key)]() -> asio::awaitable<PeerTLSIdentity> {
        co_return tls;
    };
    // The dial runs over the session as the controller's direct-route search does; its failure leaves the
    // carrier unselected.
    controller.tunnel->spawnOverSession([port, identity](std::shared_ptr<TraversalSession> session) {
        return connectTCPCarrier(std::move(session), "127.0.0.1", port, identity, loopbackPolicy());
    });
    waitForTCPCarrier(*controller.tunnel);
    receiveAndReport(end, controller.stream, bytes, [&controller] { return carriesOverTCP(*controller.tunnel); });
    controller.tunnel->close();
}

/// The host's process: serves the carrier and sends the measured bytes over it; the goodput.
double runHost(const testing::TraversalSessionEnds& ends, const ForkedEnd& end, std::uint64_t bytes) {
    ForkedTunnel host = startForkedTunnel(ends, RelayRole::host, end,
                                          testing::loopbackTraversalConfiguration(/*recoveryEnabled=*/true));
    auto listener = hostListener(ends, host.tunnel);
    testing::awaitOn(traversalExecutor(), listener->start());
    end.tell(std::to_string(*listener->boundPort()));
    waitForTCPCarrier(*host.tunnel);
    auto kept = [&host] { return carriesOverTCP(*host.tunnel); };
    return sendAndCheck(end, host.stream, bytes, kept, [&] {
        listener->close();
        host.tunnel->close();
    });
}

double tunnelGoodput(std::uint64_t bytes) {
    testing::TraversalSessionEnds ends;
    return runForked([&](const ForkedEnd& end) { runController(ends, end, bytes); },
                     [&](const ForkedEnd& end) { return runHost(ends, end, bytes); });
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    using namespace vantely::bench;
    keepFreedBuffers();
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "tunnel") {
        std::fprintf(stderr, "usage: %s tunnel [--bytes N]\n", argv[0]);
        return 2;
    }
    auto values = options(argc, argv);
    std::uint64_t bytes = byteCount(values);
    try {
        std::printf("%.0f\n", tunnelGoodput(bytes));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
