// The measuring end of bench/tcp-carrier-tunnel.sh.
//
//   tcp_carrier_tunnel_benchmark tunnel [--bytes N]
//     starts a host and a controller tunnel over one in-memory relay (both
//     with carrier version 1), a peer TLS listener of the host on 127.0.0.1
//     whose stream-carrier handler hands each connection to the host's
//     tunnel, and the controller session's direct TCP dial to it; waits
//     until both sessions carry their stream over that TCP carrier, carries
//     N bytes host to controller through the streams their starts returned,
//     checks that both ends' digests agree and that neither left the
//     carrier, and prints the goodput (bytes/s).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Session/DirectTCPCarrierDial.hpp"
#include "bench/CommandLine.hpp"
#include "bench/LoopbackQUICPair.hpp"
#include "tests/VantelyAccessClient/Traversal/HostAttachmentRequest.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"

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
    return testing::awaitOn(traversalExecutor(), tunnel.session->isolated([](TraversalSession& session) {
        return session.tcpRTT.has_value() && session.selectedCarrier == TraversalSession::Carrier::tcp;
    }));
}

void waitForTCPCarriers(const AdaptivePeerTunnel& host, const AdaptivePeerTunnel& controller) {
    auto giveUp = std::chrono::steady_clock::now() + carrierLimit;
    while (!carriesOverTCP(host) || !carriesOverTCP(controller)) {
        if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("the TCP carrier was not selected");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

double tunnelGoodput(std::uint64_t bytes) {
    testing::TraversalSessionEnds ends;
    testing::MemoryRelayPair relay(/*recordsSent=*/false);
    auto configuration = testing::loopbackTraversalConfiguration(/*recoveryEnabled=*/true);
    auto host = ends.tunnel(RelayRole::host, relay.end(testing::MemoryRelayPair::first), configuration);
    auto controller = ends.tunnel(RelayRole::controller, relay.end(testing::MemoryRelayPair::second), configuration);
    auto executor = traversalExecutor();
    auto hostStart = runtime::spawn(executor, testing::startTunnel(host));
    auto controllerStart = runtime::spawn(executor, testing::startTunnel(controller));
    OpaqueRelayStream hostStream = testing::awaitOn(executor, hostStart.value());
    OpaqueRelayStream controllerStream = testing::awaitOn(executor, controllerStart.value());

    auto listener = hostListener(ends, host);
    testing::awaitOn(executor, listener->start());
    auto identity = [tls = PeerTLSIdentity(ends.controller.key)]() -> asio::awaitable<PeerTLSIdentity> {
        co_return tls;
    };
    testing::awaitOn(executor, connectTCPCarrier(controller->session, "127.0.0.1", *listener->boundPort(), identity,
                                                 loopbackPolicy()));
    waitForTCPCarriers(*host, *controller);

    testing::PeerThread sender, receiver;
    Transfer transfer = measure(sender.executor(), hostStream, receiver.executor(), controllerStream, bytes);
    if (!transfer.exact) throw std::runtime_error("the digests of the two ends differ");
    if (!carriesOverTCP(*host) || !carriesOverTCP(*controller)) throw std::runtime_error("a tunnel left the carrier");
    listener->close();
    host->close();
    controller->close();
    return transfer.bytesPerSecond;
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
