// How long a controller's relay route takes from start() to the first byte
// echoed through its loopback endpoint, beside one POST round trip to the
// same service, with the service stand-in on loopback:
//   relay_route_start_benchmark [ROUNDS]   (bench/relay-route-start.sh builds and runs it)
// The tool runs the stand-in, pairs a host and a controller through it and
// keeps the host's lease. Each round makes a new route and starts it while
// the host, on this thread, takes the offer from its control connection,
// joins the relay and starts its tunnel, which echoes every byte; the round
// ends when one byte written to the endpoint comes back. The POST rounds
// (a signed resolve through the same rendezvous client, on a fresh
// connection) alternate with the route rounds;
// the medians and their ratio are printed (target: at most 10).
// Awaited operations are bound to named locals first (g++ 12 mishandles
// temporaries inside co_await expressions).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::awaitOn;

runtime::asio::awaitable<void> echoEverything(OpaqueRelayStream stream) {
    for (;;) {
        std::optional<Bytes> message = co_await stream.receive();
        if (!message) co_return;
        auto sending = stream.send(std::move(*message));
        co_await std::move(sending);
    }
}

runtime::asio::awaitable<OpaqueRelayStream> startTunnel(std::shared_ptr<AdaptivePeerTunnel> tunnel) {
    auto starting = tunnel->start();
    OpaqueRelayStream stream = co_await std::move(starting);
    co_return stream;
}

runtime::asio::awaitable<void> joinRelay(std::shared_ptr<RelayWebSocket> socket, RelayAllocation allocation,
                                         PairingSigner signer) {
    auto joining = socket->join(std::move(allocation), std::move(signer), false);
    co_await std::move(joining);
}

class Bench {
public:
    Bench() {
        if (!service_.answers()) throw std::runtime_error("the service stand-in does not answer");
        pairing_.pair();
        host_.registerLease();
        host_.heartbeat();
    }

    /// One route from start() to the first echoed byte, in seconds.
    double routeRound() {
        auto executor = traversalExecutor();
        RelayControllerRouteRequest request{pairing_.route(), pairing_.owner.device, pairing_.claimant.signer(),
                                            RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")),
                                                                             true),
                                            runtime::wallSeconds(), nullptr, DirectNetworkPolicy{}, nullptr,
                                            UUID::random()};
        auto route = ServiceRelayControllerRoute::create(std::move(request));
        auto began = Clock::now();
        auto starting = runtime::spawn(executor, route->start(false));

        // The host's end, as another machine would run it.
        RelayAllocation offer = host_.nextOffer();
        URL relayURL = *URL::parse(service_.origin("ws") + "/v3/relay/" + std::to_string(offer.relayShard));
        RelayWebSocketOptions socketOptions;
        socketOptions.executor = executor;
        auto socket = RelayWebSocket::create(relayURL, true, std::nullopt, socketOptions);
        awaitOn(executor, joinRelay(socket, offer, pairing_.owner.signer()));
        TraversalConfiguration configuration = TraversalConfiguration::localTest();
        configuration.recoveryEnabled = offer.carrierVersion == 1;
        auto tunnel = AdaptivePeerTunnel::create(socket->stream(), offer.sessionID, RelayRole::host,
                                                 pairing_.owner.signer(), pairing_.claimant.device, configuration,
                                                 [](const PeerCarriagePath&) {});
        auto hostStarting = runtime::spawn(executor, startTunnel(tunnel));
        net::HostPortEndpoint endpoint = awaitOn(executor, starting.value());
        OpaqueRelayStream hostStream = awaitOn(executor, hostStarting.value());
        auto echoing = runtime::spawn(executor, echoEverything(hostStream));

        boost::asio::io_context context;
        boost::asio::ip::tcp::socket client(context);
        client.connect({boost::asio::ip::make_address(endpoint.host), endpoint.port});
        std::uint8_t byte = 0x5a;
        boost::asio::write(client, boost::asio::buffer(&byte, 1));
        boost::asio::read(client, boost::asio::buffer(&byte, 1));
        double seconds = std::chrono::duration<double>(Clock::now() - began).count();

        route->close();
        tunnel->close();
        echoing.cancel();
        return seconds;
    }

    /// One signed POST to the service through a new transport (so on a fresh
    /// connection, as the route's first request), in seconds.
    double postRound() {
        auto transport = RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")), true);
        auto resolve = pairing_.claimant.sign(testing::serviceRendezvousRequest(
            pairing_.route(), pairing_.claimant.device, RendezvousRequest::Resolve{}));
        auto began = Clock::now();
        try {
            awaitOn(traversalExecutor(), transport.send(resolve));
        } catch (const std::exception&) {
            // A refusal is an answer too: the round trip is what counts.
        }
        return std::chrono::duration<double>(Clock::now() - began).count();
    }

private:
    testing::LoopbackServiceStandIn service_;
    testing::ServiceTestClient& client_ = service_.client();
    testing::ServicePairing pairing_{client_};
    testing::ServiceTestHost host_{client_, pairing_.owner, pairing_.route()};
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    vantely::bench::Bench bench;
    std::vector<double> routes, posts;
    for (int round = 0; round < rounds; ++round) {
        posts.push_back(bench.postRound());
        routes.push_back(bench.routeRound());
    }
    double route = vantely::bench::median(routes), post = vantely::bench::median(posts);
    std::printf("relay route, start() to first echoed byte   %8.2f ms (median of %d)\n", route * 1e3, rounds);
    std::printf("one POST round trip to the same service     %8.2f ms (median of %d)\n", post * 1e3, rounds);
    std::printf("route / POST: %.1f (target: at most 10): %s\n", route / post, route / post <= 10 ? "met" : "MISSED");
    return 0;
}
