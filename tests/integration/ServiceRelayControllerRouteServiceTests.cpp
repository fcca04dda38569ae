// A controller's relay route against the service stand-in on loopback: the
// route asks for the session, the host takes the offer from its control
// connection and runs its own tunnel, and bytes written to the route's
// loopback endpoint come back through the host's end.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "tests/VantelyAccessClient/Relay/RelayJoinTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/integration/LeasedServiceHost.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::testing {
namespace {

/// Sends back every message until the stream ends.
runtime::asio::awaitable<void> echoEverything(OpaqueRelayStream stream) {
    for (;;) {
        std::optional<Bytes> message = co_await stream.receive();
        if (!message) co_return;
        co_await stream.send(std::move(*message));
    }
}

class ServiceRelayControllerRouteService : public LeasedServiceHost {
protected:
    std::shared_ptr<RelayControllerRoute> controllerRoute() {
        auto transport = RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")), true);
        RelayControllerRouteRequest request{pairing_.route(), pairing_.owner.device, pairing_.claimant.signer(),
                                            std::move(transport), runtime::wallSeconds(), nullptr,
                                            DirectNetworkPolicy{}, nullptr, UUID::random()};
        return ServiceRelayControllerRoute::factory()(std::move(request));
    }

    /// The host's end of the offered session: its relay socket and tunnel, started.
    OpaqueRelayStream startHostEnd(const RelayAllocation& offer) {
        auto executor = traversalExecutor();
        hostSocket_ = joinRelaySession(executor, relayURL(offer), offer, pairing_.owner);
        // What a host of a loopback service runs, as the route does: candidates on loopback are refused.
        TraversalConfiguration configuration = TraversalConfiguration::localTest();
        configuration.recoveryEnabled = offer.carrierVersion == 1;
        hostTunnel_ = AdaptivePeerTunnel::create(hostSocket_->stream(), offer.sessionID, RelayRole::host,
                                                 pairing_.owner.signer(), pairing_.claimant.device,
                                                 std::move(configuration), [](const PeerCarriagePath&) {});
        return awaitOn(executor, startTunnel(hostTunnel_));
    }

    void TearDown() override {
        if (hostTunnel_) hostTunnel_->close();
    }

    std::shared_ptr<RelayWebSocket> hostSocket_;
    std::shared_ptr<AdaptivePeerTunnel> hostTunnel_;
};

TEST_F(ServiceRelayControllerRouteService, BytesWrittenToTheEndpointComeBackThroughTheHostsTunnel) {
    auto executor = traversalExecutor();
    auto route = controllerRoute();
    auto starting = runtime::spawn(executor, route->start(false));
    RelayAllocation offer = host_.nextOffer();
    OpaqueRelayStream hostStream = startHostEnd(offer);
    net::HostPortEndpoint endpoint = awaitOn(executor, starting.value());
    EXPECT_EQ(endpoint.host, "127.0.0.1");
    auto echoing = runtime::spawn(executor, echoEverything(hostStream));
    EXPECT_EQ(awaitOn(executor, route->allocation()).sessionID, offer.sessionID);
    // Nothing but the relay carries on loopback without datagrams.
    EXPECT_EQ(route->observeCarriagePath([](const PeerCarriagePath&) {}), PeerCarriagePath{PeerCarriagePath::Relay{}});

    boost::asio::io_context context;
    boost::asio::ip::tcp::socket client(context);
    client.connect({boost::asio::ip::make_address(endpoint.host), endpoint.port});
    Bytes sent(200'000);
    for (std::size_t index = 0; index < sent.size(); ++index) sent[index] = static_cast<std::uint8_t>(index * 7);
    boost::asio::write(client, boost::asio::buffer(sent));
    Bytes received(sent.size());
    boost::asio::read(client, boost::asio::buffer(received));
    EXPECT_EQ(received, sent);

    auto relayRoute = std::static_pointer_cast<ServiceRelayControllerRoute>(route);
    EXPECT_TRUE(awaitOn(executor, relayRoute->benchmarkSnapshot()).has_value());

    route->closeCarriage();
    EXPECT_EQ(route->observeCarriagePath([](const PeerCarriagePath&) {}), std::nullopt);
    EXPECT_FALSE(awaitOn(executor, relayRoute->benchmarkSnapshot()).has_value());
    // The carriage ended, so the endpoint's connection ends too.
    boost::system::error_code ended;
    std::uint8_t extra = 0;
    boost::asio::read(client, boost::asio::buffer(&extra, 1), ended);
    EXPECT_TRUE(ended);
    route->close();
    echoing.cancel();
}

}  // namespace
}  // namespace vantely::testing
