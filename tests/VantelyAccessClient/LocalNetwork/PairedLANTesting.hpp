#pragma once

// A paired local-network host on loopback, over real TLS 1.3, whose admitted
// peers go to a real host gateway (HostGatewayTest's authority, scripted
// pairing service and Screen Sharing connections), and the group's iPad
// dialling it through the paired client.

#include <atomic>
#include <memory>
#include <optional>

#include "tests/VantelyAccessClient/Gateway/HostGatewayTesting.hpp"
#include "tests/VantelyAccessClient/LocalNetwork/PairedLANLoopback.hpp"

namespace vantely::testing {

class PairedLANRouteTest : public HostGatewayTest {
protected:
    ServedPairedListener paired;
    std::shared_ptr<std::atomic<int>> connections = std::make_shared<std::atomic<int>>(0);

    /// The gateway's Screen Sharing server: the fixture's loopback TCP connections unless replaced.
    virtual NativeScreenSharingConnector screenSharing() { return connector(); }

    void SetUp() override {
        HostGatewayTest::SetUp();
        gateway = HostGateway::create(authority, screenSharing(), clocks.clock(), loop.executor());
        run(gateway->start());
        auto configuration = loopbackPairedHost(
            group.administrator, [this]() -> runtime::asio::awaitable<VerifiedDeviceGroup> { co_return group.bundle.verify(); },
            clocks.clock());
        configuration.onConnection = [connections = connections](const std::shared_ptr<PeerTLSConnection>&) {
            ++*connections;
        };
        paired.start(loop, std::move(configuration));
    }

    void TearDown() override {
        paired.stop(loop, gateway.get());
        HostGatewayTest::TearDown();
    }

    net::HostPortEndpoint endpoint() const { return paired.endpoint(); }

    /// The worker's part: takes the next admitted peer and has the gateway serve it.
    IncomingGatewayPeer serveNext() {
        std::optional<IncomingGatewayPeer> peer = paired.serveNext(loop, *gateway);
        if (!peer) throw std::logic_error("the listener finished");
        return *peer;
    }

    PeerTLSIdentity controllerTLS() const { return PeerTLSIdentity(controller.key); }

    /// The iPad's paired client, dialling this host on loopback.
    PairedLANConnectionClient client() { return loopbackPairedClient(controller, group.bundle, endpoint(), clocks.clock()); }
};

}  // namespace vantely::testing
